// The process runner against real programs: the test helpers built beside
// this test program (args_echo, platform_standin), and on POSIX the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/process_list.hpp"
#include "scopedVariable.hpp"
#include "tools/processes/processes.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
fs::path testProgram() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return fs::path(std::wstring(path, length));
}
#else
constexpr bool kWindows = false;
fs::path testProgram() { return fs::read_symlink("/proc/self/exe"); }
#endif

// A helper program built beside this one.
std::string helper(const std::string& name) {
  return base::pathText(testProgram().parent_path() / base::toPath(name + (kWindows ? ".exe" : "")));
}

// For its lifetime, this test program's own standard input reads from a file.
class StandardInputFrom {
 public:
#ifdef _WIN32
  explicit StandardInputFrom(const fs::path& file) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    file_ = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, file_);
  }
  ~StandardInputFrom() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(file_);
  }

 private:
  HANDLE saved_;
  HANDLE file_;
#else
  explicit StandardInputFrom(const fs::path& file) : saved_(dup(0)) {
    int fd = open(file.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
  }
  ~StandardInputFrom() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
#endif
};

// For its lifetime, the runner's time limit is shortened to seconds.
class ProgramLimit {
 public:
  explicit ProgramLimit(int seconds) : variable_("TAVREL_PROGRAM_LIMIT_SECONDS", std::to_string(seconds)) {}

 private:
  testing_env::ScopedVariable variable_;
};

