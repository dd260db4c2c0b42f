#pragma once
// Whether a program can be trusted with this program's rights: the 1C and
// web-server programs are run from the folder of a running process, and
// whoever can change the program, its folder or a folder above it could have
// put there what gets run, and be handed the passwords.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

// Where on the way from a program up to the root of its drive.
enum class PlaceKind {
  Program,      // the program file itself
  Folder,       // the folder it lies in
  FolderAbove,  // a folder further up
};

// A file or folder that others than the system and its administrators hold.
struct UntrustedPlace {
  std::string path;
  PlaceKind kind = PlaceKind::Program;
  // The accounts an access-list entry lets change it (for a folder above:
  // rename or replace what it holds), as the system's name followed by the
  // SID in brackets ("Users (S-1-5-32-545)"; the SID alone when it has no
  // name); the SIDs alone, in the same order, for commands that fix it.
  std::vector<std::string> writers;
  std::vector<std::string> writerSids;
  // Its owner when that is not SYSTEM, Administrators or TrustedInstaller,
  // named the same way; empty otherwise.
  std::string owner;
  // It has no access list: everyone may do everything.
  bool noAccessList = false;
};

// The first place, from the program file through its folder and each folder
// above to the drive's root, that someone other than SYSTEM, Administrators
// and TrustedInstaller owns or may change; nothing when there is none. An
// error naming the path when an owner or access list cannot be read. Outside
// Windows the platform's programs never run, so the answer is nothing at
// once.
base::Result<std::optional<UntrustedPlace>> untrustedPlace(const std::string& program);

}  // namespace platform
