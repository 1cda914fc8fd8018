/*
 * Keeps one FFGL library and instance alive for the preview and replaces them when the file is
 * rebuilt or another file is dropped. Load does the first load. FileChanged polls the file's time
 * and size and reports a change only once it has held for two polls. Reload and SwitchTo go
 * through Replace, which loads the new copy beside the running one, carries values across by
 * parameter name, and only then Adopts the new copy. Edits land in values_; SendChanges pushes the
 * ones that differ bitwise from sent_, the record of what the instance holds. Violations are
 * gathered in carried_ across swaps until TakeViolations hands them out.
 */
#include "host/preview/PreviewPlugin.h"

#include "host/core/Errors.h"
#include "host/core/GLState.h"
#include "host/core/Runner.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace qhost {

namespace fs = std::filesystem;

namespace {

bool SameBits(float a, float b)
{
    // Comparing bits means -0 and 0 differ and NaN equals itself, so a switch between 0 and -0 is
    // still sent.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Enough digits that the value read back is the same float.
std::string ExactText(float v)
{
    char text[32];
    // Nine significant digits are enough to round-trip any float: 0.1f is written as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

std::map<int, float> DefaultsOf(Plugin& plugin)
{
    std::map<int, float> values;
    for (const ParamInfo& p : plugin.Params()) {
        // Text parameters get no entry, so values_ and sent_ hold numeric parameters only.
        if (!IsTextParamType(p.type))
            values[p.index] = p.defaultValue;
    }
    return values;
}

} // namespace

PreviewPlugin::PreviewPlugin(const std::string& path) : path_(path) {}

PreviewPlugin::~PreviewPlugin()
{
    Close();
}

PreviewPlugin::FileStamp PreviewPlugin::Stamp() const
{
    FileStamp stamp;
    std::error_code ec;
    const auto time = fs::last_write_time(fs::u8path(path_), ec);
    // A missing or unreadable file gives a stamp with exists false and zero time and size.
    if (ec)
        return stamp;
    const uintmax_t size = fs::file_size(fs::u8path(path_), ec);
    if (ec)
        return stamp;
    // The raw clock count is only ever compared for equality.
    stamp.time = int64_t(time.time_since_epoch().count());
    stamp.size = size;
    stamp.exists = true;
    return stamp;
}

bool PreviewPlugin::LoadCopy(FFGLViewportStruct viewport, Loaded& out, std::string* error)
{
    // From a checked private copy under a name of its own each time the file
    // changes: a truncated file (a build in progress) is refused before the
    // loader maps it, and the build may overwrite the original meanwhile.
    out.plugin = Plugin::Load(path_, error);
    if (!out.plugin)
        return false;
    out.description = out.plugin->Describe();
    if (!out.description.ok || out.description.apiMajor < 2)
        return Fail(error, "not an FFGL 2.x plug-in: " + path_);
    if (!out.plugin->Initialise())
        return Fail(error, "FF_INITIALISE_V2(34) failed: " + path_);
    // Described again after Initialise, and this second description is the one kept.
    out.description = out.plugin->Describe();
    out.instance = std::make_unique<Instance>(*out.plugin, viewport);
    if (!out.instance->Ok()) {
        // The failed instance is not instance_, so all of its violations are kept.
        KeepViolationsOf(*out.instance);
        out.instance.reset();
        out.plugin->Deinitialise();
        return Fail(error, "FF_INSTANTIATE_GL(18) failed: " + path_);
    }
    return true;
}

bool PreviewPlugin::Load(FFGLViewportStruct viewport, std::string* error)
{
    // Both stamps are set first, so a failed first load is not retried until the file changes
    // again.
    loadedStamp_ = pendingStamp_ = Stamp();
    Loaded loaded;
    if (!LoadCopy(viewport, loaded, error))
        return false;
    plugin_ = std::move(loaded.plugin);
    instance_ = std::move(loaded.instance);
    description_ = loaded.description;
    // Both maps start at the defaults, so nothing is sent until a value moves away from them.
    values_ = sent_ = DefaultsOf(*plugin_);
    return true;
}

bool PreviewPlugin::FileChanged(double now, double interval)
{
    // lastPoll_ starts at -1e9, so the first call always looks at the file.
    if (now - lastPoll_ < interval)
        return false;
    lastPoll_ = now;
    const FileStamp stamp = Stamp();
    if (!stamp.exists || stamp == loadedStamp_)
        return false;
    // While a build writes A and then B, the first poll sees A differ from pending and returns
    // false; a second poll that still sees A returns true, and one that sees B stores B and waits
    // again.
    const bool settled = stamp == pendingStamp_;
    pendingStamp_ = stamp;
    return settled;
}

bool PreviewPlugin::Reload(std::string* message)
{
    // Tried once per version of the file, whatever the outcome.
    loadedStamp_ = pendingStamp_;
    if (!Replace(path_, message))
        return false;
    *message = "reloaded " + *message;
    return true;
}

bool PreviewPlugin::SwitchTo(const std::string& path, std::string* message)
{
    const std::string previous = path_;
    // path_ is set before Stamp and Replace because both Stamp and LoadCopy read path_; it is
    // restored on failure.
    path_ = path;
    const FileStamp stamp = Stamp();
    if (!Replace(path, message)) {
        path_ = previous;
        return false;
    }
    // The stamp was taken before the load, so a write during the load still shows as a change
    // later.
    loadedStamp_ = pendingStamp_ = stamp;
    *message = "loaded " + *message;
    return true;
}

// Restores by name: a rebuilt plug-in may have added, dropped or reordered
// parameters. Says what the new instance holds, so that a lost value shows.
bool PreviewPlugin::Replace(const std::string& path, std::string* message)
{
    Loaded next;
    std::string why;
    // The new instance gets the same viewport as the running one.
    if (!LoadCopy(instance_->Viewport(), next, &why)) {
        next.plugin.reset();
        *message = "reload failed, the previous plug-in keeps running: " + why;
        return false;
    }
    std::map<int, float> kept;
    std::vector<std::string> dropped;
    // Values are keyed by the new index of each old parameter's name; a name that is gone, or that
    // is now text, is reported as dropped.
    for (const ParamInfo& p : plugin_->Params()) {
        if (IsTextParamType(p.type))
            continue;
        const int index = next.plugin->FindParam(p.name);
        if (index < 0 || IsTextParamType(next.plugin->Params()[size_t(index)].type)) {
            dropped.push_back(p.name);
            continue;
        }
        kept[index] = values_[p.index];
    }
    // After Adopt, sent_ holds the new defaults. values_ starts from them, and Change keeps each
    // carried value within the new range: old Speed=0.8 becomes index 3's 0.5 if the new range
    // ends there. Only values that differ from the defaults are then sent.
    Adopt(next);
    values_ = sent_;
    for (const auto& [index, value] : kept)
        Change(index, value);
    std::vector<std::string> failures;
    SendChanges(failures);

    std::ostringstream text;
    text << path << ": " << description_.name << " (" << description_.id << "), parameters";
    for (const ParamInfo& p : plugin_->Params()) {
        if (!IsTextParamType(p.type))
            text << " " << p.name << "=" << ExactText(instance_->GetParam(p.index));
    }
    for (const std::string& name : dropped)
        text << "; " << name << " is gone";
    for (const std::string& f : failures)
        text << "; " << f;
    *message = text.str();
    return true;
}

// The running instance goes, `next` takes its place.
void PreviewPlugin::Adopt(Loaded& next)
{
    // Violations are gathered before and after Deinstantiate, so the ones it raises are kept too;
    // violationsSeen_ advances each time, so none is taken twice.
    KeepViolationsOf(*instance_);
    instance_->Deinstantiate();
    KeepViolationsOf(*instance_);
    instance_.reset();
    plugin_->Deinitialise();
    plugin_ = std::move(next.plugin);
    instance_ = std::move(next.instance);
    description_ = next.description;
    // The new instance's violations are counted from its first one.
    violationsSeen_ = 0;
    sent_ = DefaultsOf(*plugin_);
}

void PreviewPlugin::Close()
{
    // Without an instance there is nothing to close, which makes repeated calls harmless.
    if (!instance_)
        return;
    instance_->Deinstantiate();
    KeepViolationsOf(*instance_);
    instance_.reset();
    plugin_->Deinitialise();
    plugin_.reset();
}

float PreviewPlugin::Value(int index) const
{
    const auto it = values_.find(index);
    // An unknown index, or a text parameter, reads as 0.
    return it == values_.end() ? 0.0f : it->second;
}

float PreviewPlugin::Change(int index, float value)
{
    auto it = values_.find(index);
    // An index with no entry is returned as given, and nothing is queued.
    if (it == values_.end())
        return value;
    const ParamInfo& p = plugin_->Params()[size_t(index)];
    // Params() is indexed by the parameter's index here, so index and position must match.
    it->second = KeptInRange(p, NearestAllowed(p, value));
    return it->second;
}

bool PreviewPlugin::ChangeByText(const std::string& name, const std::string& value, std::string* error,
                                 std::string* warning)
{
    const int index = plugin_->FindParam(name);
    if (index < 0)
        return Fail(error, "unknown parameter: " + name);
    const ParamInfo& p = plugin_->Params()[size_t(index)];
    float v = 0.0f;
    if (IsTextParamType(p.type) || !ParseParamValue(p, value, &v))
        return Fail(error, BadValueMessage(p, value));
    // The warning appears only when the range, not the snapping to an allowed value, changed the
    // number.
    if (Change(index, v) != NearestAllowed(p, v) && warning)
        *warning = "warning: " + p.name + " is kept within its range " + RangeText(p);
    return true;
}

bool PreviewPlugin::ChangeByWords(const std::string& words, std::string* error, std::string* warning)
{
    std::string firstError;
    // The longest name first, so that "Drift X 0.25" is not "Drift".
    for (size_t space = words.find_last_of(' '); space != std::string::npos && space > 0;
         space = words.find_last_of(' ', space - 1)) {
        const std::string name = words.substr(0, space), value = words.substr(space + 1);
        // Splits whose name fits no parameter, or whose value is empty because of a trailing
        // space, are skipped.
        if (plugin_->FindParam(name) < 0 || value.empty())
            continue;
        std::string why;
        if (ChangeByText(name, value, &why, warning))
            return true;
        // The error kept is the one for the longest name that matched.
        if (firstError.empty())
            firstError = why;
    }
    if (!firstError.empty())
        return Fail(error, firstError);
    // When no split names a parameter, the error quotes the first word.
    return Fail(error, "unknown parameter: " + words.substr(0, words.find(' ')));
}

void PreviewPlugin::ResetAll()
{
    // Text parameters have no entry in values_, so Change leaves them alone.
    for (const ParamInfo& p : plugin_->Params())
        Change(p.index, p.defaultValue);
}

bool PreviewPlugin::HasChanges() const
{
    for (const auto& [index, value] : values_) {
        const auto it = sent_.find(index);
        // An index missing from sent_ counts as a change.
        if (it == sent_.end() || !SameBits(it->second, value))
            return true;
    }
    return false;
}

void PreviewPlugin::SendChanges(std::vector<std::string>& failures)
{
    for (const auto& [index, value] : values_) {
        auto it = sent_.find(index);
        if (it != sent_.end() && SameBits(it->second, value))
            continue;
        if (instance_->SetParam(index, value) != FF_SUCCESS)
            failures.push_back("FF_SET_PARAMETER(8) for parameter " + std::to_string(index) + " returned FF_FAIL");
        // sent_ is updated even when the call fails, so a failing value is reported once and not
        // sent again every frame.
        sent_[index] = value;
    }
}

void PreviewPlugin::KeepViolationsOf(Instance& instance)
{
    const auto& all = instance.Violations();
    // For the running instance only violations since the last call are copied (5 with 3 seen
    // copies 2 and sets seen to 5); for any other instance, all of them.
    const size_t from = &instance == instance_.get() ? violationsSeen_ : 0;
    // The min keeps the start within the list if it is shorter than the count already seen.
    carried_.insert(carried_.end(), all.begin() + long(std::min(from, all.size())), all.end());
    if (&instance == instance_.get())
        violationsSeen_ = all.size();
}

std::vector<std::string> PreviewPlugin::TakeViolations()
{
    if (instance_)
        KeepViolationsOf(*instance_);
    std::vector<std::string> lines;
    // The swap leaves carried_ empty for the next round.
    lines.swap(carried_);
    return lines;
}

std::string PreviewPlugin::LookText() const
{
    std::string text = "# a look from qivi-host preview of " + description_.name + "; qivi-host render --params reads it\n";
    for (const ParamInfo& p : plugin_->Params()) {
        if (IsTextParamType(p.type))
            continue;
        // Values use the exact text, so render reads back the same floats.
        text += "set " + p.name + "=" + ExactText(Value(p.index)) + "\n";
    }
    return text;
}

} // namespace qhost
