#pragma once
// What a WebDAV server holds after an upload: the stored size of a file,
// asked for with PROPFIND (Depth 0, the property getcontentlength), which
// Nextcloud and Apache mod_dav both answer whatever the file's type.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "tools/network/network.hpp"

namespace network {

// The size the server states for the file at url. Basic authentication
// with user and pass; a redirect is not followed.
base::Result<std::int64_t> StoredSizeByURL(const RequestURL& url, const std::string& user, const std::string& pass);

// After an upload was accepted: no error when the server holds at link as
// many bytes as the file had when it was opened; otherwise an error naming
// the address, both sizes and the file.
base::Status CheckStoredSize(const transfer::SourceFile& source, const RequestURL& link, const std::string& user,
                             const std::string& pass);

// The getcontentlength of the resource that a PROPFIND answer (207
// Multi-Status, Depth 0) describes, from its propstat with status 200.
base::Result<std::int64_t> ContentLengthOf(std::string_view multistatus);

}  // namespace network
