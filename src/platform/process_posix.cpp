#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Closes a descriptor once, on every path.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

using Clock = std::chrono::steady_clock;

// How long the output is still read, and the program waited for, after its
// group was killed: a program that left the group may hold the output open.
constexpr std::chrono::seconds kAfterKill{10};

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string searchPath() {
  const char* path = std::getenv("PATH");
  if (path != nullptr) return path;
  std::size_t size = confstr(_CS_PATH, nullptr, 0);
  std::string fallback(size, '\0');
  confstr(_CS_PATH, fallback.data(), size);
  if (!fallback.empty()) fallback.pop_back();  // the terminating zero
  return fallback;
}

// Appends what comes from fd to output until every writer has closed it
// (true) or the deadline has passed (false).
bool readUntil(int fd, std::string& output, Clock::time_point deadline) {
  char buffer[8192];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR) return true;
    if (polled <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return true;
    }
  }
}

std::int64_t exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The exit code once the program has ended; nothing when it still runs at
// the deadline (it is not reaped then, so its number cannot go to another
// process before its group is killed).
base::Result<std::optional<std::int64_t>> waitUntil(pid_t pid, const std::string& path, Clock::time_point deadline) {
  // The program normally ends right after its output does; the pause between
  // looks grows so that one that does not costs little.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return exitCodeOf(status);
    if (ended < 0 && errno != EINTR) return base::fail("ожидание программы %s: %s", path, std::strerror(errno));
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

base::Result<std::int64_t> waitForExit(pid_t pid, const std::string& path) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail("ожидание программы %s: %s", path, std::strerror(errno));
  }
  return exitCodeOf(status);
}

// The path made absolute against our current folder (unchanged when it is
// already); empty when the current folder cannot be read.
std::string absolutePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
  if (current == nullptr) return {};
  return std::string(current.get()) + "/" + path;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string folders = searchPath();
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    // An empty element would mean the current folder; it is not searched.
    if (!folder.empty() && isExecutableFile(folder + "/" + name)) return folder + "/" + name;
    start = end + 1;
  }
  return {};
}

base::Result<FinishedProgram> runProgram(const std::string& path, const std::vector<std::string>& args,
                                         std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return base::fail("не удалось создать канал: %s", std::strerror(errno));
  Fd readEnd{ends[0]};
  Fd writeEnd{ends[1]};

  // Started by its absolute path, since the child changes its folder first.
  std::string program = absolutePath(path);
  if (program.empty()) return base::fail("не удалось запустить программу %s: %s", path, std::strerror(errno));
  std::string folder = program.substr(0, program.rfind('/') + 1);

  SpawnActions spawn;
  posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.fd, 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.fd, 2);
  // A process group of its own, led by the program, which what it starts
  // joins: one signal to the group ends them all.
  SpawnAttributes group;
  posix_spawnattr_setflags(&group.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&group.attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &spawn.actions, &group.attributes, argv.data(), environ);
  if (failed != 0) return base::fail("не удалось запустить программу %s: %s", path, std::strerror(failed));
  // Only the child may hold the writing end now, so the reading ends when it
  // (and whatever it started that kept the pipe) has gone.
  writeEnd.reset();
  FinishedProgram finished;
  if (readUntil(readEnd.fd, finished.output, deadline)) {
    auto code = waitUntil(pid, path, deadline);
    if (!code) return std::unexpected(code.error());
    if (*code) {
      finished.exitCode = **code;
      return finished;
    }
  }
  // Over the limit: the program has not been reaped, so its number still
  // names its group.
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  finished.timedOut = true;
  readUntil(readEnd.fd, finished.output, Clock::now() + kAfterKill);
  auto code = waitForExit(pid, path);
  if (!code) return std::unexpected(code.error());
  finished.exitCode = *code;
  return finished;
}

}  // namespace platform
