#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "platform/commandLine.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    HeapFree(GetProcessHeap(), 0, list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

std::string lastError() { return errorText(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

std::wstring environmentValue(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& text) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring item = text.substr(start, end - start);
    // Folders in PATH may stand in double quotes.
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The candidates of one folder: the name itself when it already has an
// extension, then the name with each executable extension.
std::wstring findInFolder(std::wstring folder, const std::wstring& name, const std::vector<std::wstring>& extensions) {
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  if (name.find(L'.') != std::wstring::npos && isFile(folder + name)) return folder + name;
  for (const std::wstring& extension : extensions) {
    if (isFile(folder + name + extension)) return folder + name + extension;
  }
  return {};
}

// Standard input from the null device, inheritable by the child.
Handle openNullInput() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Limits what the child inherits to its standard handles, so that no other
// handle of this program (log files, another pipe) stays open in it.
base::Result<AttributeList> inheritOnly(HANDLE* handles, std::size_t count) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (raw == nullptr) return base::fail("не хватает памяти для запуска программы");
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    std::string reason = lastError();
    HeapFree(GetProcessHeap(), 0, raw);
    return base::fail("InitializeProcThreadAttributeList: %s", reason);
  }
  AttributeList list(raw);
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return base::fail("UpdateProcThreadAttribute: %s", lastError());
  }
  return list;
}

using Clock = std::chrono::steady_clock;

// How long the output is still read, and the program waited for, after it
// was ended: a handle to the output may live outside its job.
constexpr std::chrono::seconds kAfterKill{10};

DWORD millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// The child's standard output and standard error. An anonymous pipe cannot
// be read with a deadline, so this is a named pipe of one instance under an
// unpredictable name whose reading end is overlapped; the writing end, the
// child's, is an ordinary synchronous and inheritable handle, as from
// CreatePipe.
struct OutputPipe {
  Handle read;
  Handle write;
};

base::Result<OutputPipe> createOutputPipe() {
  auto random = randomBytes(8);
  if (!random) return base::fail(base::Error::wrap(random.error(), "не удалось создать канал: %w"));
  std::wstring name = L"\\\\.\\pipe\\tavrel-output-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (unsigned char byte : *random) {
    const wchar_t* digits = L"0123456789abcdef";
    name += digits[byte >> 4];
    name += digits[byte & 15];
  }
  // One instance, and the first: nobody can have made a pipe of that name
  // in advance, and once our writing end is connected nobody else can be.
  Handle read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                               65536, 0, nullptr));
  if (read.get() == INVALID_HANDLE_VALUE) return base::fail("не удалось создать канал: %s", lastError());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle write(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (write.get() == INVALID_HANDLE_VALUE) return base::fail("не удалось создать канал: %s", lastError());
  return OutputPipe{std::move(read), std::move(write)};
}

// Appends what comes through the pipe to output until every writer has
// closed it (true) or the deadline has passed (false). event is a manual
// reset event for the overlapped reads.
bool readUntil(HANDLE pipe, HANDLE event, std::string& output, Clock::time_point deadline) {
  char buffer[8192];
  for (;;) {
    OVERLAPPED pending{};
    pending.hEvent = event;
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &pending)) {
      // ERROR_BROKEN_PIPE: every writer has closed its end.
      if (GetLastError() != ERROR_IO_PENDING) return true;
      if (WaitForSingleObject(event, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &pending);
        // The read may have completed before it was cancelled; its bytes count.
        if (GetOverlappedResult(pipe, &pending, &read, TRUE)) output.append(buffer, read);
        return false;
      }
    }
    if (!GetOverlappedResult(pipe, &pending, &read, FALSE)) return true;
    output.append(buffer, read);
  }
}

// A job object that kills what it holds when its last handle closes, so
// that nothing the program started outlives this program by accident.
base::Result<Handle> createJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job == nullptr) return base::fail("CreateJobObject: %s", lastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return base::fail("SetInformationJobObject: %s", lastError());
  }
  return job;
}

