#pragma once
// Backups to and from Nextcloud over WebDAV: uploads into the fixed folder
// tree PLNQ/Sync/<id>/<host>/<dirname> of the user's files, and a download
// of one file by its address.

#include <string>
#include <vector>

#include "config/config.hpp"
#include "tools/common/error.hpp"
#include "tools/common/network.hpp"

namespace nextcloud {

extern const std::string logPrefix;      // "[Nextcloud]"
extern const std::string webdavSufix;    // "dav/files": the user's files collection
extern const std::string downloadSufix;  // "webdav": the same files as a browser opens them

// The record with the password filled in: the given one, or the one Vault
// holds when none is given and Vault use is on.
common::Result<config::GlobalConf> checkConfigs(config::GlobalConf g);

// Sends the given files, then the newest file of each given folder.
common::Status Upload(config::GlobalConf g);

// Fetches Download.URL into the folder Download.Dest.
common::Status Download(config::GlobalConf g);

// Asks for each level of foldersPath ("a/b/c") below url with MKCOL, one
// level at a time; a level that is there already counts as made. An answer
// refusing a level is an error line, which ends the run.
common::Status createFolder(const common::RequestURL& url, const std::string& foldersPath, const std::string& user,
                            const std::string& pass);

// --- Addresses (pure, shown and wire forms) ---

// The user's files collection: <base>/remote.php/dav/files/<login>.
common::RequestURL rootCloudFolder(const std::string& nextcloudURL, const std::string& login);

// The folder tree of an upload below the files collection.
std::string folderCloud(const std::string& id, const std::string& hostname, const std::string& dirname);

// url joined with the "/"-separated segments of path, each escaped on the wire.
common::RequestURL appendPath(const common::RequestURL& url, const std::string& path);

// The address of an uploaded file as a browser opens it.
std::string browserLink(const std::string& fileURL, const std::string& login);

}  // namespace nextcloud
