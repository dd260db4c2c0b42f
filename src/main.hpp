#pragma once
// What the entry module shows of itself besides appMain (platform/entry.hpp):
// the command paths its dispatch table has handlers for, so that a test can
// hold them against the command tree.

#include <string>
#include <vector>

// The command paths ("nextcloud upload", "publication", …) that have a
// handler, in the dispatch table's order.
std::vector<std::string> handledCommandPaths();