// Lets what the program left running outlive the job's handle, as it would
// outlive a program started without a job.
void releaseJob(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &none, sizeof none);
}

// The folder of the program at path, made absolute against our current
// folder; empty when the path cannot be made absolute.
std::wstring programFolder(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  wchar_t* file = nullptr;
  size = GetFullPathNameW(path.c_str(), size, full.data(), &file);
  if (size == 0 || file == nullptr) return {};
  full.resize(static_cast<std::size_t>(file - full.data()));
  return full;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return name;
  std::wstring wideName = toWide(name);
  std::wstring extensionText = environmentValue(L"PATHEXT");
  if (extensionText.empty()) extensionText = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> extensions = splitList(extensionText);
  // PATHEXT names the extensions in capitals; the found path shows them as files are usually named.
  for (std::wstring& extension : extensions) {
    for (wchar_t& c : extension) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
  }
  for (const std::wstring& folder : splitList(environmentValue(L"PATH"))) {
    std::wstring found = findInFolder(folder, wideName, extensions);
    if (!found.empty()) return toUtf8(found);
  }
  return {};
}

base::Result<FinishedProgram> runProgram(const std::string& path, const std::vector<std::string>& args,
                                         std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  auto pipe = createOutputPipe();
  if (!pipe) return std::unexpected(pipe.error());
  Handle readEnd = std::move(pipe->read);
  Handle writeEnd = std::move(pipe->write);
  Handle readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (readEvent == nullptr) return base::fail("не удалось создать канал: %s", lastError());
  Handle nullInput = openNullInput();
  if (nullInput.get() == INVALID_HANDLE_VALUE) return base::fail("не удалось открыть NUL: %s", lastError());

  HANDLE inherited[] = {nullInput.get(), writeEnd.get()};
  auto attributes = inheritOnly(inherited, 2);
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullInput.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = attributes->get();

  std::wstring application = toWide(path);
  std::wstring commandLine = toWide(platform::WindowsCommandLine(path, args));
  std::wstring folder = programFolder(application);
  if (folder.empty()) return base::fail("не удалось запустить программу %s: %s", path, lastError());
  auto job = createJob();
  if (!job) return base::fail(base::Error::wrap(job.error(), "не удалось запустить программу %s: %w", path));
  // Suspended until it is in the job, so that nothing it starts escapes.
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, folder.c_str(), &startup.StartupInfo,
                      &process)) {
    return base::fail("не удалось запустить программу %s: %s", path, lastError());
  }
  Handle processHandle(process.hProcess);
  Handle thread(process.hThread);
  // Windows 7 puts no process into a second job: when this program already
  // runs in one, the program runs without its own, and only it can be ended.
  if (!AssignProcessToJobObject(job->get(), processHandle.get())) job->reset();
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    std::string reason = lastError();
    TerminateProcess(processHandle.get(), 1);
    return base::fail("не удалось запустить программу %s: %s", path, reason);
  }
  thread.reset();
  // Only the child holds the writing end now; the reading ends when it (and
  // whatever it started that kept the pipe) has gone.
  writeEnd.reset();
  nullInput.reset();

  FinishedProgram finished;
  if (readUntil(readEnd.get(), readEvent.get(), finished.output, deadline) &&
      WaitForSingleObject(processHandle.get(), millisecondsLeft(deadline)) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode)) {
      return base::fail("не удалось узнать код завершения программы %s: %s", path, lastError());
    }
    finished.exitCode = exitCode;
    if (*job) releaseJob(job->get());
    return finished;
  }
  finished.timedOut = true;
  finished.startedProgramsEnded = *job != nullptr;
  if (*job) {
    TerminateJobObject(job->get(), 1);
  } else {
    TerminateProcess(processHandle.get(), 1);
  }
  readUntil(readEnd.get(), readEvent.get(), finished.output, Clock::now() + kAfterKill);
  WaitForSingleObject(processHandle.get(), static_cast<DWORD>(kAfterKill.count() * 1000));
  return finished;
}

}  // namespace platform
