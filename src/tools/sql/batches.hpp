#pragma once
// Cutting a script into the batches that are sent one by one, as SQL Server's
// own tools do it.

#include <string>
#include <string_view>
#include <vector>

namespace sql {

// A line that holds only GO (any letter case, blanks and tabs around it
// allowed, a CR before the LF too) ends a batch and is dropped. Batches that
// hold only white space are left out. The bytes of each batch are those of
// the script, line ends included.
std::vector<std::string> splitBatches(std::string_view script);

}  // namespace sql
