// Test helper: loads each DLL named on its command line by its bare name
// (LoadLibraryW("crypt32.dll")), as a program does that leaves the DLL search
// as it is: the exe's folder first. The import table of an exe is resolved
// along the same search path, so this stands for a program that imports the
// DLL directly, and shows that a planted DLL is found where it lies.
//
//   load_by_name_win DLL...
//
// Prints one line per DLL, "<name> loaded" or "<name> not loaded: error N",
// and exits 0.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    HMODULE module = LoadLibraryW(argv[i]);
    if (module != nullptr) {
      std::printf("%ls loaded\n", argv[i]);
      FreeLibrary(module);
    } else {
      std::printf("%ls not loaded: error %lu\n", argv[i], GetLastError());
    }
  }
  return 0;
}
