// Paths as the host keeps them: UTF-8 strings, turned into std::filesystem
// paths here alone, so that on Windows every name reaches the wide-character
// file calls unchanged (a plain std::string would be read in the ANSI code
// page).
#pragma once

#include <filesystem>
#include <string>

namespace qhost {

inline std::filesystem::path FsPath(const std::string& utf8)
{
    return std::filesystem::u8path(utf8);
}

inline std::string Utf8(const std::filesystem::path& path)
{
    return path.u8string();
}

} // namespace qhost
