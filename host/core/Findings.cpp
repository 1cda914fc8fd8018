/*
 * Prints each distinct finding once under the heading, in first-seen order, adding "(xN)" when it
 * occurred N > 1 times; a map counts repeats while a vector keeps the order.
 */
#include "host/core/Findings.h"

#include <cstdio>
#include <map>

namespace qhost {

void PrintFindings(const std::vector<std::string>& lines, const char* heading)
{
    if (lines.empty())
        return;
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (const std::string& line : lines) {
        if (counts[line]++ == 0)
            order.push_back(line);
    }
    std::printf("%s:\n", heading);
    for (const std::string& line : order) {
        if (counts[line] > 1)
            std::printf("  %s (x%d)\n", line.c_str(), counts[line]);
        else
            std::printf("  %s\n", line.c_str());
    }
}

} // namespace qhost
