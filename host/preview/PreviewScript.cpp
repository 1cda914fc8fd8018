/*
 * Turns script text into ScriptCommand values and plays them back. ParseScript trims each line,
 * skips blank and '#' lines, and passes the rest to ParseLine. ParseLine splits off the first word
 * and hands the line to one parser per command, and parsing stops at the first bad line.
 * ScriptRunner::RunDue walks the parsed list: it starts a ScriptWait for each wait and hands every
 * other command to the caller's perform callback. The caller polls Holds between passes.
 */
#include "host/preview/PreviewScript.h"

#include "host/core/Errors.h"
#include "host/core/Outputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qhost {

namespace {

std::string Trim(const std::string& text)
{
    // Only spaces, tabs and carriage returns count, so a file with Windows line ends still parses;
    // an all-blank line comes back empty.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ParseFrames(const std::string& text, int* frames)
{
    // Digits only, so signs and inner spaces are refused; at most nine digits keeps std::stoi
    // within int (999999999 fits). "0" is accepted.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *frames = std::stoi(text);
    return true;
}

bool ParsePosition(const std::string& text, double* position)
{
    char* end = nullptr;
    *position = std::strtod(text.c_str(), &end);
    // The empty check is needed because strtod leaves end on the terminator of an empty string;
    // trailing text fails the end test and NaN fails both range tests.
    return !text.empty() && *end == '\0' && *position >= 0.0 && *position <= 1.0;
}

bool ParseWait(const std::string& rest, ScriptCommand& c, std::string* why)
{
    if (rest == "reload") {
        c.kind = ScriptCommand::Kind::WaitReload;
        return true;
    }
    // rfind at position 0 is a starts-with test. A bare "wait osc" arrives trimmed to "osc",
    // without the space, so it falls through to the frame count and is refused there.
    if (rest.rfind("osc ", 0) == 0) {
        c.kind = ScriptCommand::Kind::WaitOsc;
        return ParseFrames(Trim(rest.substr(4)), &c.frames) || Fail(why, "wait osc takes a packet count");
    }
    c.kind = ScriptCommand::Kind::Wait;
    return ParseFrames(rest, &c.frames) || Fail(why, "wait takes a frame count, 'reload' or 'osc N', not '" + rest + "'");
}

bool ParseKey(const std::string& rest, ScriptCommand& c, std::string* why)
{
    c.kind = ScriptCommand::Kind::Key;
    c.name = rest;
    const auto& names = PreviewKeyNames();
    if (std::find(names.begin(), names.end(), rest) != names.end())
        return true;
    std::string known;
    for (const std::string& n : names)
        known += (known.empty() ? "" : ", ") + n;
    return Fail(why, "unknown key '" + rest + "' (" + known + ")");
}

// Commands that take a file name, or anything else, as the rest of the line.
bool ParseRest(const std::string& word, const std::string& rest, ScriptCommand& c, std::string* why)
{
    const struct {
        const char* word;
        ScriptCommand::Kind kind;
        const char* needs;
    } table[] = {
        {"set", ScriptCommand::Kind::Set, "set takes a parameter name and a value"},
        {"drop", ScriptCommand::Kind::Drop, "drop takes a file name"},
        {"screenshot", ScriptCommand::Kind::Screenshot, "screenshot takes a file name"},
        {"screenshot-output", ScriptCommand::Kind::ScreenshotOutput, "screenshot-output takes a file name"},
    };
    for (const auto& row : table) {
        if (word != row.word)
            continue;
        c.kind = row.kind;
        c.name = rest;
        // set needs a space between name and value (the value may hold more spaces); the other
        // commands here only need a non-empty rest, so "set Gain" alone fails.
        const bool ok = c.kind == ScriptCommand::Kind::Set ? rest.find(' ') != std::string::npos : !rest.empty();
        return ok || Fail(why, row.needs);
    }
    return Fail(why, "unknown command '" + word + "' (wait, set, key, wipe, drop, screenshot, screenshot-output, quit)");
}

bool ParseLine(const std::string& line, ScriptCommand& c, std::string* why)
{
    const size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space));
    if (word == "wait")
        return ParseWait(rest, c, why);
    if (word == "key")
        return ParseKey(rest, c, why);
    if (word == "wipe") {
        c.kind = ScriptCommand::Kind::Wipe;
        return ParsePosition(rest, &c.position) || Fail(why, "wipe takes a position from 0 to 1");
    }
    if (word == "quit") {
        c.kind = ScriptCommand::Kind::Quit;
        return rest.empty() || Fail(why, "quit takes nothing");
    }
    return ParseRest(word, rest, c, why);
}

} // namespace

