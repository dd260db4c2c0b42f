#pragma once
// Backups to and from Nextcloud over WebDAV: uploads into the fixed folder
// tree PLNQ/Sync/<id>/<host>/<dirname> of the user's files, and a download
// of one file by its address.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "lib/transfer/parts.hpp"
#include "lib/transfer/sourceFile.hpp"
#include "tools/nextcloud/byURL.hpp"
#include "tools/runReport/runReport.hpp"

namespace nextcloud {

extern const std::string logPrefix;       // "[Nextcloud]"
extern const std::string webdavSuffix;    // "dav/files": the user's files collection
extern const std::string downloadSuffix;  // "webdav": the same files as a browser opens them

// The two information lines every command starts with: the server's address
// (its password hidden) and the user.
void logServer(const config::Nextcloud& settings);

// Sends the given files, then the newest file of each given folder. The
// settings hold the password (vault::NextcloudWithCredentials). Each file
// the server holds whole is added to handled as it completes.
base::Status Upload(const config::Nextcloud& settings, runReport::Files& handled);

// Fetches Download.URL into the folder Download.Dest, and adds the file to
// handled once it is in place.
base::Status Download(const config::Nextcloud& settings, runReport::Files& handled);

// Asks for each level of foldersPath ("a/b/c") below url with MKCOL, one
// level at a time; a level that is there already counts as made. An answer
// refusing a level is the error, as the run's error line says it. NoAnswer
// when the server gave none for a level (within the outage budget): the
// levels below it are not asked for, and the upload right after meets the
// same and says why.
enum class Folders { Made, NoAnswer };
base::Result<Folders> createFolder(const RequestURL& url, const std::string& foldersPath, const std::string& user,
                                   const std::string& pass);

// --- Addresses (pure, shown and wire forms) ---

// The user's files collection: <base>/remote.php/dav/files/<login>.
RequestURL rootCloudFolder(const std::string& nextcloudURL, const std::string& login);

// The folder tree of an upload below the files collection.
std::string folderCloud(const std::string& id, const std::string& hostname, const std::string& dirname);

// url joined with the "/"-separated segments of path, each escaped on the wire.
RequestURL appendPath(const RequestURL& url, const std::string& path);

// The address of an uploaded file as a browser opens it.
std::string browserLink(const std::string& fileURL, const std::string& login);

// --- Large files in chunks (Nextcloud's chunked upload, version 2) ---
//
// A file above the threshold goes into an upload folder of its own,
// <base>/remote.php/dav/uploads/<login>/<id> (MKCOL), as numbered chunks
// (PUT, several at once, each retried on a passing failure), which the
// server joins in place of the file at its address (MOVE of <id>/.file).
// Every request names that address in Destination; the chunks and the MOVE
// also carry the file's size in OC-Total-Length. A failure removes the
// upload folder (DELETE): the server keeps nothing of the upload, and the
// earlier file at the address stays as it was. A MOVE whose answer is lost
// (a reverse proxy gives up with 502, 503 or 504, the upload is locked,
// 423, the connection breaks or times out) is not a failure yet: the
// server may be joining still, so the address is looked at (PROPFIND)
// until it holds a file of the size sent that is not the one it held
// before the MOVE, for as long as the MOVE itself could have waited.

// How large files are sent (transfer::PartSettingsFor): above 64 MiB, in
// chunks of 10 MiB (larger for a file above 10,000 of them), four at once,
// five tries; the variable for tests being TAVREL_NEXTCLOUD_CHUNK_THRESHOLD.
transfer::PartSettings chunkSettings();

// The name of chunk number (from 1) in its upload folder: five digits,
// "00001" to "10000", so that the names sort alike as numbers and as text.
std::string chunkName(int number);

// A fresh name for an upload folder: "tavrel-" and a random UUID (from the
// system's cryptographic generator, so that no two runs share one).
base::Result<std::string> newUploadId();

// The upload folder named id: <base>/remote.php/dav/uploads/<login>/<id>.
RequestURL uploadFolder(const std::string& nextcloudURL, const std::string& login, const std::string& id);

enum class Chunked { Stored, FoundJoined, NotSupported };

// Sends the file as it was opened in chunks through folder, to be joined
// at fileURL: Stored once the server holds it there with the file's size
// (the MOVE answered, then the stored size asked for), FoundJoined when the
// MOVE's answer was lost and the joined file was found there.
// NotSupported, with nothing else sent, when the server answers the
// creation of the upload folder as a server without the chunking endpoint
// does (404, 405, 501). Any other failure is returned after the upload
// folder was removed. With limitRate above 0 the chunks in flight together
// go no faster than that many bytes per second (transfer::RateLimit), and
// the progress line shows the rate.
base::Result<Chunked> uploadInChunks(const transfer::SourceFile& source, const RequestURL& fileURL,
                                     const RequestURL& folder, const std::string& user, const std::string& pass,
                                     const transfer::PartSettings& settings, std::int64_t limitRate);

}  // namespace nextcloud
