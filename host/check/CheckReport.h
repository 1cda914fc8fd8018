// The results of `qivi-host check` for one or more plug-in files, and their
// forms for CI systems: JSON and JUnit XML.
#pragma once

#include "host/check/Check.h"

#include <string>
#include <vector>

namespace qhost {

struct PluginCheckReport {
    std::string path;
    PluginProbe probe;
    std::vector<CheckResult> results;

    int Count(CheckStatus status) const;
    // "PASS", "WARN", "FAIL", "not a plug-in" or "cannot load".
    std::string Verdict() const;
    // Whether it makes the exit status 1: a FAIL, a library that cannot be
    // loaded, and with `strict` a WARN. A file that is not a plug-in does not.
    bool Fails(bool strict) const;
};

bool WriteJsonReport(const std::string& path, const std::vector<PluginCheckReport>& reports, bool strict,
                     int exitStatus, std::string* error);
bool WriteJUnitReport(const std::string& path, const std::vector<PluginCheckReport>& reports, bool strict,
                      std::string* error);

} // namespace qhost
