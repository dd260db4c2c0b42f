// The report put in its file's place in one step: a monitoring agent that
// reads the file while a run ends sees the earlier report or the new one,
// whole, never a part of either.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/replaceFile.hpp"
#include "tools/runReport/runReport.hpp"

namespace runReport {

namespace {

namespace fs = std::filesystem;

// The new file's path: beside the target, so that the rename stays within
// one file system, named after it with a random part from the system's
// cryptographic generator, so that nobody can put a file or a link under
// that name beforehand; hidden, and not ending in ".prom", so that the node
// exporter's textfile collector never reads it half written.
base::Result<std::string> newFileBeside(const std::string& path) {
  auto random = platform::randomBytes(8);
  if (!random) return std::unexpected(random.error());
  const fs::path target = base::toPath(path);
  std::string name = "." + base::pathText(target.filename()) + "." + base::HexLower(*random) + ".tmp";
  if (!target.has_parent_path()) return name;
  return base::JoinPath(base::pathText(target.parent_path()), name);
}

// The new file, removed unless it was put in the target's place.
struct NewFile {
  std::string path;
  std::FILE* file = nullptr;
  bool placed = false;

  ~NewFile() {
    if (file != nullptr) std::fclose(file);
    if (!placed) {
      std::error_code ignored;
      fs::remove(base::toPath(path), ignored);
    }
  }
};

// Writes the text and flushes it to the disk, so that a full or failing
// disk shows here, and the file that takes the target's place holds its
// bytes even after a power cut.
base::Status writeAll(NewFile& out, std::string_view text) {
  std::FILE* file = out.file;
  out.file = nullptr;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (!written || std::fflush(file) != 0 || std::ferror(file) != 0) {
    std::string reason = platform::lastErrorText();
    std::fclose(file);
    return base::fail("write %s: %s", out.path, reason);
  }
  if (auto flushed = platform::flushToDisk(file); !flushed) {
    std::fclose(file);
    return base::fail(base::Error::wrap(flushed.error(), "%s: %w", out.path));
  }
  if (std::fclose(file) != 0) return base::fail("close %s: %s", out.path, platform::lastErrorText());
  return {};
}

}  // namespace

base::Status ReplaceWithText(const std::string& path, std::string_view text) {
  auto name = newFileBeside(path);
  if (!name) return std::unexpected(name.error());
  auto created = platform::createNewFile(*name);
  if (!created) return std::unexpected(created.error());
  NewFile out{*name, *created};
  if (auto written = writeAll(out, text); !written) return written;
  if (auto replaced = platform::replaceFile(out.path, path); !replaced) return replaced;
  out.placed = true;
  return {};
}

base::Status Write(const std::string& path, const RunFacts& facts) {
  if (auto replaced = ReplaceWithText(path, ReportText(path, facts)); !replaced) {
    return base::fail(
        base::Error::wrap(replaced.error(), "Не удалось записать отчёт о запуске в файл %s. Ошибка: %w", path));
  }
  return {};
}

}  // namespace runReport
