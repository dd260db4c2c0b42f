#pragma once
// A small S3 client: static credentials signed with Signature Version 4,
// always over HTTPS, storing local files as objects.
//
//   auto client = s3client::NewClient("s3.example.ru:9000", {id, secret});
//   auto stored = s3client::PutFile(*client, {bucket, key, path, "application/octet-stream"});
//
// The client finds each bucket's region itself (once per bucket and client)
// and picks the addressing style from the endpoint: virtual-hosted on
// Amazon's endpoints, path style on every other service.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "lib/s3client/sigv4.hpp"
#include "lib/s3client/transport.hpp"
#include "lib/transfer/parts.hpp"

namespace s3client {

// How files are sent: above the threshold (64 MiB) as multipart uploads in
// parts of at least 16 MiB, four at once (transfer::PartSettingsFor), the
// variable for tests being TAVREL_S3_MULTIPART_THRESHOLD.
using Options = transfer::PartSettings;
Options defaultOptions();

struct Client {
  Connection connection;
  Options options;
  std::map<std::string, std::string> regions;  // bucket -> region, looked up once
};

// A client for an endpoint given as host[:port], without scheme or path.
// A refused endpoint is an error with the reason; nothing is sent.
base::Result<Client> NewClient(std::string_view endpoint, Credentials credentials);

struct FileUpload {
  std::string bucket;
  std::string key;  // used as it is; encoded only for the request line
  std::string filePath;
  std::string contentType;
  // Called once with the file's size before its first byte is sent.
  std::function<void(std::int64_t)> onStart;
  // Bytes newly sent; called from the threads that send parts, so several
  // calls may run at once.
  std::function<void(std::int64_t)> onBytesSent;
  // Told once per outage of the service during the upload, from any of
  // those threads (transfer::OutageNotice).
  transfer::OutageNotice onOutage;
  // Bytes per second that the file's body keeps to, all parts in flight
  // together; 0: no limit.
  std::int64_t limitRate = 0;
};

// The stored object as the service answered a HEAD for it after the upload.
struct UploadInfo {
  std::string Bucket;
  std::string Key;
  std::int64_t Size = 0;  // bytes of the stored object
  std::string ETag;       // as answered, quotes included
  // The ETag was the digest of the bytes sent; an object encrypted with KMS
  // keys or the customer's own has an ETag that is no digest, not compared.
  bool ETagMatched = false;
};

// Stores the file as an object, in one PUT up to the threshold and as a
// multipart upload above it.
base::Result<UploadInfo> PutFile(Client& client, const FileUpload& upload);

}  // namespace s3client
