#include <gtest/gtest.h>

#include "thisMachine.hpp"
#include "tools/rac/rac.hpp"

namespace {

using Args = std::vector<std::string>;

TEST(GetGlobalArgs, OptionalUserAndPassword) {
  EXPECT_EQ(rac::getGlobalArgs("uid-1", "", "", "srv", "1545").value(), (Args{"srv:1545", "--cluster=uid-1"}));
  EXPECT_EQ(rac::getGlobalArgs("uid-1", "admin", "c-pass", "srv", "1545").value(),
            (Args{"srv:1545", "--cluster=uid-1", "--cluster-user=admin", "--cluster-pwd=c-pass"}));
  EXPECT_EQ(rac::getGlobalArgs("uid-1", "", "c-pass", "srv", "2545").value(),
            (Args{"srv:2545", "--cluster=uid-1", "--cluster-pwd=c-pass"}));
  EXPECT_EQ(rac::getGlobalArgs("uid-1", "admin", "", "srv", "1545").value(),
            (Args{"srv:1545", "--cluster=uid-1", "--cluster-user=admin"}));
  std::string host = testing_machine::hostNameUpperCase();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(rac::getGlobalArgs("uid-1", "", "", "", "1545").value()[0], host + ":1545");
}

config::Rac settings() {
  config::Rac conf;
  conf.ClusterUID = "0f8a-uid";
  conf.RasPort = "1545";
  conf.Server = "srv";
  conf.Createdb.DbName = "buh";
  conf.Createdb.Dbms = "MSSQLServer";
  conf.Createdb.DbServer = "sql-srv";
  conf.Createdb.DbUser = "_1CSrvUsr1";
  conf.Createdb.DbPass = "db-pass";
  return conf;
}

TEST(CreateArgs, MssqlDefaults) {
  config::Rac conf = settings();
  Args global = {"srv:1545", "--cluster=0f8a-uid"};
  EXPECT_EQ(
      rac::createArgs(conf, global),
      (Args{"infobase", "create", "--create-database", "--license-distribution=allow", "--locale=ru",
            "--scheduled-jobs-deny=on", "--name=buh", "--db-server=sql-srv", "--db-name=buh", "--db-user=_1CSrvUsr1",
            "--db-pwd=db-pass", "--dbms=MSSQLServer", "srv:1545", "--cluster=0f8a-uid", "--date-offset=2000"}));
}

TEST(CreateArgs, DbmsVariantsJobsAndClusterCredentials) {
  for (const char* dbms : {"PostgreSQL", "IBMDB2", "OracleDatabase"}) {
    config::Rac conf = settings();
    conf.Createdb.Dbms = dbms;
    conf.Createdb.JobsUnblock = true;
    Args global = {"srv:1545", "--cluster=0f8a-uid", "--cluster-user=admin", "--cluster-pwd=c-pass"};
    Args args = rac::createArgs(conf, global);
    ASSERT_EQ(args.size(), 16u) << dbms;
    EXPECT_EQ(args[5], "--scheduled-jobs-deny=off");
    EXPECT_EQ(args[11], std::string("--dbms=") + dbms);
    EXPECT_EQ(Args(args.end() - 4, args.end()), global) << "no --date-offset for " << dbms;
  }
}

TEST(ReportsInfobase, MarkerAnywhereInTheOutput) {
  EXPECT_TRUE(rac::reportsInfobase("infobase : 4e1c-aa\r\n"));
  EXPECT_TRUE(rac::reportsInfobase("warning\ninfobase : x"));
  EXPECT_FALSE(rac::reportsInfobase("infobase: x"));
  EXPECT_FALSE(rac::reportsInfobase(""));
}

}  // namespace