// Whether the process of that id has ended, waiting for it a while: its
// end may still be on its way when the runner returns.
bool processEnded(long pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  bool ended = WaitForSingleObject(process, 30'000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  // A killed orphan stays a zombie until whoever inherits it reaps it.
  for (int i = 0; i < 300; ++i) {
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    std::string text = platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::size_t paren = text.rfind(')');
    if (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
#endif
}

std::vector<std::string> receivedArgs(const std::string& output) {
  return nlohmann::json::parse(output).get<std::vector<std::string>>();
}

// Runs each test in a fresh folder with the logs/ folder the logger writes
// to, and keeps what the runner echoes on standard output.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           (std::string("tavrel-run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  processes::ProgramRun run(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& secretKeys = {}) {
    ::testing::internal::CaptureStdout();
    processes::ProgramRun result = processes::RunProgram(path, args, "[Тест]", secretKeys);
    echoed_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string outputLog() const {
    return platform::ReadWholeFile(base::pathText(dir_ / "logs" / "output.log")).value_or("");
  }

  // A copy of the stand-in under a name of its own, steered by its .act file.
  std::string standIn(const std::string& name, const std::string& act) {
    fs::path copy = dir_ / base::toPath(name + (kWindows ? ".exe" : ""));
    fs::copy_file(base::toPath(helper("platform_standin")), copy);
    std::ofstream(dir_ / base::toPath(name + ".act"), std::ios::binary) << act;
    return base::pathText(copy);
  }

  fs::path previous_;
  fs::path dir_;
  std::string echoed_;
};

TEST_F(Runner, ArgumentsArriveUnchanged) {
  // Blanks, quotes, trailing backslashes, empty arguments and Cyrillic: on
  // Windows all of them pass through one composed command line.
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "trailing\\",
      "C:\\Program Files\\1cv8\\",
      "a\\\\\"b",
      "\\\\server\\share\\",
      "/Out C:\\Temp\\onec.log",
      "Srvr=\"localhost:1541\";Ref=\"buh\";",
      "%PATH%",
      "a&b|c^d<e>f",
      "база данных",
      "  ",
      "-k",
  };
  processes::ProgramRun result = run(helper("args_echo"), args);
  ASSERT_TRUE(result.status) << result.status.error().text();
  EXPECT_EQ(receivedArgs(result.output), args);
}

TEST_F(Runner, OutputOfBothStreamsInArrivalOrderAndExitCode) {
  std::string program = standIn("mixed", "out=first\nerr=second\nout=third\nerr=fourth\nexit=2\n");
  processes::ProgramRun result = run(program, {"go"});
  EXPECT_EQ(result.output, "first\nsecond\nthird\nfourth\n");
  ASSERT_FALSE(result.status);
  EXPECT_NE(result.status.error().text().find("2"), std::string::npos) << result.status.error().text();
}

TEST_F(Runner, PasswordMaskedInEchoButPassedInClear) {
  const std::vector<std::string> args = {"CREATEINFOBASE", "SPwd=cluster-Secret-1;", "DBPwd=db-Secret-2;",
                                         "--cluster-pwd=cluster-Secret-3", "--db-pwd=db-Secret-4"};
  std::string program = helper("args_echo");
  processes::ProgramRun result = run(program, args, {"SPwd=", "DBPwd=", "--cluster-pwd=", "--db-pwd="});
  ASSERT_TRUE(result.status);
  EXPECT_EQ(receivedArgs(result.output), args);
  EXPECT_EQ(echoed_, "Запуск программы " + program + "\n" + program +
                         " CREATEINFOBASE SPwd=******** DBPwd=******** --cluster-pwd=******** --db-pwd=********\n");
  for (const char* secret : {"Secret-1", "Secret-2", "Secret-3", "Secret-4"}) {
    EXPECT_EQ(echoed_.find(secret), std::string::npos) << secret;
    EXPECT_EQ(outputLog().find(secret), std::string::npos) << secret;
  }
}

TEST_F(Runner, PathWithTrailingBlanksAndCarriageReturnIsTrimmed) {
  std::string program = helper("args_echo");
  processes::ProgramRun result = run(program + "  \r\n", {"x"});
  ASSERT_TRUE(result.status) << result.status.error().text();
  EXPECT_EQ(receivedArgs(result.output), std::vector<std::string>{"x"});
  EXPECT_NE(outputLog().find("Запуск программы " + program + "\n"), std::string::npos) << outputLog();
}

TEST_F(Runner, MissingProgramGivesEmptyOutputAndAnError) {
  std::string missing = base::pathText(dir_ / (kWindows ? "absent.exe" : "absent"));
  processes::ProgramRun result = run(missing, {"a"});
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(outputLog().find("Запуск программы " + missing), std::string::npos);

  processes::ProgramRun bare = run("tavrel-no-such-program", {});
  EXPECT_FALSE(bare.status);
  EXPECT_EQ(bare.output, "");
  EXPECT_EQ(echoed_, "Запуск программы tavrel-no-such-program\ntavrel-no-such-program\n");
}

TEST_F(Runner, InputIsTheNullDevice) {
  // This program's own input holds data, which a child given it would read.
  std::ofstream(dir_ / "input.txt", std::ios::binary) << "not for the child\n";
  StandardInputFrom input(dir_ / "input.txt");
  processes::ProgramRun result = run(standIn("reader", "in\n"), {"go"});
  ASSERT_TRUE(result.status) << result.status.error().text();
  EXPECT_EQ(result.output, "in=\"\"\n");
}

TEST_F(Runner, BareNameFoundOnSearchPath) {
  if (kWindows) GTEST_SKIP() << "the Windows search is covered by the publication's iisreset end to end";
  processes::ProgramRun result = run("sh", {"-c", "echo out; echo err >&2; exit 2"});
  EXPECT_EQ(result.output, "out\nerr\n");
  EXPECT_FALSE(result.status);
  std::string firstLine = echoed_.substr(echoed_.find('\n') + 1);
  EXPECT_TRUE(firstLine.starts_with("/")) << echoed_;
  EXPECT_TRUE(firstLine.ends_with("/sh -c echo out; echo err >&2; exit 2\n")) << echoed_;
}

TEST_F(Runner, ProgramRunsInItsOwnFolder) {
  // Our folder is the task's, where others may drop a DLL that Windows would
  // load into the child from its current folder. Started by a relative path
  // too, which must still name the program after the folder changes.
  fs::create_directories(dir_ / "bin");
  fs::rename(base::toPath(standIn("where", "cwd\n")), dir_ / "bin" / base::toPath(kWindows ? "where.exe" : "where"));
  fs::rename(dir_ / "where.act", dir_ / "bin" / "where.act");
  for (const std::string& path : {base::pathText(dir_ / "bin" / (kWindows ? "where.exe" : "where")),
                                  std::string(kWindows ? "bin\\where.exe" : "bin/where")}) {
    processes::ProgramRun result = run(path, {"go"});
    ASSERT_TRUE(result.status) << path << ": " << result.status.error().text();
    ASSERT_TRUE(result.output.starts_with("cwd=")) << result.output;
    std::string folder = base::TrimSpace(result.output.substr(4));
    EXPECT_TRUE(fs::equivalent(base::toPath(folder), dir_ / "bin")) << path << " ran in " << folder;
    EXPECT_EQ(fs::current_path(), dir_);
  }
}

TEST_F(Runner, OutputIsTheBytesPrintedWithNoCodePageConverted) {
  // A byte order mark and Cyrillic in Windows-1251, as the 1C programs may
  // print them: kept as they came.
  const std::string bytes = "\xEF\xBB\xBF\xCF\xF0\xE8 z";
  processes::ProgramRun result = run(standIn("legacy", "out=" + bytes + "\n"), {"go"});
  ASSERT_TRUE(result.status);
  EXPECT_EQ(result.output.substr(0, bytes.size()), bytes);
}

TEST_F(Runner, LargeOutputIsCollectedWhole) {
  // More than a pipe buffer, so the child blocks unless the reader drains
  // the pipe while it runs.
  std::string line(1000, 'x');
  std::string act;
  for (int i = 0; i < 300; ++i) act += "out=" + line + "\n";
  processes::ProgramRun result = run(standIn("chatty", act), {"go"});
  ASSERT_TRUE(result.status);
  EXPECT_EQ(result.output.size(), 300u * 1001u);
}

TEST_F(Runner, ProgramOverTheLimitIsEndedWithWhatItStarted) {
  // One hangs; the other ends at once, but a program it started holds its
  // output open. Neither may hold the run past the limit, and the program
  // started goes as well.
  const std::pair<std::string, std::string> cases[] = {{"hung", "out=begun\nchild\nhang\n"},
                                                       {"left", "out=begun\nchild\nexit=0\n"}};
  for (const auto& [name, act] : cases) {
    SCOPED_TRACE(name);
    std::string program = standIn(name, act);
    fs::path children = dir_ / (name + ".children");
    // A busy machine may not even have started the child within a short
    // limit; then a longer one.
    for (int seconds : {2, 10, 60}) {
      fs::remove(children);
      ProgramLimit limit(seconds);
      auto started = std::chrono::steady_clock::now();
      processes::ProgramRun result = run(program, {"go"});
      auto took = std::chrono::steady_clock::now() - started;

      ASSERT_FALSE(result.status);
      EXPECT_EQ(result.status.error().text(), "программа " + program + " не завершилась за " + std::to_string(seconds) +
                                                  " с и остановлена вместе с запущенными ею программами");
      EXPECT_EQ(result.output, "begun\n");
      EXPECT_GE(took, std::chrono::seconds(seconds));
      EXPECT_LT(took, std::chrono::seconds(seconds + 60));
      std::ifstream recorded(children);
      long child = 0;
      if (!(recorded >> child)) continue;
      ASSERT_NE(child, 0) << "the child could not be started";
      EXPECT_TRUE(processEnded(child)) << "process " << child << " still runs";
      break;
    }
    EXPECT_TRUE(fs::exists(children)) << "the child was never started";
  }
}

TEST(ProcessPath, OutsideWindowsEmptyWithoutLooking) {
  if (kWindows) GTEST_SKIP() << "Windows looks through the process snapshot (end-to-end tests)";
  auto path = processes::ProcessPath("rmngr.exe");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::optional<std::string>(""));
}

TEST(ProcessList, FindsThisProgramOnWindows) {
  if (!kWindows) GTEST_SKIP() << "no process look-up outside Windows";
  std::string self = base::pathText(testProgram());
  // The name in other letter case finds it all the same.
  auto found = platform::runningProcessPaths(base::ToUpperAscii(base::pathText(testProgram().filename())));
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(base::ToUpperAscii(found->front()), base::ToUpperAscii(self));
  auto none = platform::runningProcessPaths("tavrel-no-such-process.exe");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
