// Renders the moving test scene through a plug-in the way real hosts drive
// it. Shared by the qivi-host command and by tests that compare pixels.
#pragma once

#include "host/Plugin.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qhost {

// From `frame` on, the output (and the input picture with it) has a new size,
// announced with FF_RESIZE (23), or with 19 then 18 when reinstantiate is set.
struct ResizeStep {
    int frame = 0;
    int width = 0, height = 0;
    bool reinstantiate = false;
};

// From `frame` on, parameter `name` has `value`.
struct ScheduledSet {
    int frame = 0;
    std::string name;
    float value = 0.0f;
};

struct RenderOptions {
    std::string pluginPath;
    int width = 640, height = 480;
    int hwWidth = 0, hwHeight = 0; // input texture allocation; 0 = same as picture
    int frames = 30;
    std::vector<std::pair<std::string, float>> sets; // by parameter name, from frame 0
    // Like sets, but the value is text: an option's element label or a number
    // (see ParseParamValue). Resolved against the loaded plug-in.
    std::vector<std::pair<std::string, std::string>> textSets;
    std::string outDir;                              // empty: keep pixels in the report
    bool setAllEveryFrame = false;                   // else 8 only for changed values
    double fps = 60;                                 // FF_SET_TIME = frameIndex / fps
    double bpm = 0;                                  // > 0: also FF_SET_BEATINFO each frame
    std::vector<ResizeStep> resizes;
    std::vector<ScheduledSet> scheduledSets;
    bool checkLeaks = true; // count GL objects around the instance's life
    // Render into a 32-bit float framebuffer instead of RGBA8: it keeps what
    // RGBA8 would clamp away (colour above 1, NaN), so the output check sees it.
    bool floatTarget = false;
};

struct RenderedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // premultiplied, bottom-up rows
};

struct RenderReport {
    PluginDescription description;
    std::string glVersion, glRenderer; // of the context the run used
    int framesRendered = 0;
    std::vector<std::string> violations; // GL state / error / leak / invalid output findings
    std::vector<std::string> failures;   // calls that returned FF_FAIL
    std::vector<RenderedFrame> frames;   // only when outDir is empty
    std::vector<std::string> writtenFiles;
    int leakedGLObjects = 0;
    bool Clean() const { return violations.empty() && failures.empty(); }
};

// False (with *error) when the run could not be set up: no GL, unloadable
// plug-in, unknown parameter, failed instantiation, unwritable output folder.
// Findings during the run go to the report instead. Leaves no GL context current.
bool RunRender(const RenderOptions& options, RenderReport& report, std::string* error);

// Parses a user value for a parameter: an option's element label ("50%")
// first, else a float. False if neither fits.
bool ParseParamValue(const ParamInfo& param, const std::string& text, float* value);

} // namespace qhost
