// Windows only: the path conversion behind the wide-character file functions.
#pragma once

#include <string>

namespace platform {

// A path in UTF-8 to UTF-16. Bytes that are not valid UTF-8 are read in the
// system's ANSI code page instead, because environment values come in that
// code page while the shell's documents folder comes in UTF-8. Empty when
// neither reading works.
std::wstring Utf8PathToWide(const std::string& path);

}  // namespace platform
