#pragma once
// How the cloud uploads (Nextcloud and S3) read their file and folder lists
// and name what they send, so both commands name a backup the same way.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace uploadNaming {

// The parts of a comma-separated option, in order and untrimmed; a part that
// is empty or only white space is dropped wherever it comes.
std::vector<std::string> SplitList(const std::string& option);

// The extension of the last path element, from its last "." to the end, or
// empty when that element has none.
std::string FileExtension(const std::string& file);

// The name of the folder that holds the file ("." for a bare file name).
std::string ParentFolderName(const std::string& file);

// The remote name of an uploaded file: its own name without extension when
// files were given, replaced by the name of its folder when folders were
// given (so with both options every file is named after its folder), then
// "_" and the postfix (when there is one) and the file's extension.
// file is a local path already passed through ReplacePathSeparator.
std::string UploadFileName(const std::string& file, const std::string& postfix, bool filesOptionGiven,
                           bool dirsOptionGiven);

// The files an upload sends, in order: the given files, then the newest file
// of each given folder (empty for a folder without files). Every folder is
// scanned, with its log lines under logPrefix, before anything is sent.
// With maxAge (the --max-age text; empty: not given) every folder and every
// given file must then pass CheckMaxAge against the clock, or nothing is sent.
base::Result<std::vector<std::string>> FilesToUpload(const std::string& filesOption, const std::string& dirsOption,
                                                     const std::string& maxAge, const std::string& logPrefix);

// One entry of an upload as the age check sees it.
struct Dated {
  std::string folder;  // the folder scanned; empty for a file given with --file
  std::string file;    // empty: the folder holds no file
  // Whole seconds since 1970-01-01 UTC; nothing for a given file that cannot
  // be examined, which the send reports as it does without --max-age.
  std::optional<std::int64_t> modifiedSeconds;
};

// Fails on the first entry, in order, whose file is older than maxAge at
// nowSeconds, and on a folder without a file; the error names the folder,
// the file, its age and maxAgeText (the limit as it was given). A file
// exactly maxAge old passes; a time ahead of the clock is age 0.
base::Status CheckMaxAge(const std::vector<Dated>& entries, const std::string& maxAgeText, std::chrono::seconds maxAge,
                         std::int64_t nowSeconds);

// A file of an upload and where the server would keep it: remote is the
// name compared (the path below the upload's root, or the object key),
// shown the address the error names.
struct RemoteName {
  std::string file;
  std::string remote;
  std::string shown;
};

// Fails, naming both files and the address, when two different files would
// get one remote name: the later upload would replace the earlier one in the
// same run, and the server would keep one backup where two were reported.
// Names are compared byte for byte, as Nextcloud on Linux (and Apache's
// WebDAV) and S3 keys compare them. A file listed twice under one path is
// not a clash: the server keeps that file whole.
base::Status CheckDistinctRemoteNames(const std::vector<RemoteName>& names);

}  // namespace uploadNaming
