// The host's one way to report a failed step through an optional error text.
#pragma once

#include <string>

namespace qhost {

// Sets *error when the caller asked for it and returns false, so that a
// failing step reads `return Fail(error, "...");`.
inline bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace qhost
