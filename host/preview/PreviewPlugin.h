// The plug-in a preview shows: loaded from a checked private copy of its
// library (Plugin::Load), so that a build may overwrite the original while it
// runs; one instance at the output size; and the parameter values the panel
// holds. Parameter changes wait here until the next frame and then go out
// once each, as hosts send them. Needs the preview's GL context current for
// its whole life.
#pragma once

#include "host/core/Instance.h"
#include "host/core/Plugin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

class PreviewPlugin {
public:
    explicit PreviewPlugin(const std::string& path);
    ~PreviewPlugin();
    PreviewPlugin(const PreviewPlugin&) = delete;
    PreviewPlugin& operator=(const PreviewPlugin&) = delete;

    // The first load; false with one line in *error.
    bool Load(FFGLViewportStruct viewport, std::string* error);
    // True when the file on disk has changed since the last load attempt and
    // has stayed the same for one poll since (a build writes it in pieces).
    // Looks at the file at most every `interval` seconds of `now`.
    bool FileChanged(double now, double interval = 0.25);
    // Loads the changed file beside the running one and swaps them when the
    // new one instantiates; restores every parameter by name. Either way
    // *message says what happened. The running plug-in is untouched on failure.
    bool Reload(std::string* message);
    // As Reload, for another file (dropped on the window); on success the
    // preview follows that file from then on.
    bool SwitchTo(const std::string& path, std::string* message);
    // Deinstantiates and unloads; idempotent.
    void Close();

    Plugin& Lib() { return *plugin_; }
    Instance& Inst() { return *instance_; }
    const PluginDescription& Description() const { return description_; }
    const std::vector<ParamInfo>& Params() const { return plugin_->Params(); }

    float Value(int index) const;
    // Queued for the next SendChanges, kept to what the parameter can take
    // (its range, an option's values); returns the value kept.
    float Change(int index, float value);
    // False with *error when the name or value fits no parameter; a number
    // outside the range is kept within it with render's *warning.
    bool ChangeByText(const std::string& name, const std::string& value, std::string* error,
                      std::string* warning);
    // "Drift X 0.25", "Material Leaf Paper": a parameter's name (or display
    // name) and a value, either of which may hold spaces.
    bool ChangeByWords(const std::string& words, std::string* error, std::string* warning);
    void ResetAll();
    // Values changed since the last SendChanges.
    bool HasChanges() const;
    // FF_SET_PARAMETER for every value that differs from what the instance holds.
    void SendChanges(std::vector<std::string>& failures);
    // Contract violations since the last call, across reloads.
    std::vector<std::string> TakeViolations();
    // "set Name=V" lines that `render --params` reads back to the same values.
    std::string LookText() const;

private:
    struct FileStamp {
        int64_t time = 0;
        uintmax_t size = 0;
        bool exists = false;
        bool operator==(const FileStamp& o) const { return time == o.time && size == o.size && exists == o.exists; }
        bool operator!=(const FileStamp& o) const { return !(*this == o); }
    };
    struct Loaded {
        std::unique_ptr<Plugin> plugin;
        std::unique_ptr<Instance> instance;
        PluginDescription description;
    };

    FileStamp Stamp() const;
    bool LoadCopy(FFGLViewportStruct viewport, Loaded& out, std::string* error);
    bool Replace(const std::string& path, std::string* message);
    void Adopt(Loaded& next);
    void KeepViolationsOf(Instance& instance);

    std::string path_;
    FileStamp loadedStamp_, pendingStamp_;
    double lastPoll_ = -1e9;

    std::unique_ptr<Plugin> plugin_;
    std::unique_ptr<Instance> instance_;
    PluginDescription description_;
    std::map<int, float> values_, sent_;
    size_t violationsSeen_ = 0;
    std::vector<std::string> carried_; // from instances that are gone
};

} // namespace qhost
