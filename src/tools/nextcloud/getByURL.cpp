// Downloads by address: the size and name the server states, and the body
// written into a part file that replaces the target only once it is whole.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "lib/transfer/rateLimit.hpp"
#include "lib/transfer/urls.hpp"
#include "platform/files.hpp"
#include "platform/replaceFile.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/progress/downloadProgress.hpp"

namespace nextcloud {

namespace {

using progress::DownloadProgress;

namespace fs = std::filesystem;

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
constexpr long kTransferBufferBytes = 256 * 1024;
constexpr std::size_t kWriteBufferBytes = 64 * 1024;

// Why a name taken from an address cannot be a file in the destination
// folder, if it cannot: it would be the folder itself, its parent, or a
// path leading out of it.
std::optional<std::string> unsafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return base::format("недопустимое имя файла %q", name);
  std::string_view forbidden = kSeparator == '\\' ? std::string_view("/\\:\0", 4) : std::string_view("/\0", 2);
  if (name.find_first_of(forbidden) != std::string::npos) return base::format("недопустимое имя файла %q", name);
  return std::nullopt;
}

// A new file beside the target that the body is written into; removed
// unless it was put in the target's place.
class PartFile {
 public:
  static base::Result<std::unique_ptr<PartFile>> create(const std::string& folder) {
    std::random_device random;
    base::Error last("");
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string name = base::format(".tavrel-download-%d.part", static_cast<std::int64_t>(random() & 0x7fffffff));
      std::string path = base::JoinPath(folder, name);
      auto file = platform::createNewFile(path);
      if (file) return std::unique_ptr<PartFile>(new PartFile(path, *file));
      last = file.error();
    }
    return base::fail(last);
  }
  ~PartFile() {
    if (file_) std::fclose(file_);
    if (!placed_) {
      std::error_code ignored;
      fs::remove(base::toPath(path_), ignored);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  std::FILE* file() const { return file_; }

  // Flushes the file to the disk and closes it, so a full disk or a failing
  // one shows here and not later, and the file that is put in the target's
  // place holds all its bytes even after a power cut.
  base::Status close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
      std::string reason = platform::lastErrorText();
      std::fclose(file);
      return base::fail("write %s: %s", path_, reason);
    }
    if (auto flushed = platform::flushToDisk(file); !flushed) {
      std::fclose(file);
      return base::fail(base::Error::wrap(flushed.error(), "%s: %w", path_));
    }
    if (std::fclose(file) != 0) return base::fail("close %s: %s", path_, platform::lastErrorText());
    return {};
  }

  base::Status placeAt(const std::string& target) {
    if (auto replaced = platform::replaceFile(path_, target); !replaced) return replaced;
    placed_ = true;
    return {};
  }

 private:
  // Bodies arrive in pieces of one TLS record (8 KiB from Apache), which the
  // stream's own 4 KiB buffer turns into two writes each. A 64 KiB buffer
  // takes one write per eight records, and is still small enough that the
  // bytes are copied out while the cache holds them (1 MiB measured slower).
  PartFile(std::string path, std::FILE* file) : path_(std::move(path)), buffer_(kWriteBufferBytes), file_(file) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  std::string path_;
  std::vector<char> buffer_;  // outlives the stream: the stream is closed first
  std::FILE* file_;
  bool placed_ = false;
};

// Why the answer is a web page in place of the file, if it is: after a
// redirect, a page of type text/html for a file whose name does not end in
// .htm or .html is what a login or portal page in front of the file sends,
// with a status of 200 all the same. A file asked for directly is taken as
// the server sends it.
std::optional<base::Error> pageInsteadOfFile(const transfer::http::Answer& answer, const std::string& fileName) {
  if (answer.redirects == 0 || answer.contentType.empty()) return std::nullopt;
  std::string_view type(answer.contentType);
  if (base::ToUpperAscii(base::TrimSpace(type.substr(0, type.find(';')))) != "TEXT/HTML") return std::nullopt;
  const std::string name = base::ToUpperAscii(fileName);
  if (name.ends_with(".HTM") || name.ends_with(".HTML")) return std::nullopt;
  return base::Error::make("сервер перенаправил запрос на страницу HTML (%s, Content-Type: %s), а не на файл",
                           answer.answeredAddress, answer.contentType);
}

// Where the body of a GET goes: only an answer of 200 that is not a page in
// place of the file is written.
struct DownloadSink {
  const std::string* fileName = nullptr;
  std::FILE* file = nullptr;
  DownloadProgress* bar = nullptr;
  bool started = false;
  long refusedStatus = 0;
  std::optional<base::Error> page;
  std::int64_t written = 0;
  std::string writeError;
};

bool writeBody(DownloadSink* sink, const transfer::http::Answer& head, std::string_view piece) {
  if (!sink->started) {
    sink->started = true;
    long code = head.status;
    if (code != 200) {
      sink->refusedStatus = code;
      return false;
    }
    sink->page = pageInsteadOfFile(head, *sink->fileName);
    if (sink->page) return false;
    sink->bar->useByteUnits();
  }
  std::size_t length = piece.size();
  if (std::fwrite(piece.data(), 1, length, sink->file) != length) {
    sink->writeError = base::format("write: %s", platform::lastErrorText());
    return false;
  }
  sink->written += static_cast<std::int64_t>(length);
  sink->bar->add(static_cast<std::int64_t>(length));
  return true;
}

base::Error statusError(long code) { return base::Error::make("сервер ответил кодом %d", code); }

