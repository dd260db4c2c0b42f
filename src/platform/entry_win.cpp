#include <windows.h>

#include <delayimp.h>

#include "platform/entry.hpp"
#include "platform/text_win.hpp"

// tavrel runs as SYSTEM from a folder where ordinary users may create files.
// Every system DLL it imports directly is on the KnownDLLs list (the loader
// maps those from System32 only); the others (cmake/windows-dlls.txt) are
// delay-loaded, and both places below keep them, and whatever they load in
// turn, to System32, so a DLL dropped beside the exe or in the current folder
// is never loaded.

namespace {

// Narrows the process's DLL search to System32 before anything can load a
// DLL: a constructor of the first user priority runs before every other
// static initialiser of the program, and so before any of them could call
// into a delay-loaded DLL. It also covers the DLLs that system DLLs load by
// name themselves (security packages, certificate store providers).
__attribute__((constructor(101))) void searchSystemFolderOnly() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Loads each delay-loaded DLL from System32 explicitly, whatever the
// process's search setting is at that moment.
FARPROC WINAPI loadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// The CRT's delay-load helper calls this hook before it loads a DLL; when
// the hook answers with no module, the helper's own LoadLibrary runs, which
// the search setting above also keeps to System32.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;
}

// The wide command line, so Cyrillic folder names arrive intact whatever the
// system's ANSI code page is.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(platform::toUtf8(argv[i]));
  return appMain(args);
}
