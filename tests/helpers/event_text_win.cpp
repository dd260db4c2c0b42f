// Test helper: the text Event Viewer makes of an event of the source
// "tavrel", found the way it finds it: the source's registration names the
// message file (EventMessageFile, its variables expanded), which is opened
// as a resource file, and its message of the event's number is formatted
// with the event's own text as %1.
//
//   event_text_win ID TEXT
//
// Prints one JSON object and exits 0: {"file": the message file,
// "0419": the text in Russian, "0409": in English, "0": in the language the
// system picks}; a text that cannot be made is null, with the system's
// error code under "<language> error". Exits 1 when the source is not
// registered or its file cannot be opened.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "helperText.hpp"

namespace {

const wchar_t* const kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tavrel";

std::wstring messageFile() {
  wchar_t stored[4096] = {};
  DWORD size = sizeof stored - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, L"EventMessageFile",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, stored, &size) != ERROR_SUCCESS) {
    return {};
  }
  return stored;
}

// The message formatted with text as its one insert; a trailing line end,
// which the message table gives every message, is dropped.
std::string formatted(HMODULE file, DWORD id, DWORD language, const std::wstring& text, DWORD* error) {
  wchar_t* buffer = nullptr;
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, file,
                     id, language, reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(inserts));
  if (length == 0) {
    *error = GetLastError();
    return {};
  }
  std::wstring out(buffer, length);
  LocalFree(buffer);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  return helpers::utf8(out.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: event_text_win ID TEXT\n");
    return 2;
  }
  std::wstring stored = messageFile();
  if (stored.empty()) {
    std::fprintf(stderr, "the source tavrel is not registered\n");
    return 1;
  }
  wchar_t expanded[4096] = {};
  ExpandEnvironmentStringsW(stored.c_str(), expanded, 4095);
  HMODULE file = LoadLibraryExW(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %ls: error %lu\n", expanded, GetLastError());
    return 1;
  }
  DWORD id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  std::string json = "{\"file\": " + helpers::jsonString(helpers::utf8(expanded));
  for (DWORD language : {0x0419UL, 0x0409UL, 0UL}) {
    DWORD error = 0;
    std::string text = formatted(file, id, language, argv[2], &error);
    char name[8];
    std::snprintf(name, sizeof name, language ? "%04lx" : "%lu", language);
    json += ", \"" + std::string(name) + "\": " + (error ? "null" : helpers::jsonString(text));
    if (error) json += ", \"" + std::string(name) + " error\": " + std::to_string(error);
  }
  std::printf("%s}\n", json.c_str());
  FreeLibrary(file);
  return 0;
}
