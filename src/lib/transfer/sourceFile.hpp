#pragma once
// A local file opened to be sent, as it was when it was opened. The newest
// file of a backup folder may be one a backup job is still writing: the
// upload sends exactly the size noted at the opening, and looks at the file
// again before it lets the server complete the upload, so that a file that
// changed meanwhile never replaces the earlier copy on the server.
//
//   auto source = transfer::OpenSourceFile(path);   // before any request
//   ... send source->opened.size bytes read from source->file ...
//   if (auto same = transfer::CheckUnchanged(*source); !same) { abort the upload }
//   ... let the server complete it ...

#include <string>

#include "base/error.hpp"
#include "platform/inputFile.hpp"

namespace transfer {

struct SourceFile {
  std::string path;
  platform::InputFile file;
  platform::FileState opened;  // size and time of the last write at the opening
};

// Opens path for reading and notes its state. On Windows a file that
// another program holds open for writing fails here.
base::Result<SourceFile> OpenSourceFile(const std::string& path);

// No error while the file's size and time of the last write are those noted
// at the opening; otherwise an error that names the file and what changed.
base::Status CheckUnchanged(const SourceFile& source);

}  // namespace transfer
