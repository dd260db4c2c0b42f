#pragma once
// Small text helpers: trimming, case, blank tests and path conversion.
// Plain functions of the text alone, the same on every system.

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// Every forward slash becomes the system's separator (a backslash on
// Windows); elsewhere the path is returned unchanged.
std::string ReplacePathSeparator(const std::string& path);

// The path of name inside folder, joined by the system's separator. None is
// added after a folder that ends in one, so a root stays a root ("\\" gives
// "\\name", never the network path "\\\\name"; "E:\\" gives "E:\\name"; "/" gives
// "/name"), nor after a bare drive ("E:" gives "E:name", in that drive's
// current folder). An empty folder stands for the root: the separator and
// the name.
std::string JoinPath(const std::string& folder, const std::string& name);

// Removes white space at both ends: ASCII blanks, tabs, line ends and the
// other Unicode white-space characters.
std::string TrimSpace(std::string_view text);

// Every occurrence of from in text replaced by to, left to right; an empty
// from changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// True when the text is empty or only white space (as TrimSpace sees it).
bool IsBlank(std::string_view text);

// Upper case of the ASCII letters; other bytes unchanged.
std::string ToUpperAscii(std::string_view text);

// UTF-8 text <-> filesystem path, the same on every system.
std::filesystem::path toPath(const std::string& utf8);
std::string pathText(const std::filesystem::path& path);

}  // namespace base
