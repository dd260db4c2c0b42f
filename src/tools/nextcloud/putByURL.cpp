// Uploads by address: one PUT of a whole file, its body streamed from the
// file as it was opened, tried again within the outage budget, and the size
// the server then stores checked.

#include <algorithm>
#include <optional>
#include <span>

#include "base/text.hpp"
#include "lib/transfer/http.hpp"
#include "lib/transfer/rateLimit.hpp"
#include "lib/transfer/retry.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "platform/files.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/nextcloud/storedSize.hpp"
#include "tools/progress/outage.hpp"
#include "tools/progress/progress.hpp"

namespace nextcloud {

namespace {

using progress::OutageNotice;
using progress::UploadProgress;

// libcurl's buffer for the body: fewer, larger reads and TLS records than
// its default 64 KiB.
constexpr long kTransferBufferBytes = 256 * 1024;

// The body of a PUT: exactly the bytes the file had when it was opened,
// read in the chunks the client asks for and counted on the upload progress
// line. Before the last bytes go out the file is looked at again: a file
// that changed meanwhile ends the body with an error, so the server
// discards what it received and keeps its earlier copy. A try after a
// failed one sends the body again from its start; the progress line counts
// only what goes beyond the bytes counted before.
struct UploadSource {
  const transfer::SourceFile* source = nullptr;
  UploadProgress* progress = nullptr;
  std::int64_t sent = 0;      // by this try
  std::int64_t reported = 0;  // counted on the progress line, over every try
  bool started = false;
  bool finished = false;
  bool checked = false;
  std::string readError;

  void newTry() {
    sent = 0;
    checked = false;
    readError.clear();
  }
};

std::optional<std::size_t> readBody(UploadSource* s, std::span<char> into) {
  if (!s->started) {
    s->started = true;
    s->progress->start();
  }
  const std::int64_t total = s->source->opened.size;
  std::size_t got = 0;
  if (std::int64_t left = total - s->sent; left > 0) {
    std::size_t wanted = std::min(into.size(), static_cast<std::size_t>(left));
    auto read = platform::readAt(s->source->file, s->sent, into.data(), wanted);
    if (!read) {
      s->readError = base::format("%s: %s", s->source->path, read.error().text());
      return std::nullopt;
    }
    if (*read == 0) {
      auto same = transfer::CheckUnchanged(*s->source);
      s->readError =
          same ? base::format("файл %s стал короче во время загрузки", s->source->path) : same.error().text();
      return std::nullopt;
    }
    got = *read;
  }
  if (s->sent + static_cast<std::int64_t>(got) == total && !s->checked) {
    s->checked = true;
    if (auto same = transfer::CheckUnchanged(*s->source); !same) {
      s->readError = same.error().text();
      return std::nullopt;
    }
  }
  if (got > 0) {
    s->sent += static_cast<std::int64_t>(got);
    if (s->sent > s->reported) {
      s->progress->add(s->sent - s->reported);
      s->reported = s->sent;
    }
    return got;
  }
  if (!s->finished) {
    s->finished = true;
    s->progress->finish();
  }
  return 0;
}

bool isAccepted(long code) { return code == 200 || code == 201 || code == 204; }

}  // namespace

base::Status UploadFileToURL(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass, const std::string& logPrefix, std::int64_t limitRate) {
  LogUploadStart(source, link, logPrefix);
  return PutFileToURL(source, link, user, pass, logPrefix, limitRate);
}

void LogUploadStart(const transfer::SourceFile& source, const RequestURL& link, const std::string& logPrefix) {
  logger::LogOutput("Используем файл: " + source.path, logPrefix);
  logger::LogOutput("Загрузка по URL: " + link.shown, logPrefix);
}

namespace {

// How one PUT ended: accepted (no line), or the error line that ends the
// run should it be the last try, written as head and tail so that the
// count of tries can go between them ("Ответ сервера" + ":\n<body>").
struct PutOutcome {
  std::string head;
  std::string tail;
  bool transient = false;
  std::optional<transfer::Milliseconds> retryAfter;
};

PutOutcome failedPut(std::string head, std::string tail = {}) { return {std::move(head), std::move(tail), false, {}}; }

PutOutcome putOnce(UploadSource& body, const RequestURL& link, const std::string& user, const std::string& pass,
                   transfer::RateLimit* limit) {
  body.newTry();
  transfer::http::Request request;
  request.method = "PUT";
  request.url = link.wire;
  request.basicAuth = transfer::http::BasicAuth{user, pass};
  request.followRedirects = false;
  request.body = transfer::http::ReadBody([&body](std::span<char> into) { return readBody(&body, into); });
  request.sendBufferBytes = kTransferBufferBytes;
  request.rateLimit = limit;
  // No "Expect: 100-continue" round trip: the body follows the headers.
  request.headers = {"Expect:"};

  auto answer = transfer::http::perform(request);
  if (!answer) return failedPut(base::format("Ошибка: %s", answer.error().text()));
  long code = answer->status;
  if (!body.readError.empty()) return failedPut(base::format("Ошибка: Put %q: %s", link.shown, body.readError));
  if (auto redirect = transfer::http::redirectAnswer(*answer)) {
    return failedPut("Ошибка: " + base::Error::wrap(*redirect, "Put %q: %w", link.shown).text());
  }
  PutOutcome outcome;
  outcome.retryAfter = answer->retryAfter;
  if (answer->failure) {
    std::string reason = transfer::http::requestError("Put", link.shown, *answer).text();
    // An answer cut for its length is not asked for again: the same server
    // would send the same again.
    outcome.transient = answer->bodyCut ? false
                        : code == 0     ? answer->failure->transient
                                        : transfer::IsTransientStatus(code);
    // An answer refusing the file whose body broke off; any failure around
    // an accepting answer counts as a failed upload.
    outcome.head = (code >= 200 && !isAccepted(code) ? "Ошибка обработки ответа сервера: " : "Ошибка: ") + reason;
    return outcome;
  }
  if (!isAccepted(code)) {
    outcome.head = "Ответ сервера";
    outcome.tail = ":\n" + answer->body;
    outcome.transient = transfer::IsTransientStatus(code);
  }
  return outcome;
}

}  // namespace

base::Status PutFileToURL(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                          const std::string& pass, const std::string& logPrefix, std::int64_t limitRate) {
  UploadProgress progress(source.opened.size);
  std::optional<transfer::RateLimit> limit;
  if (limitRate > 0) {
    limit.emplace(limitRate);
    progress.showRate();
  }
  UploadSource body;
  body.source = &source;
  body.progress = &progress;
  transfer::Outage outage;
  const transfer::RetryPolicy policy = transfer::OutageRetries(OutageNotice(&progress, logPrefix));
  PutOutcome last;
  transfer::Tried tried = transfer::TryWithRetries(
      policy, nullptr,
      [&](int) {
        last = putOnce(body, link, user, pass, limit ? &*limit : nullptr);
        if (last.head.empty()) return transfer::Try{};
        return transfer::Try{base::Error(last.head + last.tail), last.transient, false, last.retryAfter};
      },
      &outage, "отправку файла");
  if (tried.error) {
    if (!tried.tellsTries()) return base::fail(base::Error(last.head + last.tail));
    return base::fail("%s (%s)%s", last.head, transfer::TriesText(tried), last.tail);
  }
  if (auto stored = CheckStoredSize(source, link, user, pass, {policy, &outage}); !stored) {
    return base::fail(base::Error::wrap(stored.error(), "Ошибка: %w"));
  }
  return {};
}

}  // namespace nextcloud
