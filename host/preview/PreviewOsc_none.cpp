// The preview without OSC: the Windows host is a static build, and liblo is
// not compiled into it. --osc is refused before a window opens.
#include "host/preview/PreviewOsc.h"

namespace qhost {

OscRemote::~OscRemote() = default;

bool OscRemote::Built(std::string* why)
{
    *why = "OSC remote control is not in this build of qivi-host (it has no liblo); "
           "the Linux qivi-host takes --osc";
    return false;
}

bool OscRemote::Open(int, std::string* error)
{
    return Built(error);
}

int OscRemote::Port() const
{
    return 0;
}

std::vector<OscCommand> OscRemote::Poll()
{
    return {};
}

void OscRemote::AnswerParams(const std::string&, const std::vector<ParamInfo>&, const std::function<float(int)>&) {}

} // namespace qhost
