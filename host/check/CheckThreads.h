// Hosts that render a preview and an output, or several layers, drive
// instances from more than one thread, each thread with a GL context of its
// own. These runs drive one loaded plug-in that way: two threads, two
// contexts, an instance in each, with parameters changing at random.
#pragma once

#include "host/check/Check.h"
#include "host/core/HostPlatform.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qhost {

class Plugin;

struct ThreadRunOptions {
    // A wide strip: the effect's field grid is 480 texels wide and as high as
    // the picture's aspect makes it (at least 16), so this keeps thousands of
    // frames cheap while every pass still runs.
    int width = 256, height = 16;
    int frames = 120;
    // Every this many frames all parameters take new random values, mostly
    // with debris on; render scales come with the random values.
    int framesPerChange = 25;
    // One seed per lane: a lane renders the same frames whenever it runs.
    uint32_t seeds[2] = {0x51u, 0xEC40u};
    // Parameters held at these values (by name) whatever the random ones are.
    std::vector<std::pair<std::string, float>> held;
};

// What one lane (thread, context, instance) saw.
struct ThreadLaneResult {
    // A hash of each frame's output, read back as 32-bit floats.
    std::vector<uint64_t> frameHashes;
    // GL errors and state changes around any call, failed calls, invalid
    // pixels and GL objects left after the instance's release.
    std::vector<std::string> problems;
};

// One lane on the calling thread, in a context of its own that it makes and
// destroys. The plug-in must be loaded and initialised.
ThreadLaneResult RunThreadLane(Plugin& plugin, const ThreadRunOptions& options, int lane);

// Both lanes at the same time, each on a thread of its own.
std::vector<ThreadLaneResult> RunThreadLanesTogether(Plugin& plugin, const ThreadRunOptions& options);

// An instance released by the host while another instance's context is
// current: no GL error or state change in either context, the other
// instance unharmed, and each context back to its GL objects from before once
// it has released its own instances. Empty when all holds.
std::vector<std::string> WrongContextReleaseProblems(Plugin& plugin);

// `qivi-host check`: lanes alone and together must give the same frames,
// with no problem in either. Hosts that render from one thread never meet
// this; the wrong-context release stays out of it, as many plug-ins release
// wherever the host calls them.
CheckResult ThreadsCheck(const CheckOptions& options, const platform::SayLine& say);

} // namespace qhost
