/*
 * Keeps the event source's registration in the registry and writes events to the Application log.
 * Looking up compares the registered message file with the path from programPath; registering
 * creates the key and fills in its values only when the key is new. Writing an event opens and
 * closes its own source handle and does not consult the registration. Texts are UTF-8 outside and
 * UTF-16 at each Windows call, and failures are reported with the system's wording.
 */
#include "platform/eventLog.hpp"

#include <windows.h>

#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/files.hpp"
#include "platform/text_win.hpp"

namespace platform {

namespace {

const wchar_t* const kSourceName = L"tavrel";
const wchar_t* const kMessageFileValue = L"EventMessageFile";
const wchar_t* const kTypesValue = L"TypesSupported";
// Error, warning and information events.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Takes a Win32 code from either source: registry calls return theirs directly, while the event
// log calls leave it in GetLastError.
std::string codeText(DWORD code) { return errorText(std::error_code(static_cast<int>(code), std::system_category())); }

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// A text value of the key as it is written: REG_SZ or REG_EXPAND_SZ,
// variables left unexpanded; empty when the value is missing or no text.
base::Result<std::wstring> textValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and learns only the type and the size in bytes.
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::wstring();
  if (rc != ERROR_SUCCESS) return base::fail("RegQueryValueEx %s: %s", toUtf8(name), codeText(rc));
  // A value of another type is treated like a missing one, so the lookup reports OtherFile with an
  // empty name and not an error.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
  // The size is in bytes and the buffer in characters. Ten characters stored without a terminator
  // give size 20 and a buffer of 11, the last one a zero.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (rc != ERROR_SUCCESS) return base::fail("RegQueryValueEx %s: %s", toUtf8(name), codeText(rc));
  // The stored text need not end with its terminating zero.
  return std::wstring(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t)));
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

base::Result<EventSource> lookUpEventSource() {
  HKEY opened = nullptr;
  // Asks for no more than the right to read values, so the lookup does not need the write access
  // that registering does.
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, toWide(kEventSourceKey).c_str(), 0, KEY_QUERY_VALUE, &opened);
  if (rc == ERROR_FILE_NOT_FOUND) return EventSource{EventSource::State::Missing, ""};
  if (rc != ERROR_SUCCESS) return base::fail("RegOpenKeyEx HKLM\\%s: %s", kEventSourceKey, codeText(rc));
  KeyPtr key(opened);
  auto file = textValue(key.get(), kMessageFileValue);
  if (!file) return std::unexpected(file.error());
  // programPath returns an empty text on failure; the check for an empty value keeps that from
  // matching a registration that names no file.
  if (!file->empty() && sameName(*file, toWide(programPath()))) return EventSource{EventSource::State::ThisProgram, ""};
  return EventSource{EventSource::State::OtherFile, toUtf8(*file)};
}

base::Result<Registration> registerEventSource(const std::string& messageFile) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, toWide(kEventSourceKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &created, &disposition);
  // Refused access is an expected outcome with its own answer, not an error, so the caller can
  // tell it from a registry failure.
  if (rc == ERROR_ACCESS_DENIED) return Registration::NoRights;
  if (rc != ERROR_SUCCESS) return base::fail("RegCreateKeyEx HKLM\\%s: %s", kEventSourceKey, codeText(rc));
  KeyPtr key(created);
  // The call opens a key that already exists instead of failing, and only the disposition tells
  // the two apart. Returning before the first RegSetValueExW is what leaves someone else's
  // registration untouched.
  if (disposition == REG_OPENED_EXISTING_KEY) return Registration::Existing;
  std::wstring file = toWide(messageFile);
  // The length is in bytes and includes the terminating zero: a path of 8 characters is stored as
  // 18 bytes.
  rc = RegSetValueExW(key.get(), kMessageFileValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                      static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return base::fail("RegSetValueEx EventMessageFile: %s", codeText(rc));
  rc = RegSetValueExW(key.get(), kTypesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                      sizeof kTypesSupported);
  if (rc != ERROR_SUCCESS) return base::fail("RegSetValueEx TypesSupported: %s", codeText(rc));
  return Registration::Done;
}

base::Status writeSystemEvent(const SystemEvent& event) {
  HANDLE source = RegisterEventSourceW(nullptr, kSourceName);
  if (source == nullptr) return base::fail("RegisterEventSource: %s", codeText(GetLastError()));
  std::wstring text = toWide(event.text);
  LPCWSTR strings[] = {text.c_str()};
  WORD type = event.kind == EventKind::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  // The event carries category 0, no user SID, one insertion string and no binary data.
  BOOL written = ReportEventW(source, type, 0, event.id, nullptr, 1, 0, strings, nullptr);
  // Read before DeregisterEventSource, which may overwrite the last error; the code is used only
  // if the write failed.
  DWORD code = GetLastError();
  DeregisterEventSource(source);
  if (!written) return base::fail("ReportEvent: %s", codeText(code));
  return {};
}

std::string programPath() {
  // A path cut to the buffer's size comes back filling it; the longest path
  // Windows has is 32767 characters.
  for (std::size_t size = MAX_PATH; size <= 32768; size *= 2) {
    // The buffer starts at MAX_PATH (260) and doubles. A path of 300 characters fills the first
    // one, so the call returns 260 and the loop goes on; with 520 it returns 300, which is below
    // the size and therefore complete.
    std::vector<wchar_t> path(size);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(size));
    if (length == 0) return {};
    if (length < size) return toUtf8(std::wstring_view(path.data(), length));
  }
  return {};
}

}  // namespace platform
