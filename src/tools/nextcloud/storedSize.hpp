#pragma once
// What a WebDAV server holds at an address: the size, ETag and modification
// time of a file, asked for with PROPFIND (Depth 0, the properties
// getcontentlength, getetag and getlastmodified), which Nextcloud and Apache
// mod_dav both answer whatever the file's type; among them the stored size
// that an upload is checked by. The request and the reading of its answer
// are lib/webdav's; what the properties must be is said here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "lib/transfer/retry.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "tools/nextcloud/byURL.hpp"

namespace nextcloud {

// What the server states of one resource. A property it did not state is
// empty; the ETag and the time are kept as written, to be compared with
// those of another answer, not read.
struct DavProperties {
  std::optional<std::int64_t> size;  // getcontentlength: a folder has none
  std::string etag;                  // getetag
  std::string lastModified;          // getlastmodified
};

// How the requests of an upload are tried: by default once; within an
// upload, as its policy says and sharing its outage (see transfer::Outage).
struct UploadRetries {
  transfer::RetryPolicy policy{1};
  transfer::Outage* outage = nullptr;
};

// The properties of the resource at url; nothing when the server answers
// 404 (no resource there). Basic authentication with user and pass; a
// redirect is not followed; stallSeconds, when above 0, is the request's
// stall limit in place of the usual one. Passing failures are tried again
// as retries say.
base::Result<std::optional<DavProperties>> PropertiesByURL(const RequestURL& url, const std::string& user,
                                                           const std::string& pass, long stallSeconds = 0,
                                                           const UploadRetries& retries = {});

// The size the server states for the file at url. Basic authentication
// with user and pass; a redirect is not followed.
base::Result<std::int64_t> StoredSizeByURL(const RequestURL& url, const std::string& user, const std::string& pass,
                                           const UploadRetries& retries = {});

// After an upload was accepted: no error when the server holds at link as
// many bytes as the file had when it was opened; otherwise an error naming
// the address, both sizes and the file.
base::Status CheckStoredSize(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass, const UploadRetries& retries = {});

// The properties of the resource that a PROPFIND answer (207 Multi-Status,
// Depth 0) describes, from its propstats with status 200.
base::Result<DavProperties> PropertiesOf(std::string_view multistatus);

}  // namespace nextcloud
