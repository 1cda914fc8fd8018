// The candidate "QivFX" folders for the user's files ("perf_on", "perf.log"),
// most preferred first. The documents folder can live in several places, so
// the list keeps every candidate and each user of it picks one.
#pragma once

#include <string>
#include <vector>

namespace diag {

// The process-wide list, built on first use and kept once it is not empty.
// Every entry ends with the path separator. Nothing is de-duplicated, tested
// or created. Safe to call from several threads.
const std::vector<std::string>& UserFolderList();

// The list from a documents folder (may be empty) and the current values of
// the platform's profile variables; what UserFolderList keeps.
std::vector<std::string> BuildUserFolderList(const std::string& documents);

// For tests: replaces the list (null restores the process's own).
void OverrideUserFolderList(const std::vector<std::string>* folders);

}  // namespace diag