const std::vector<std::string>& PreviewKeyNames()
{
    static const std::vector<std::string> names = {"space", "right", "i", "v", "l", "n", "s", "r",
                                                     "h", "f", "t", "x", "escape"};
    return names;
}

bool ParseScript(const std::string& text, const std::string& fileName, std::vector<ScriptCommand>& out,
                 std::string* error)
{
    std::istringstream lines(text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        // Counted before the skip tests, so blank and comment lines still advance the number and
        // reported lines match the file.
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        ScriptCommand c;
        c.line = number;
        std::string why;
        if (!ParseLine(line, c, &why))
            return Fail(error, fileName + ":" + std::to_string(number) + ": " + why);
        out.push_back(c);
    }
    return true;
}

bool ReadScript(const std::string& path, std::vector<ScriptCommand>& out, std::string* error)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return Fail(error, "cannot read script " + path);
    return ParseScript(text, path, out, error);
}

void ScriptWait::Begin(const ScriptCommand& c, double now)
{
    using Kind = ScriptCommand::Kind;
    // The pass that starts the wait counts as its first frame: "wait 3" leaves framesLeft_ at 2,
    // so Holds answers true twice more; "wait 0" gives -1, which Holds treats like 0.
    framesLeft_ = c.kind == Kind::Wait ? c.frames - 1 : 0; // this pass is the first of them
    reload_ = c.kind == Kind::WaitReload;
    packets_ = c.kind == Kind::WaitOsc ? c.frames : 0;
    start_ = now;
}

bool ScriptWait::Holds(int packets, double now, const std::string& pluginPath, std::string* gaveUp)
{
    if (framesLeft_ > 0) {
        --framesLeft_;
        return true;
    }
    const bool waitingForPackets = packets_ > 0 && packets < packets_;
    if (!reload_ && !waitingForPackets)
        return false;
    // Only reload and OSC waits get this far; a frame wait ends by its count alone.
    if (now - start_ < kGiveUpSeconds)
        return true;
    *gaveUp = (reload_ ? "wait reload: " + pluginPath + " did not change"
                       : "wait osc: " + std::to_string(packets) + " of " + std::to_string(packets_) + " packets came") +
              " within " + std::to_string(int(kGiveUpSeconds)) + " s";
    // Clearing both makes later calls return false without writing *gaveUp again.
    reload_ = false;
    packets_ = 0;
    return false;
}

void ScriptRunner::RunDue(double now, const std::function<bool(const ScriptCommand&)>& perform)
{
    using Kind = ScriptCommand::Kind;
    while (next_ < commands_.size()) {
        // next_ moves on before the command runs, so a command whose perform returns false is not
        // run again on the next pass.
        const ScriptCommand& c = commands_[next_++];
        if (c.kind == Kind::Wait || c.kind == Kind::WaitReload || c.kind == Kind::WaitOsc) {
            wait_.Begin(c, now);
            // A wait of 0 frames holds nothing, so the runner goes straight on to the next command
            // in the same pass.
            if (c.kind != Kind::Wait || c.frames > 0)
                return;
        } else if (!perform(c)) {
            return;
        }
    }
}

} // namespace qhost