// Sends the GET and checks that the whole body of a 200 answer arrived, and
// that it is the file named fileName and not a page in its place.
base::Result<std::int64_t> fetchInto(const std::string& u, const std::string& fileName, std::FILE* file,
                                     DownloadProgress& bar, std::int64_t fileSize, const std::string& login,
                                     const std::string& pass, transfer::RateLimit* limit) {
  const RequestURL address = AsWritten(u);
  const std::string& shown = address.shown;
  DownloadSink sink;
  sink.fileName = &fileName;
  sink.file = file;
  sink.bar = &bar;
  transfer::http::Request request;
  request.url = address.wire;
  request.basicAuth = transfer::http::BasicAuth{login, pass};
  request.sink = [&sink](const transfer::http::Answer& head, std::string_view piece) {
    return writeBody(&sink, head, piece);
  };
  request.receiveBufferBytes = kTransferBufferBytes;
  request.rateLimit = limit;
  auto answer = transfer::http::perform(request);
  if (!answer) {
    return base::fail(base::Error::wrap(answer.error(), "Не удалось получить данные по адресу %s Ошибка: %w", shown));
  }
  std::optional<base::Error> cause;
  if (sink.refusedStatus != 0) {
    cause = statusError(sink.refusedStatus);
  } else if (sink.page) {
    cause = sink.page;
  } else if (!sink.writeError.empty()) {
    cause = base::Error(sink.writeError);
  } else if (answer->failure) {
    cause = transfer::http::requestError("Get", shown, *answer);
  } else if (long code = answer->status; code != 200) {
    cause = statusError(code);
  } else if (fileSize >= 0 && sink.written != fileSize) {
    cause = base::Error::make("получено %d байт вместо %d", sink.written, fileSize);
  } else if (!sink.started) {
    cause = pageInsteadOfFile(*answer, fileName);  // a page without a body
  }
  if (cause) {
    return base::fail(base::Error::wrap(*cause, "Не удалось загрузить файл по адресу %s Ошибка: %w", shown));
  }
  return sink.written;
}

}  // namespace

RequestURL AsWritten(const std::string& url) { return {transfer::urls::EscapeURL(url), base::HideURLPassword(url)}; }

base::Result<std::int64_t> GetFileSizeByURL(const std::string& u, const std::string& login, const std::string& pass) {
  const RequestURL address = AsWritten(u);
  transfer::http::Request request;
  request.method = "HEAD";
  request.url = address.wire;
  if (!login.empty() && !pass.empty()) request.basicAuth = transfer::http::BasicAuth{login, pass};
  auto answer = transfer::http::perform(request);
  if (!answer) {
    return base::fail(
        base::Error::wrap(answer.error(), "Не удалось получить данные по адресу %s Ошибка: %w", address.shown));
  }
  if (answer->failure) {
    return base::fail(base::Error::wrap(transfer::http::requestError("Head", address.shown, *answer),
                                        "Не удалось получить размер файла: %w"));
  }
  if (long code = answer->status; code != 200) {
    return base::fail("Авторизация для получения размера файла не удалась. Код возврата: %d \n", code);
  }
  return answer->contentLength;
}

base::Result<std::string> GetFilenameFromURL(const std::string& u) {
  auto path = transfer::urls::EscapedPath(transfer::urls::EscapeURL(u));
  if (!path) return std::unexpected(path.error());
  auto decoded = transfer::urls::Unescape(*path);
  if (!decoded) return decoded;
  auto slash = decoded->rfind('/');
  return slash == std::string::npos ? *decoded : decoded->substr(slash + 1);
}

base::Result<Downloaded> DownloadFileByURL(const std::string& u, const std::string& dest, const std::string& login,
                                           const std::string& pass, const std::string& logPrefix,
                                           std::int64_t limitRate) {
  auto fileSize = GetFileSizeByURL(u, login, pass);
  if (!fileSize) return std::unexpected(fileSize.error());
  auto fileName = GetFilenameFromURL(u);
  if (!fileName) return std::unexpected(fileName.error());
  const std::string filePath = base::ReplacePathSeparator(base::JoinPath(dest, *fileName));
  auto cannotCreate = [&filePath](const base::Error& cause) {
    return base::fail(
        base::Error::wrap(cause, "Не удалось создать файл для сохранения данных %s. Ошибка: %w", filePath));
  };
  DownloadProgress bar(*fileSize);
  if (auto unsafe = unsafeFileName(*fileName)) return cannotCreate(base::Error(*unsafe));
  auto part = PartFile::create(base::ReplacePathSeparator(dest));
  if (!part) return cannotCreate(part.error());
  std::optional<transfer::RateLimit> limit;
  if (limitRate > 0) limit.emplace(limitRate);
  auto fetched = fetchInto(u, *fileName, (*part)->file(), bar, *fileSize, login, pass, limit ? &*limit : nullptr);
  if (!fetched) return std::unexpected(fetched.error());
  const std::string shown = base::HideURLPassword(u);
  if (auto closed = (*part)->close(); !closed) {
    return base::fail(base::Error::wrap(closed.error(), "Не удалось загрузить файл по адресу %s Ошибка: %w", shown));
  }
  if (auto placed = (*part)->placeAt(filePath); !placed) return cannotCreate(placed.error());
  bar.finish();
  logger::LogOutput(base::format("Файл %s размером %d успешно загружен по пути %s", shown, *fileSize, filePath),
                    logPrefix);
  return Downloaded{filePath, *fetched, *fileSize >= 0};
}

}  // namespace nextcloud
