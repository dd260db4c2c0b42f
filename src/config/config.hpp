#pragma once
// The one configuration record. Its shape is the command grammar (see
// commandTree.cpp, which declares flags, defaults and help texts next to these
// fields) and the YAML key tree of the configuration file.

#include <cstdint>
#include <string>

namespace config {

struct NextcloudUpload {
  std::string Id;
  std::string Postfix;
  std::string Dir;
  std::string Dirname;
  std::string File;
  std::string MaxAge;     // a duration as written ("36h"); empty: no limit
  std::string LimitRate;  // bytes per second as written ("20M"); empty: no limit
};

struct NextcloudDownload {
  std::string URL;
  std::string Dest;
  std::string LimitRate;
};

struct Nextcloud {
  std::string Login;
  std::string Password;
  std::string NextcloudURL;
  NextcloudUpload Upload;
  NextcloudDownload Download;
};

struct S3Upload {
  std::string Id;
  std::string Postfix;
  std::string DirScan;
  std::string DirPrefix;
  std::string DirName;
  std::string File;
  std::string MaxAge;
  std::string LimitRate;
};

struct S3 {
  std::string AccessId;
  std::string SecretKey;
  std::string Url;
  std::string Bucket;
  std::string Region;
  S3Upload Upload;
};

struct Publication {
  bool Remove = false;
  std::string Db;
  std::string HostURL;
  std::string ClusterPort;
  std::string Webserver;
  std::string PublicDir;
  std::string PublicFile;
};

// The sub-command record shared in shape by `rac createdb` and `onec createdb`.
struct Createdb {
  std::string DbName;
  std::string Dbms;
  bool JobsUnblock = false;
  std::string DbServer;
  std::string DbUser;
  std::string DbPass;
};

struct Rac {
  std::string ClusterUser;
  std::string ClusterPass;
  std::string ClusterUID;
  std::string RasPort;
  std::string Ver;
  std::string Server;
  config::Createdb Createdb;
};

struct OneC {
  std::string ClusterUser;
  std::string ClusterPass;
  std::string Server;
  std::string Port;
  config::Createdb Createdb;
};

struct SqlExecFile {
  std::string FilePath;
};

struct SqlExecQuery {
  std::string Query;
};

struct Sql {
  std::string User;
  std::string SQLPassword;
  std::string Database;
  std::int64_t Port = 0;
  std::string Servername;
  SqlExecFile ExecFile;
  SqlExecQuery ExecQuery;
};

struct ServerSecrets {
  std::string ApiKeySecrets;
  std::string SecretPath;
  std::string ServerName;
  std::string JiraKey;
};

struct NextcloudSecrets {
  std::string ApiKeySecrets;
  std::string SecretPath;
  std::string SecretKey;
};

struct S3Secrets {
  std::string ApiKeySecrets;
  std::string SecretPath;
  std::string AccessId;
  std::string SecretKey;
};

struct Vault {
  std::string VaultURL;
  std::string RoleId;
  std::string SecretId;
  config::ServerSecrets ServerSecrets;
  config::NextcloudSecrets NextcloudSecrets;
  config::S3Secrets S3Secrets;
};

struct GlobalConf {
  bool UseVault = false;
  std::string ConfigFile;
  std::string Report;     // the run's JSON report; empty: none
  bool EventLog = false;  // the end of the run in the system's event log
  config::Nextcloud Nextcloud;
  config::S3 S3;
  config::Publication Publication;
  config::Rac Rac;
  config::OneC Onec;
  config::Sql Sql;
  config::Vault Vault;
  bool Version = false;
};

}  // namespace config
