// The preview's window system on Windows: the desktop of the process's
// window station.
#include "host/core/HostPlatform.h"

#include <windows.h>

namespace qhost {
namespace platform {

// A service's or a scheduled task's window station has no visible desktop:
// windows opened there exist but nobody sees them.
bool DisplayAvailable(std::string* why)
{
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
        !(flags.dwFlags & WSF_VISIBLE)) {
        *why = "this process runs without a visible desktop (a service or a background task)";
        return false;
    }
    return true;
}

// A desktop stays while its processes run; a closed session ends them the
// ordinary way (the window's close message), so there is nothing to watch.
void OnDisplayLost(void (*)()) {}

} // namespace platform
} // namespace qhost
