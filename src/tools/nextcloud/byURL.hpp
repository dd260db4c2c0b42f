#pragma once
// Whole files over HTTP with basic authentication: the size and name of a
// remote file, a download into a local folder and an upload with PUT, each
// streamed in chunks with its progress on standard error.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "lib/transfer/sourceFile.hpp"

namespace nextcloud {

// An address twice: percent-encoded for the wire, and as the logs show it,
// a password in its user part hidden (the wire form keeps it: libcurl takes
// the credentials of an address from it).
struct RequestURL {
  std::string wire;
  std::string shown;
};

// An address as a person wrote it: the wire form escapes what cannot stand
// in an address and keeps the escapes already there; the shown form is the
// address as written with its password hidden.
RequestURL AsWritten(const std::string& url);

// The size the server states for u (HEAD), -1 when it states none.
// Credentials go only when both are given.
base::Result<std::int64_t> GetFileSizeByURL(const std::string& u, const std::string& login, const std::string& pass);

// The last piece of u's percent-decoded path; empty when the path ends
// with "/".
base::Result<std::string> GetFilenameFromURL(const std::string& u);

// A file a download put in place.
struct Downloaded {
  std::string path;         // where the file now is
  std::int64_t bytes = 0;   // received
  bool sizeStated = false;  // the server stated the size, and as many bytes arrived
};

// Downloads u into the folder dest under the name from the address. The
// body goes into a temporary file beside the target, which replaces the
// target only when the whole body has arrived; an earlier file of that name
// is left untouched by a failure. A redirect that ends on a page of type
// text/html while the name does not end in .htm or .html (a login page in
// front of the file) is a failure too. The body comes no faster than
// limitRate bytes per second (0: no limit). Writes the success line under
// logPrefix, and tells where the file is and what arrived.
base::Result<Downloaded> DownloadFileByURL(const std::string& u, const std::string& dest, const std::string& login,
                                           const std::string& pass, const std::string& logPrefix,
                                           std::int64_t limitRate);

// Sends the file with PUT to link, the body streamed without a declared
// length: exactly the bytes the file had when it was opened. A file that
// changed meanwhile ends the body with an error before its last bytes, so
// that the server keeps its earlier copy. A redirect is not followed. Once
// the server has accepted the file, the size it stores is asked for and
// must be the size sent. Succeeds only once the server holds the file; the
// error is the run's error line as it stands ("Ошибка: …", "Ответ сервера:
// …"). Passing failures are tried again within the outage budget, told
// under logPrefix. With limitRate above 0 the body goes no faster than that
// many bytes per second, and the progress line shows the rate.
base::Status UploadFileToURL(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass, const std::string& logPrefix, std::int64_t limitRate);

// UploadFileToURL in its two steps, for a caller that may send the file
// another way between them: the information lines naming the file and the
// address, then the PUT with its progress line and its checks.
void LogUploadStart(const transfer::SourceFile& source, const RequestURL& link, const std::string& logPrefix);
base::Status PutFileToURL(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                          const std::string& pass, const std::string& logPrefix, std::int64_t limitRate);

}  // namespace nextcloud
