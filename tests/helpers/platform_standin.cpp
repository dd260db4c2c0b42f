// Test helper: a stand-in for the 1C platform's programs and the web
// servers' tools. The test copies it under the name it should play
// (rmngr.exe, ras.exe, 1cv8.exe, rac.exe, webinst.exe, httpd.exe,
// iisreset.exe) and steers it with files beside the copy:
//
//   <name>.calls.jsonl  written: one JSON line per run,
//                       {"args": [...], "cwd": "<its current folder>"}
//   <name>.act          read, one instruction a line, carried out in order:
//                         out=TEXT   TEXT and a line end on standard output
//                         err=TEXT   the same on standard error
//                         log=TEXT   TEXT and a line end appended to the file
//                                    named by the argument "/Out <path>"
//                         in         reads standard input to its end and
//                                    writes in=<what it read, as a JSON
//                                    string> on standard output (in=unreadable
//                                    when it cannot be read)
//                         cwd        writes cwd=<its current folder> on
//                                    standard output
//                         hang       stays, as a hung program does (at
//                                    most ten minutes)
//                         child      starts a copy of itself that hangs,
//                                    holding the same standard output, and
//                                    appends its process id as a line to
//                                    <name>.children
//                         exit=N     the exit code (default 0)
//
// Started without arguments it plays a server: it records the run and then
// stays until it is stopped (at most ten minutes).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helperText.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <spawn.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using helpers::jsonString;
#ifdef _WIN32
using helpers::utf8;
#endif

// The argument the copy started by "child" gets: it only hangs.
constexpr const char* kHangingChild = "--hanging-child";

struct Self {
  std::string path;
  std::string folder;  // with a trailing separator
  std::string name;    // file name without .exe, lower case
};

Self describe(const std::string& programPath) {
  std::size_t slash = programPath.find_last_of("\\/");
  Self self;
  self.path = programPath;
  self.folder = slash == std::string::npos ? "" : programPath.substr(0, slash + 1);
  std::string file = programPath.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : file) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".exe") == 0) file.resize(file.size() - 4);
  self.name = file;
  return self;
}

#ifdef _WIN32
std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}
std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}
#else
std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
#endif

void append(const std::string& path, const std::string& text) {
  if (std::FILE* file = openFile(path, "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

std::string currentFolder() {
#ifdef _WIN32
  wchar_t folder[32768];
  DWORD length = GetCurrentDirectoryW(32768, folder);
  return length > 0 && length < 32768 ? utf8(folder) : "";
#else
  char folder[4096];
  return getcwd(folder, sizeof folder) != nullptr ? folder : "";
#endif
}

void record(const Self& self, const std::vector<std::string>& args) {
  std::string line = "{\"args\": [";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i == 0 ? "" : ", ") + jsonString(args[i]);
  append(self.folder + self.name + ".calls.jsonl", line + "], \"cwd\": " + jsonString(currentFolder()) + "}\n");
}

std::vector<std::string> instructions(const Self& self) {
  std::vector<std::string> lines;
  std::FILE* file = openFile(self.folder + self.name + ".act", "rb");
  if (file == nullptr) return lines;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string outPath(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.rfind("/Out ", 0) == 0) return arg.substr(5);
  }
  return {};
}

void write(std::FILE* stream, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string input() {
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  return std::ferror(stdin) ? "unreadable" : jsonString(text);
}

void hang() {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Starts a hanging copy of this program that inherits its standard handles;
// its process id, or 0 when it could not be started.
long startHangingChild(const Self& self) {
#ifdef _WIN32
  std::wstring program = wide(self.path);
  std::wstring commandLine = L"\"" + program + L"\" " + wide(kHangingChild);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(process.dwProcessId);
#else
  char* argv[] = {const_cast<char*>(self.path.c_str()), const_cast<char*>(kHangingChild), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self.path.c_str(), nullptr, nullptr, argv, environ) == 0 ? static_cast<long>(pid) : 0;
#endif
}

int act(const Self& self, const std::vector<std::string>& args) {
  int exitCode = 0;
  for (const std::string& line : instructions(self)) {
    std::size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "out") write(stdout, value);
    if (key == "err") write(stderr, value);
    if (key == "log" && !outPath(args).empty()) append(outPath(args), value + "\n");
    if (key == "in") write(stdout, "in=" + input());
    if (key == "cwd") write(stdout, "cwd=" + currentFolder());
    if (key == "hang") hang();
    if (key == "child") append(self.folder + self.name + ".children", std::to_string(startHangingChild(self)) + "\n");
    if (key == "exit") exitCode = std::stoi(value);
  }
  return exitCode;
}

int run(const std::string& programPath, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == kHangingChild) {
    hang();
    return 0;
  }
  Self self = describe(programPath);
  record(self, args);
  if (args.empty()) {
    // A server: stays until the test stops it, bounded in case it does not.
    hang();
    return 0;
  }
  return act(self, args);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes as they are: no line ends turned into CR LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  wchar_t module[32768];
  DWORD length = GetModuleFileNameW(nullptr, module, 32768);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  return run(utf8(std::wstring(module, length).c_str()), args);
}
#else
int main(int argc, char** argv) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : argv[0];
  return run(path, std::vector<std::string>(argv + 1, argv + argc));
}
#endif
