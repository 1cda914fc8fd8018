// Scripted preview sessions: a text file of commands that stand in for the
// person at the window, so that a session can be tested and a bug report can
// carry its reproduction. One command a line; blank lines and '#' comments
// are skipped:
//   wait N            let N frames of the window pass
//   wait reload       hold until the plug-in file has changed and been reloaded
//                     (or the reload failed)
//   wait osc N        hold until N OSC packets (good or not) have come in
//   set NAME VALUE    as if the panel's control had been moved (either may
//                     hold spaces: "set Material Leaf Paper")
//   key NAME          as if the key had been pressed
//   wipe F            put the A/B divider at F (0..1) of the picture's width,
//                     as dragging it does
//   drop FILE         as if FILE had been dropped onto the window
//   screenshot FILE   the whole window as a PNG
//   screenshot-output FILE  the fullscreen output window (key f) as a PNG
//   quit              close the window
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qhost {

struct ScriptCommand {
    enum class Kind { Wait, WaitReload, WaitOsc, Set, Key, Wipe, Drop, Screenshot, ScreenshotOutput, Quit };
    Kind kind = Kind::Wait;
    int frames = 0;           // Wait: frames; WaitOsc: packets
    double position = 0.0;    // Wipe
    std::string name;         // Set: parameter and value; Key: key name; Drop, Screenshot: file
    int line = 0;
};

// False with "FILE:LINE: why" in *error on the first line that is not a command.
bool ParseScript(const std::string& text, const std::string& fileName, std::vector<ScriptCommand>& out,
                 std::string* error);
bool ReadScript(const std::string& path, std::vector<ScriptCommand>& out, std::string* error);

// The wait a script is in: frames still to pass, the plug-in file to be
// reloaded, or OSC packets to come in. A wait for something that does not
// come gives up after a minute.
class ScriptWait {
public:
    static constexpr double kGiveUpSeconds = 60.0;

    // Starts the wait of a "wait" command at `now` (seconds).
    void Begin(const ScriptCommand& c, double now);
    void Reloaded() { reload_ = false; }
    // Whether the wait still holds at this pass of the window, with
    // `packets` OSC packets come so far and `pluginPath` the file a reload
    // waits for. A wait that gives up ends with the reason in *gaveUp
    // ("wait osc: 1 of 3 packets came within 60 s").
    bool Holds(int packets, double now, const std::string& pluginPath, std::string* gaveUp);

private:
    int framesLeft_ = 0;
    int packets_ = 0;
    bool reload_ = false;
    double start_ = 0.0;
};

// A script played against the window: its commands in order, each pass up
// to the first that lets the window go on, with the waits between them.
class ScriptRunner {
public:
    void Load(std::vector<ScriptCommand> commands) { commands_ = std::move(commands); }
    // Whether the wait the script is in still holds (see ScriptWait::Holds).
    bool Holds(int packets, double now, const std::string& pluginPath, std::string* gaveUp)
    {
        return wait_.Holds(packets, now, pluginPath, gaveUp);
    }
    void Reloaded() { wait_.Reloaded(); }
    // Runs the commands due, waits itself and the others through `perform`,
    // which returns false when the window goes on before the next command.
    void RunDue(double now, const std::function<bool(const ScriptCommand&)>& perform);

private:
    std::vector<ScriptCommand> commands_;
    size_t next_ = 0;
    ScriptWait wait_;
};

// The keys the preview answers to, by the names scripts use.
const std::vector<std::string>& PreviewKeyNames();

} // namespace qhost
