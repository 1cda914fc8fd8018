/*
 * Turns a preview script, one command per line, into ScriptCommand records. ReadScript loads the
 * whole file and hands it to ParseScript. ParseScript trims each line, skips blank lines and lines
 * starting with #, and parses the rest with ParseLine. Parsing stops at the first bad line and
 * reports it as file:line: reason; commands parsed before that line stay appended to out. Key
 * names are checked against the fixed list from PreviewKeyNames.
 */
#include "host/PreviewScript.h"

#include "host/Errors.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qhost {

namespace {

std::string Trim(const std::string& text)
{
    // Carriage returns are stripped too, so scripts with CRLF line ends parse; a line of only
    // blanks becomes empty.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ParseFrames(const std::string& text, int* frames)
{
    // Digits only and at most nine of them, so stoi cannot overflow an int (999999999 fits), and
    // inputs such as -3 or 2.5 are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *frames = std::stoi(text);
    return true;
}

// "set Drift X 0.25": the value is the last word, so display names with
// spaces work; "set Motion_Mode Motion" sets an option by its label.
bool SplitNameValue(const std::string& rest, std::string* name, std::string* value)
{
    const size_t space = rest.find_last_of(" \t");
    if (space == std::string::npos)
        return false;
    *name = Trim(rest.substr(0, space));
    *value = rest.substr(space + 1);
    // A single word such as "Drift" has no blank and fails above; a name that trims to nothing
    // fails here.
    return !name->empty() && !value->empty();
}

bool ParseLine(const std::string& line, ScriptCommand& c, std::string* why)
{
    const size_t space = line.find_first_of(" \t");
    // With no blank, substr(0, npos) takes the whole line as the command word and rest stays
    // empty.
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space));
    if (word == "wait") {
        if (rest == "reload") {
            c.kind = ScriptCommand::Kind::WaitReload;
            return true;
        }
        c.kind = ScriptCommand::Kind::Wait;
        // Any rest other than "reload" must be a frame count; the || builds the message only when
        // parsing fails.
        return ParseFrames(rest, &c.frames) || Fail(why, "wait takes a frame count or 'reload', not '" + rest + "'");
    }
    if (word == "set") {
        c.kind = ScriptCommand::Kind::Set;
        return SplitNameValue(rest, &c.name, &c.value) || Fail(why, "set takes a parameter name and a value");
    }
    if (word == "key") {
        c.kind = ScriptCommand::Kind::Key;
        c.name = rest;
        const auto& names = PreviewKeyNames();
        if (std::find(names.begin(), names.end(), rest) != names.end())
            return true;
        // The error lists every accepted key, comma-separated, e.g. "unknown key 'tab' (space,
        // right, i, ...)".
        std::string known;
        for (const std::string& n : names)
            known += (known.empty() ? "" : ", ") + n;
        return Fail(why, "unknown key '" + rest + "' (" + known + ")");
    }
    if (word == "screenshot") {
        c.kind = ScriptCommand::Kind::Screenshot;
        c.name = rest;
        // The rest is kept verbatim as the file name, inner spaces included.
        return !rest.empty() || Fail(why, "screenshot takes a file name");
    }
    if (word == "quit") {
        c.kind = ScriptCommand::Kind::Quit;
        return rest.empty() || Fail(why, "quit takes nothing");
    }
    return Fail(why, "unknown command '" + word + "' (wait, set, key, screenshot, quit)");
}

} // namespace

const std::vector<std::string>& PreviewKeyNames()
{
    static const std::vector<std::string> names = {"space", "right", "i", "v", "l", "n", "s", "r", "escape"};
    return names;
}

bool ParseScript(const std::string& text, const std::string& fileName, std::vector<ScriptCommand>& out,
                 std::string* error)
{
    std::istringstream lines(text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        // The counter includes blank and comment lines, so reported positions match the file.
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
    // Binary mode keeps any \r bytes, which Trim then strips line by line.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Fail(error, "cannot read script " + path);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return ParseScript(text, path, out, error);
}

} // namespace qhost
