#pragma once
// Small text helpers: trimming, case, blank tests, path conversion and the
// passwords of addresses hidden. Plain functions of the text alone, the same
// on every system.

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

// What stands in place of a password that an address carries.
inline constexpr std::string_view kHiddenPassword = "********";

// The text with the password of every address in it hidden, the user name
// kept: "https://user:secret@host/path" becomes
// "https://user:********@host/path". An address counts from "://" on; its
// user part ends at the last "@" before the first "/", "?" or "#" (so a
// password may hold ":" and "@", raw or percent-encoded), and, as the address
// stands inside a longer text, before a blank, a control character, a double
// quote or an angle bracket too. Addresses without a password, and text
// without addresses (a mail address among them), stay as they are byte for
// byte.
std::string HideURLPasswords(std::string_view text);

// The same for a text that is one address as a person wrote it: the address
// may lack a scheme ("user:secret@host:9000"), and its user part ends only at
// the first "/", "?" or "#" (a raw blank in a password is hidden too).
std::string HideURLPassword(std::string_view address);

// UTF-8 text <-> filesystem path, the same on every system.
std::filesystem::path toPath(const std::string& utf8);
std::string pathText(const std::filesystem::path& path);

// The bytes in lower-case hexadecimal, two digits each.
std::string HexLower(std::string_view bytes);

}  // namespace base
