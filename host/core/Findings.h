// Lines a command found (violations, failed calls, frames it could not
// compare), printed under a heading.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// Nothing when `lines` is empty; a line repeated every frame is printed
// once with its count.
void PrintFindings(const std::vector<std::string>& lines, const char* heading);

} // namespace qhost
