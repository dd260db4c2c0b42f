/*
 * Ties an upload to one open file: the first function opens it and stores its size and write time
 * beside the handle, the second asks that handle again and compares.
 */
#include "lib/transfer/sourceFile.hpp"

namespace transfer {

base::Result<SourceFile> OpenSourceFile(const std::string& path) {
  auto file = platform::openInputFile(path);
  if (!file) return std::unexpected(file.error());
  auto state = platform::inputFileState(*file);
  if (!state) return base::fail(base::Error::wrap(state.error(), "%s: %w", path));
  return SourceFile{path, std::move(*file), *state};
}

base::Status CheckUnchanged(const SourceFile& source) {
  auto now = platform::inputFileState(source.file);
  if (!now)
    return base::fail(base::Error::wrap(now.error(), "не удалось проверить, не изменился ли файл %s: %w", source.path));
  // Size goes first because its message can give both numbers, such as 100 and 150 bytes.
  if (now->size != source.opened.size) {
    return base::fail("файл %s изменился во время загрузки (размер был %d байт, стал %d): возможно, его ещё записывают",
                      source.path, source.opened.size, now->size);
  }
  // Catches a rewrite that left the size equal.
  if (now->modified != source.opened.modified) {
    return base::fail(
        "файл %s изменился во время загрузки (другое время последней записи): возможно, его ещё записывают",
        source.path);
  }
  return {};
}

}  // namespace transfer
