#pragma once
// Running external programs and finding running ones. The 1C commands do
// their work through the platform's programs; this is the one way they start
// them, collect what they printed and show the command line without secrets.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace processes {

// What a run of a program left behind: everything it printed on standard
// output and standard error, in arrival order, and whether it succeeded.
// The output is kept also when the run failed.
struct ProgramRun {
  std::string output;
  base::Status status;
};

// Runs execPath (blanks trimmed; a bare name is looked up on the search path)
// with args as separate arguments and waits for it, two hours at most.
// Writes the information line "Запуск программы <path>" under logPrefix and
// echoes the command line on standard output, the arguments that carry a
// secret masked: those that begin with one of secretKeys (MaskArgument).
// What the program printed is kept as the bytes it wrote, no code page
// converted. The status
// is an error when the program could not be started, ended with a code other
// than 0, or had not ended within the limit: it is then ended together with
// the programs it started (platform::runProgram), and the error names it and
// the limit. Writes no error line itself.
ProgramRun RunProgram(const std::string& execPath, const std::vector<std::string>& args, const std::string& logPrefix,
                      const std::vector<std::string>& secretKeys = {});

// The executable path of the running process called processName (such as
// "rmngr.exe", letter case ignored); nothing when none runs
// (ProcessNotRunning says so). An error when the look-up itself fails, and
// when the process cannot be trusted: processes of that name run from
// different folders (the error names them), or someone other than SYSTEM,
// Administrators and TrustedInstaller owns or may change the executable,
// its folder or a folder above it up to the drive's root (the error names
// the place, the accounts and the icacls commands that fix it). The error is
// the run's error line as it stands. Outside Windows: an empty path, without
// looking.
base::Result<std::optional<std::string>> ProcessPath(const std::string& processName);

// "процесс <name> не запущен": what the callers of ProcessPath say, framed
// their own way, when it found nothing.
base::Error ProcessNotRunning(const std::string& processName);

// The same trust demanded of a program about to be run from beside a
// running process (rac.exe beside ras.exe): an error, as the run's error line
// says it, when someone other than SYSTEM, Administrators and TrustedInstaller
// owns or may change the program, its folder or a folder above it, or when
// that cannot be read. Outside Windows: no error.
base::Status RequireTrustedProgram(const std::string& program);

// The argument as it may be shown: an argument that starts with one of the
// secret keys (the 1C programs take a password as "DBPwd=<password>;" or
// "--db-pwd=<password>") keeps the key and has the rest replaced by a fixed
// mask.
std::string MaskArgument(const std::string& arg, const std::vector<std::string>& secretKeys);

// The text with every occurrence of each non-empty secret replaced by the
// same fixed mask as in the command-line echo; longer secrets go first, so
// none is left half shown by a shorter one inside it. For what a program
// printed or wrote before it is logged: it may quote what it was given.
std::string MaskSecrets(std::string text, std::vector<std::string> secrets);

// The echoed command line: the program, then each argument (masked) after a
// single blank, unquoted.
std::string CommandLineEcho(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& secretKeys);

}  // namespace processes
