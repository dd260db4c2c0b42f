#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "tools/publication/publication.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(WebServerName, FromServerHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"Apache/2.4.58 (Win64)", "apache24"}, {"Apache/2.2.34 (Win32)", "apache22"}, {"Apache/2.0.65", "apache2"},
      {"Microsoft-IIS/10.0", "iis"},         {"nginx/1.24.0", "nginx/1.24.0"},      {"Apache", "Apache"},
      {"apache/2.4.58", "apache/2.4.58"},
  };
  for (auto [header, name] : cases) EXPECT_EQ(publication::webServerName(header), name) << header;
}

TEST(IsSupportedWebServer, OnlyTheFourNames) {
  for (const char* name : {"apache2", "apache22", "apache24", "iis"})
    EXPECT_TRUE(publication::isSupportedWebServer(name));
  for (const char* name : {"IIS", "apache", "Apache24", "nginx", ""})
    EXPECT_FALSE(publication::isSupportedWebServer(name));
}

TEST(ConnectionString, HostFromTheAddress) {
  EXPECT_EQ(publication::connectionHost("http://localhost"), "localhost");
  EXPECT_EQ(publication::connectionHost("https://srv-web/"), "srv-web");
  EXPECT_EQ(publication::connectionHost("http://srv/a/b"), "srvab");
  EXPECT_EQ(publication::connectionHost(""), "localhost");
  EXPECT_EQ(publication::connectionHost("http://user:Pa55word@srv-web/"), "srv-web");
  EXPECT_EQ(publication::connectionString("localhost", "1541", "buh"), "Srvr=\"localhost:1541\";Ref=\"buh\";");
}

TEST(ApachePublicDir, Derivations) {
  // The usual Windows build of Apache: Define SRVROOT "c:/Apache24", DocumentRoot "${SRVROOT}/htdocs".
  EXPECT_EQ(publication::apachePublicDir("\"${SRVROOT}/htdocs\"", "\"c:/Apache24\"", "buh"),
            "c:\\Apache24\\htdocs\\buh");
  EXPECT_EQ(publication::apachePublicDir("\"D:/www/root\"", "", "buh"), "D:\\www\\root\\buh");
  EXPECT_EQ(publication::apachePublicDir("", "", "buh"), "\\buh");
}

TEST(IisPublicDir, Derivations) {
  EXPECT_EQ(publication::iisPublicDir("%SystemDrive%\\inetpub\\wwwroot\" />", "buh"), "C:\\inetpub\\wwwroot\\buh");
  EXPECT_EQ(publication::iisPublicDir("D:\\sites\\root\" />", "buh"), "D:\\sites\\root\\buh");
  EXPECT_EQ(publication::iisPublicDir("", "buh"), "\\buh");
}

// getArgs looks at the template file and logs when it is missing, so it runs
// in a folder of its own with the logs/ folder.
class GetArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           (std::string("tavrel-pub-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    fs::current_path(dir_);
    std::ofstream("default.vrd") << "<point/>";
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  std::string outputLog() const {
    return platform::ReadWholeFile(base::pathText(dir_ / "logs" / "output.log")).value_or("");
  }
  fs::path previous_;
  fs::path dir_;
};

// webinst runs in its own folder, so the template goes by its full path.
TEST_F(GetArgs, PublishApacheWithTemplate) {
  ::testing::internal::CaptureStdout();
  Args args = publication::getArgs(false, "apache24", "buh", "C:\\www\\buh", "Srvr=\"h:1541\";Ref=\"buh\";",
                                   "C:\\Apache24\\conf\\httpd.conf", "default.vrd");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(args, (Args{"-publish", "-apache24", "-wsdir", "buh", "-dir", "C:\\www\\buh", "-connstr",
                        "Srvr=\"h:1541\";Ref=\"buh\";", "-descriptor", base::pathText(dir_ / "default.vrd"),
                        "-confpath", "C:\\Apache24\\conf\\httpd.conf"}));
}

// A publication folder given relative to the task's folder stays there,
// although webinst runs in its own; the platform's full paths stay as given.
TEST_F(GetArgs, RelativePublicationFolderGoesByItsFullPath) {
  ::testing::internal::CaptureStdout();
  Args publish = publication::getArgs(false, "iis", "buh", "pub", "cs", "", "default.vrd");
  Args removal = publication::getArgs(true, "iis", "buh", "pub", "cs", "", "default.vrd");
  ::testing::internal::GetCapturedStdout();
  std::string full = base::pathText(fs::current_path() / "pub");
  EXPECT_EQ(publish.at(5), full);
  EXPECT_EQ(removal.at(5), full);
}

TEST_F(GetArgs, PublishIisWithoutTemplate) {
  ::testing::internal::CaptureStdout();
  Args args = publication::getArgs(false, "iis", "buh", "C:\\inetpub\\wwwroot\\buh", "cs", "", "missing.vrd");
  std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(args, (Args{"-publish", "-iis", "-wsdir", "buh", "-dir", "C:\\inetpub\\wwwroot\\buh", "-connstr", "cs"}));
  std::string notice =
      "Файл missing.vrd не существует. Используем стандартный файл публикации 1С, при необходимости "
      "замените самостоятельно";
  EXPECT_NE(outputLog().find(notice), std::string::npos) << outputLog();
  EXPECT_NE(echoed.find(notice), std::string::npos);
}

TEST_F(GetArgs, RemovalAlwaysEightItems) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(publication::getArgs(true, "iis", "buh", "C:\\www\\buh", "cs", "", "default.vrd"),
            (Args{"-delete", "-iis", "-wsdir", "buh", "-dir", "C:\\www\\buh", "-confpath", ""}));
  EXPECT_EQ(
      publication::getArgs(true, "apache22", "buh", "C:\\www\\buh", "cs", "C:\\A\\conf\\httpd.conf", "missing.vrd"),
      (Args{"-delete", "-apache22", "-wsdir", "buh", "-dir", "C:\\www\\buh", "-confpath", "C:\\A\\conf\\httpd.conf"}));
  ::testing::internal::GetCapturedStdout();
  // Removal never looks at the template.
  EXPECT_EQ(outputLog(), "");
}

}  // namespace
