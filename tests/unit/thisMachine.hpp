#pragma once
// Facts about the machine the unit tests run on, read without the program's
// own helpers, so that a test can hold the program's answer against them.

#include <cctype>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_machine {

// The computer's DNS host name in upper case, as the program must give it.
inline std::string hostNameUpperCase() {
  std::string name;
#ifdef _WIN32
  char buffer[256] = {};
  DWORD size = sizeof buffer;
  if (GetComputerNameExA(ComputerNamePhysicalDnsHostname, buffer, &size)) name.assign(buffer, size);
#else
  std::getline(std::ifstream("/proc/sys/kernel/hostname"), name);
#endif
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace testing_machine
