// What a preview session has to say: the last lines shown in the panel, the
// GL contract violations (each once, with its count) and the failed calls,
// which make the exit status 1.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qhost {

class PreviewLog {
public:
    // Printed on standard output and kept among the panel's last lines.
    void Say(const std::string& line);
    void Failure(const std::string& line) { failures_.push_back(line); }
    // True the first time a violation is seen; later ones are counted.
    bool Violation(const std::string& line);

    const std::vector<std::string>& Lines() const { return lines_; }
    const std::vector<std::string>& Violations() const { return violationOrder_; }
    int Count(const std::string& violation) const;

    // The summary after `frames` frames; returns the exit status.
    int PrintSummary(int frames) const;

private:
    std::vector<std::string> lines_;
    std::vector<std::string> violationOrder_;
    std::map<std::string, int> violationCounts_;
    std::vector<std::string> failures_;
};

} // namespace qhost
