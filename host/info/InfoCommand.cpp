// `qivi-host info PLUGIN`: the plug-in's description and its parameter table.
#include "host/info/InfoCommand.h"

#include "host/core/Options.h"
#include "host/core/Plugin.h"
#include "host/core/Session.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qhost {

namespace {

const char* const kInfoHelp =
    "usage: qivi-host info PLUGIN\n"
    "\n"
    "Loads PLUGIN and prints its identifier, name, type, API and version, its inputs,\n"
    "whether it takes the host's time, and a table of its parameters: number, name,\n"
    "display name, type, range or options, default, group and visibility.\n";

// A plug-in's strings are bytes it chose: control bytes would move the
// cursor or ring the terminal, so they are shown as \xNN.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped, e.g. a newline prints as \x0a; bytes 0x80 and
        // above pass unchanged, so multi-byte UTF-8 text stays readable.
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string FormatFloat(float v)
{
    // Default stream formatting, six significant digits with no trailing zeros: 0.5 prints "0.5"
    // and 1.0f prints "1".
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string DescribeRangeOrOptions(const qhost::ParamInfo& p)
{
    // Checked in this order: an option lists its elements as "Low=0, Mid=1"; a text type gives
    // "text"; boolean and event give "0/1"; anything else gives "min .. max".
    if (p.type == FF_TYPE_OPTION) {
        std::string text;
        for (const qhost::ParamElement& e : p.elements)
            text += (text.empty() ? "" : ", ") + e.name + "=" + FormatFloat(e.value);
        return text;
    }
    if (qhost::IsTextParamType(p.type))
        return "text";
    if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT)
        return "0/1";
    return FormatFloat(p.min) + " .. " + FormatFloat(p.max);
}

std::string DescribeDefault(const qhost::ParamInfo& p)
{
    if (qhost::IsTextParamType(p.type))
        return "\"" + p.defaultText + "\"";
    // Matches the default by exact float equality against each element, the first hit winning,
    // e.g. "Mid (1)". With no elements or no match, only the number is printed.
    for (const qhost::ParamElement& e : p.elements) {
        if (e.value == p.defaultValue)
            return e.name + " (" + FormatFloat(p.defaultValue) + ")";
    }
    return FormatFloat(p.defaultValue);
}

void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    // Each column's width is its longest cell over all rows, header included; rows may differ in
    // length.
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        // Strips the trailing spaces left by empty cells at a row's end. If the row is all spaces,
        // find_last_not_of gives npos and npos + 1 wraps to 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
}

// Every path is taken, so that "info A B --help" still answers the help.
std::string ReadInfoOptions(const std::vector<std::string>& args, std::vector<std::string>* paths, bool* help)
{
    // There are no named options: every positional argument is appended to paths, and the
    // handler's empty string accepts it.
    const OptionTable table{
        {},
        [paths](const std::string& path) {
            paths->push_back(path);
            return std::string();
        },
        " (info --help)",
    };
    const std::string error = ParseOptions(args, table, help);
    // Help or a parse error returns before the path count is checked.
    if (*help || !error.empty())
        return error;
    if (paths->empty())
        return "info needs a plug-in path";
    // Exactly one path is accepted, and the error names the second one.
    if (paths->size() > 1)
        return "info takes one plug-in, not also '" + (*paths)[1] + "'";
    return "";
}

int PrintInfo(const std::string& path)
{
    qhost::Session session;
    // Opens without a GL context of its own. A load or version failure goes through HostUsageError
    // with the session's one-line reason.
    if (!session.Open(path, qhost::SessionGL::Current))
        return HostUsageError(session.error);
    const qhost::PluginDescription& d = session.description;
    qhost::Plugin* plugin = session.plugin.get();
    std::printf("id:          %s\n", Printable(d.id).c_str());
    std::printf("name:        %s\n", Printable(d.name).c_str());
    std::printf("type:        %s\n", qhost::PluginTypeWord(d.type).c_str());
    std::printf("API:         %u.%u\n", d.apiMajor, d.apiMinor);
    std::printf("version:     %u.%u\n", d.versionMajor, d.versionMinor);
    std::printf("inputs:      %u..%u\n", d.minInputs, d.maxInputs);
    std::printf("set time:    %s\n", d.supportsSetTime ? "yes" : "no");
    std::printf("log hook:    %s\n", plugin->HasLogCallback() ? "yes" : "no");
    if (!d.description.empty())
        std::printf("description: %s\n", Printable(d.description).c_str());
    if (!d.about.empty())
        std::printf("about:       %s\n", Printable(d.about).c_str());

    const auto& params = plugin->Params();
    std::printf("parameters:  %zu\n", params.size());
    std::vector<std::vector<std::string>> rows;
    // The header is the first row, so its labels count toward the column widths.
    rows.push_back({"#", "name", "display name", "type", "range / options", "default", "group", "visible"});
    for (const qhost::ParamInfo& p : params) {
        // Every string the plug-in supplies goes through Printable, including the range and
        // default texts, since option labels come from the plug-in.
        rows.push_back({std::to_string(p.index), Printable(p.name), Printable(p.displayName),
                        qhost::ParamTypeWord(p.type), Printable(DescribeRangeOrOptions(p)),
                        Printable(DescribeDefault(p)), Printable(p.group), p.visible ? "yes" : "no"});
    }
    PrintTable(rows);
    return 0;
}

} // namespace

int RunInfoCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    bool help = false;
    const std::string error = ReadInfoOptions(args, &paths, &help);
    // Help is checked before the error, so "info --help" with stray arguments still prints help
    // and returns 0.
    if (help) {
        std::fputs(kInfoHelp, stdout);
        return 0;
    }
    if (!error.empty())
        return HostUsageError(error);
    // Reaching this line means the error is empty, so exactly one path was read.
    return PrintInfo(paths.front());
}

} // namespace qhost
