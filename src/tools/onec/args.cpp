#include "base/text.hpp"
#include "platform/host.hpp"
#include "platform/privateFolder.hpp"
#include "tools/onec/onec.hpp"

namespace onec {

const std::string logPrefix = "[1C создание базы]";
const std::vector<std::string> passwordKeys = {"SPwd=", "DBPwd="};

base::Result<std::string> createLogFolder() { return platform::createPrivateFolder(platform::GetTempDir()); }

std::string logFileIn(const std::string& folder) { return base::JoinPath(folder, "onec.log"); }

base::Result<std::vector<std::string>> getConnectionArgs(config::OneC conf) {
  auto server = conf.Server.empty() ? platform::GetHostname() : base::Result<std::string>(conf.Server);
  if (!server) return base::fail(server.error());
  std::vector<std::string> args = {base::format("Srvr=tcp://%s:%s;", *server, conf.Port)};
  if (!conf.ClusterUser.empty()) args.push_back(base::format("SUsr=%s;", conf.ClusterUser));
  if (!conf.ClusterPass.empty()) args.push_back(base::format("SPwd=%s;", conf.ClusterPass));
  const config::Createdb& db = conf.Createdb;
  if (db.Dbms == "MSSQLServer") args.push_back("SQLYOffs=2000;");
  args.push_back(db.JobsUnblock ? "SchJobDn=N;" : "SchJobDn=Y;");
  args.push_back(base::format("Ref=%s;", db.DbName));
  args.push_back("LicDstr=Y;");
  args.push_back(base::format("DBMS=%s;", db.Dbms));
  args.push_back(base::format("DBSrvr=%s;", db.DbServer));
  args.push_back(base::format("DB=%s;", db.DbName));
  args.push_back(base::format("DBUID=%s;", db.DbUser));
  args.push_back(base::format("DBPwd=%s;", db.DbPass));
  args.push_back("CrSQLDB=Y;");
  args.push_back("Locale=ru_RU");
  return args;
}

base::Result<std::vector<std::string>> starterArgs(const config::OneC& conf, const std::string& logPath) {
  auto connection = getConnectionArgs(conf);
  if (!connection) return connection;
  std::vector<std::string> args = {"CREATEINFOBASE"};
  for (std::string& element : *connection) args.push_back(std::move(element));
  args.push_back("/Out " + logPath);
  return args;
}

}  // namespace onec
