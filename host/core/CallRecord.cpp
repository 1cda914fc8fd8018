/*
 * Turns calls into the plug-in into tagged text lines in a child process, and reads those lines
 * back in the parent. RecordCalls installs one CallRecorder as the call watcher and replaces any
 * earlier one. The recorder's Before and After wrap each call in an "@call" line and an "@back"
 * line, and SayStep adds "@step" lines between them. NextCallIsProbe sets a flag that only the
 * next Before reads. LastCall replays the lines in order, so an "@call" with no "@back" after it
 * is the call in flight, and the last "@step" names what the child was doing.
 */
#include "host/core/CallRecord.h"

#include "host/core/Plugin.h"

#include <map>

namespace qhost {

namespace {

// The writers here and LastCall share these three prefixes; LastCall matches the first two at the
// start of a line. kBackTag has no trailing space because its line is compared whole.
constexpr const char* kStepTag = "@step ";
constexpr const char* kCallTag = "@call ";
constexpr const char* kBackTag = "@back";

// Function codes that act on an instance; for these a null handle is named in the description, and
// for the others it is left out.
bool TakesInstance(FFUInt32 code)
{
    switch (code) {
    case FF_PROCESS_OPENGL:
    case FF_DEINSTANTIATE_GL:
    case FF_SET_PARAMETER:
    case FF_GET_PARAMETER:
    case FF_SET_TIME:
    case FF_SET_BEATINFO:
    case FF_RESIZE: return true;
    default: return false;
    }
}

// Writes a line before every call into the plug-in and one after it, so the
// parent knows the call in flight when the child dies. Instances are numbered
// in the order they were made; frames count each instance's FF_PROCESS_OPENGL.
class CallRecorder : public CallWatcher {
public:
    explicit CallRecorder(const platform::SayLine& say) : say_(say) {}

    // Only the next Before reads this flag, and it clears it, so one mark covers exactly one call.
    void MarkNextProbe() { nextIsProbe_ = true; }

    void Before(FFUInt32 code, FFMixed in, FFInstanceID inst) override
    {
        // The flag is taken and reset before anything else, so a mark never carries over to a
        // later call.
        const bool probe = nextIsProbe_;
        nextIsProbe_ = false;
        // The count rises before the line is written, so an instance's first FF_PROCESS_OPENGL
        // reads "at frame 1". Handles that never appeared in a successful FF_INSTANTIATE_GL are
        // not counted.
        if (code == FF_PROCESS_OPENGL) {
            const auto known = instances_.find(inst);
            if (known != instances_.end())
                ++known->second.frames;
        }
        say_(std::string(kCallTag) + (probe ? "probe " : "valid ") + Describe(code, in, inst, probe));
    }

    void After(FFUInt32 code, FFInstanceID inst, FFMixed result) override
    {
        // Only a successful FF_INSTANTIATE_GL gets a number, and made_ rises first, so instances
        // are numbered 1, 2, 3 and so on. A handle the plug-in hands out again is overwritten and
        // numbered as a new instance.
        if (code == FF_INSTANTIATE_GL && !IsFailPointer(result.PointerValue))
            instances_[result.PointerValue] = Made{++made_, 0, true};
        else if (code == FF_DEINSTANTIATE_GL && LowBits(result) == FF_SUCCESS) {
            const auto known = instances_.find(inst);
            if (known != instances_.end())
                known->second.alive = false;
        }
        // The "@back" line follows every call, whether it succeeded or failed, after the
        // bookkeeping above.
        say_(kBackTag);
    }

private:
    struct Made {
        int number = 0;
        int frames = 0;
        bool alive = true;
    };

    std::string Describe(FFUInt32 code, FFMixed in, FFInstanceID inst, bool probe) const
    {
        std::string text = FunctionCodeName(code);
        // A probe's structure may be the point of the probe: it is not read.
        if (!probe && code == FF_SET_PARAMETER && in.PointerValue)
            text += " of parameter " +
                    std::to_string(static_cast<const SetParameterStruct*>(in.PointerValue)->ParameterNumber);
        if (!probe && code == FF_GET_PARAMETER)
            text += " of parameter " + std::to_string(in.UIntValue);
        // The number is predicted as made_ + 1 because After assigns it only once the call has
        // returned.
        if (code == FF_INSTANTIATE_GL)
            return text + " making instance " + std::to_string(made_ + 1);
        if (!inst)
            return TakesInstance(code) ? text + " with no instance" : text;
        const auto known = instances_.find(inst);
        // A non-null handle that is missing from the map was never returned by a successful
        // FF_INSTANTIATE_GL while this recorder was active.
        if (known == instances_.end())
            return text + " on an instance the host never made";
        const Made& m = known->second;
        text += " on instance " + std::to_string(m.number);
        if (!m.alive)
            return text + " after its FF_DEINSTANTIATE_GL(19)";
        if (code == FF_PROCESS_OPENGL)
            return text + " at frame " + std::to_string(m.frames);
        // Other calls are placed relative to frames. For example, after three processed frames a
        // parameter call ends with " after frame 3".
        return text + (m.frames == 0 ? " before its first frame" : " after frame " + std::to_string(m.frames));
    }

    platform::SayLine say_;
    std::map<FFInstanceID, Made> instances_;
    int made_ = 0;
    bool nextIsProbe_ = false;
};

// The one active recorder. RecordCalls creates it and StopRecordingCalls deletes it; nothing else
// does either.
CallRecorder* g_recorder = nullptr;

} // namespace

void SayStep(const platform::SayLine& say, const std::string& step)
{
    say(kStepTag + step);
}

void NextCallIsProbe()
{
    if (g_recorder)
        g_recorder->MarkNextProbe();
}

void RecordCalls(const platform::SayLine& say)
{
    // Stopping first frees any earlier recorder, so there is only ever one watcher, and instance
    // numbering starts again at 1.
    StopRecordingCalls();
    g_recorder = new CallRecorder(say);
    SetCallWatcher(g_recorder);
}

void StopRecordingCalls()
{
    // Where checks run inline (Windows) the next check's lines go elsewhere.
    SetCallWatcher(nullptr);
    // The watcher is detached before the recorder is deleted.
    delete g_recorder;
    g_recorder = nullptr;
}

CallInFlight LastCall(const std::vector<std::string>& said)
{
    CallInFlight last;
    for (const std::string& line : said) {
        // rfind(tag, 0) == 0 is a prefix test.
        if (line.rfind(kCallTag, 0) == 0) {
            const std::string rest = line.substr(std::string(kCallTag).size());
            last.probe = rest.rfind("probe ", 0) == 0;
            // probed stays true once any probe line has appeared, even if later calls returned
            // normally.
            last.probed = last.probed || last.probe;
            // This skips the "probe " or "valid " word, so "valid X on instance 1" becomes "X on
            // instance 1".
            last.call = rest.substr(rest.find(' ') + 1);
            last.inCall = true;
        } else if (line == kBackTag) {
            last.inCall = false;
        } else if (line.rfind(kStepTag, 0) == 0) {
            last.step = line.substr(std::string(kStepTag).size());
        }
    }
    return last;
}

} // namespace qhost
