// Command lines of qivi-host and qivi-bench: the value parsers, the option
// table every command walks, and the one form of a usage error. Every number
// and size a command takes is read here, so the tools accept the same text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qhost {

// Exit status of findings: GL-state violations, failed calls or checks,
// frames that differ.
constexpr int kExitFindings = 1;
// Exit status of bad usage, bad input or a failed setup.
constexpr int kExitUsage = 2;

// The largest side of a frame any command takes: the largest texture side
// common drivers offer, so a larger frame is a typing mistake.
constexpr int kMaxSide = 16384;

// Decimal digits only (no sign, no space, at most 12 digits) within lo..hi.
bool ParseInt(const std::string& text, long long lo, long long hi, int* out);
// A whole strtod number within lo..hi; NaN never is.
bool ParseDouble(const std::string& text, double lo, double hi, double* out);
// "WxH": two ParseInt sides within 1..kMaxSide and nothing around them, so
// "64x48x", " 64x48" and "64X48" are refused.
bool ParseSize(const std::string& text, int* width, int* height);

// "bad --size '64x48x' (want WxH, 1..16384)": how every command names a value
// it cannot take.
std::string BadValue(const std::string& option, const std::string& value, const std::string& want);
// What a size option wants, for BadValue.
std::string SizeWanted();

// Prints "TOOL: MESSAGE" as one line on standard error; returns kExitUsage.
int UsageError(const char* tool, const std::string& message);
// UsageError of qivi-host, whose every command reports this way.
int HostUsageError(const std::string& message);

// One option of a command. `apply` gets the name it was given as (an option
// may have several, such as "-y" and "--overwrite") and its value (empty for a
// flag); it returns an error message, empty when the value is taken.
struct Option {
    std::vector<std::string> names;
    bool takesValue = false;
    std::function<std::string(const std::string& name, const std::string& value)> apply;
};

struct OptionTable {
    std::vector<Option> options;
    // Takes an argument that is no option; null when the command takes none,
    // and such an argument is then an unknown option.
    std::function<std::string(const std::string& argument)> positional;
    // Added to "unknown option 'X'", e.g. " (check --help lists them)".
    std::string unknownHint;
};

// Walks the arguments in order through the table and stops at the first
// error, which it returns; empty when every argument was taken. "-h" and
// "--help" stop the walk with *help set.
std::string ParseOptions(const std::vector<std::string>& args, const OptionTable& table, bool* help);

// Table rows for the common kinds of value. `seen`, when given, is set once
// the option was given.
Option FlagOption(std::vector<std::string> names, bool* out);
Option IntOption(const std::string& name, long long lo, long long hi, int* out, bool* seen = nullptr);
Option DoubleOption(const std::string& name, double lo, double hi, double* out, bool* seen = nullptr);
Option SizeOption(const std::string& name, int* width, int* height, bool* seen = nullptr);
// A frame rate as ffmpeg takes one: a number, a ratio (30000/1001) or a name
// (ntsc, pal, film, ntsc-film).
Option RateOption(const std::string& name, double lo, double hi, double* out, bool* seen = nullptr);
bool ParseRate(const std::string& text, double lo, double hi, double* out);
Option TextOption(const std::string& name, std::string* out);
// An option that may come again, each value added to `out` ("--params").
Option ListOption(const std::string& name, std::vector<std::string>* out);
// One of a few words ("disc or figure"); `take` gets the word's place in
// `words`.
Option WordOption(const std::string& name, std::vector<std::string> words, std::function<void(size_t)> take);

} // namespace qhost
