/*
 * Each line passed to Say is printed at once and kept in a short window for the panel, violations
 * are deduplicated but counted, and failures are listed in full for the summary.
 */
#include "host/preview/PreviewLog.h"

#include "host/core/Options.h"

#include <cstdio>

namespace qhost {

namespace {

constexpr size_t kShownLines = 6;

} // namespace

// Only the last six lines are kept: the seventh line pushes out the first.
void PreviewLog::Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    lines_.push_back(line);
    if (lines_.size() > kShownLines)
        lines_.erase(lines_.begin());
}

// Every call raises the count, but only the first call for a given line adds it to violationOrder_
// and returns true.
bool PreviewLog::Violation(const std::string& line)
{
    if (violationCounts_[line]++ > 0)
        return false;
    violationOrder_.push_back(line);
    return true;
}

int PreviewLog::Count(const std::string& violation) const
{
    const auto found = violationCounts_.find(violation);
    return found == violationCounts_.end() ? 0 : found->second;
}

int PreviewLog::PrintSummary(int frames) const
{
    std::printf("previewed %d frames: %zu violations, %zu failed calls\n", frames, violationOrder_.size(),
                failures_.size());
    for (const std::string& line : violationOrder_)
        std::printf("  violation: %s\n", line.c_str());
    for (const std::string& line : failures_)
        std::printf("  failed: %s\n", line.c_str());
    // The status is 0 only when there are no violations and no failures.
    return violationOrder_.empty() && failures_.empty() ? 0 : kExitFindings;
}

} // namespace qhost
