#include "platform/host.hpp"
#include "tools/rac/rac.hpp"

namespace rac {

const std::string logPrefix = "[RAC создание базы]";
const std::vector<std::string> passwordKeys = {"--cluster-pwd=", "--db-pwd="};

base::Result<std::vector<std::string>> getGlobalArgs(const std::string& uid, const std::string& user,
                                                     const std::string& pass, const std::string& server,
                                                     const std::string& port) {
  auto host = server.empty() ? platform::GetHostname() : base::Result<std::string>(server);
  if (!host) return base::fail(host.error());
  std::vector<std::string> args = {base::format("%s:%s", *host, port), "--cluster=" + uid};
  if (!user.empty()) args.push_back("--cluster-user=" + user);
  if (!pass.empty()) args.push_back("--cluster-pwd=" + pass);
  return args;
}

std::vector<std::string> createArgs(const config::Rac& conf, const std::vector<std::string>& globalArgs) {
  const config::Createdb& db = conf.Createdb;
  // The jobs option is a denial, so the setting is inverted: JobsUnblock true gives off.
  std::vector<std::string> args = {
      "infobase",
      "create",
      "--create-database",
      "--license-distribution=allow",
      "--locale=ru",
      base::format("--scheduled-jobs-deny=%s", db.JobsUnblock ? "off" : "on"),
      base::format("--name=%s", db.DbName),
      base::format("--db-server=%s", db.DbServer),
      base::format("--db-name=%s", db.DbName),
      base::format("--db-user=%s", db.DbUser),
      base::format("--db-pwd=%s", db.DbPass),
      base::format("--dbms=%s", db.Dbms),
  };
  args.insert(args.end(), globalArgs.begin(), globalArgs.end());
  if (db.Dbms == "MSSQLServer") args.push_back("--date-offset=2000");
  return args;
}

bool reportsInfobase(const std::string& output) { return output.find("infobase :") != std::string::npos; }

}  // namespace rac
