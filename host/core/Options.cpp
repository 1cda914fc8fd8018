/*
 * Parses command-line arguments against an OptionTable whose rows each carry an apply callback,
 * and supplies the shared value parsers and row builders those callbacks use. ParseOptions looks
 * each argument up by name and splits "--name=value" forms. When a row wants a value and none is
 * attached, it takes the next argument; arguments that are not options go to the table's
 * positional callback. Each row builder captures its output pointers in a lambda that either
 * parses, stores and marks the value, or returns a BadValue message. The first non-empty message
 * ends the walk and goes back to the caller.
 */
#include "host/core/Options.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace qhost {

bool ParseInt(const std::string& text, long long lo, long long hi, int* out)
{
    // At most twelve digits keeps std::stoll far from overflow, and the digit check means it never
    // sees a sign or a space, so it cannot throw here.
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const long long v = std::stoll(text);
    // Leading zeros are allowed: "007" with lo 1 gives 7. The bounds are checked on the long long
    // before the cast, so they must fit in int for the stored value to be exact.
    if (v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

bool ParseDouble(const std::string& text, double lo, double hi, double* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod skips leading whitespace, so " 2.5" is taken while "2.5 " is refused by the end
    // check; a NaN fails both comparisons and so is refused.
    if (*end != '\0' || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

bool ParseSize(const std::string& text, int* width, int* height)
{
    // The first 'x' splits the sides; in "64x48x" the height text "48x" then fails the digit
    // check.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    int w = 0, h = 0;
    if (!ParseInt(text.substr(0, x), 1, kMaxSide, &w) || !ParseInt(text.substr(x + 1), 1, kMaxSide, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

std::string BadValue(const std::string& option, const std::string& value, const std::string& want)
{
    return "bad " + option + " '" + value + "' (want " + want + ")";
}

std::string SizeWanted()
{
    return "WxH, 1.." + std::to_string(kMaxSide);
}

int UsageError(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return kExitUsage;
}

int HostUsageError(const std::string& message)
{
    return UsageError("qivi-host", message);
}

namespace {

// The first row and first name that match exactly win, in table order.
const Option* Find(const OptionTable& table, const std::string& arg)
{
    for (const Option& option : table.options) {
        for (const std::string& name : option.names) {
            if (name == arg)
                return &option;
        }
    }
    return nullptr;
}

bool LooksLikeOption(const std::string& arg)
{
    // A lone "-" does not count as an option, so it can go to the positional callback.
    return arg.size() > 1 && arg[0] == '-';
}

// %g gives short text for range bounds in messages, e.g. 16384 as "16384" and 0.5 as "0.5".
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

std::string ParseOptions(const std::vector<std::string>& args, const OptionTable& table, bool* help)
{
    *help = false;
    // Help is seen only if every argument before it was taken; an earlier error is returned first.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return std::string();
        }
        // "--opt=value" as well as "--opt value", as ffmpeg and GNU tools take them.
        std::string attached;
        bool hasAttached = false;
        const size_t equals = arg.find('=');
        // Only arguments starting with "--" are split, so "-s=3" is looked up whole, while
        // "--size=64x48" becomes arg "--size" and attached "64x48".
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            attached = arg.substr(equals + 1);
            arg.resize(equals);
            hasAttached = true;
        }
        const Option* option = Find(table, arg);
        // An unmatched split is undone, so the error names the argument as typed, e.g. "unknown
        // option '--foo=1'".
        if (!option && hasAttached) {
            arg = args[i];
            hasAttached = false;
        }
        if (!option) {
            if (table.positional && !LooksLikeOption(arg)) {
                const std::string error = table.positional(arg);
                if (!error.empty())
                    return error;
                continue;
            }
            return "unknown option '" + arg + "'" + table.unknownHint;
        }
        std::string value;
        // A flag given as "--name=1" is refused rather than quietly taken.
        if (hasAttached && !option->takesValue)
            return arg + " takes no value";
        if (hasAttached) {
            value = attached;
        } else if (option->takesValue) {
            if (i + 1 >= args.size())
                return "missing value after " + arg;
            // The next argument is taken as the value even when it starts with '-', so "--out -x"
            // gives the value "-x".
            value = args[++i];
        }
        // apply gets the name as matched, with any "=value" part already cut off.
        const std::string error = option->apply(arg, value);
        if (!error.empty())
            return error;
    }
    return std::string();
}

Option FlagOption(std::vector<std::string> names, bool* out)
{
    // Giving the flag again just sets true again.
    return Option{std::move(names), false, [out](const std::string&, const std::string&) {
                      *out = true;
                      return std::string();
                  }};
}

Option IntOption(const std::string& name, long long lo, long long hi, int* out, bool* seen)
{
    // Bounds and pointers are captured by value; the message uses the row's own name, not the
    // spelling the user typed.
    return Option{{name}, true, [=](const std::string&, const std::string& v) {
                      if (!ParseInt(v, lo, hi, out))
                          return BadValue(name, v, std::to_string(lo) + ".." + std::to_string(hi));
                      if (seen)
                          *seen = true;
                      return std::string();
                  }};
}

Option DoubleOption(const std::string& name, double lo, double hi, double* out, bool* seen)
{
    return Option{{name}, true, [=](const std::string&, const std::string& v) {
                      if (!ParseDouble(v, lo, hi, out))
                          return BadValue(name, v, "a number, " + Number(lo) + ".." + Number(hi));
                      if (seen)
                          *seen = true;
                      return std::string();
                  }};
}

bool ParseRate(const std::string& text, double lo, double hi, double* out)
{
    const std::pair<const char*, const char*> names[] = {
        {"ntsc", "30000/1001"}, {"pal", "25"}, {"film", "24"}, {"ntsc-film", "24000/1001"}};
    // A name maps to its ratio text, which is parsed again; the mapped text is never a name, so
    // this recursion goes one level deep, e.g. "ntsc" becomes 30000/1001, about 29.97.
    for (const auto& n : names)
        if (text == n.first)
            return ParseRate(n.second, lo, hi, out);
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return ParseDouble(text, lo, hi, out);
    double num = 0.0, den = 0.0;
    const double any = std::numeric_limits<double>::max();
    // The numerator may be 0 or more and the denominator at least 1e-9, so there is no division by
    // zero; the text splits at the first slash, so in "1/2/3" the denominator "2/3" is refused.
    if (!ParseDouble(text.substr(0, slash), 0.0, any, &num) || !ParseDouble(text.substr(slash + 1), 1e-9, any, &den))
        return false;
    const double v = num / den;
    // The bounds apply to the quotient only, so "60/2" gives 30 even if 60 is above hi.
    if (!(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

Option RateOption(const std::string& name, double lo, double hi, double* out, bool* seen)
{
    return Option{{name}, true, [=](const std::string&, const std::string& v) {
                      if (!ParseRate(v, lo, hi, out))
                          return BadValue(name, v,
                                          "a rate, " + Number(lo) + ".." + Number(hi) +
                                              ": a number, N/D such as 30000/1001, or ntsc, pal, film, ntsc-film");
                      if (seen)
                          *seen = true;
                      return std::string();
                  }};
}

Option SizeOption(const std::string& name, int* width, int* height, bool* seen)
{
    return Option{{name}, true, [=](const std::string&, const std::string& v) {
                      if (!ParseSize(v, width, height))
                          return BadValue(name, v, SizeWanted());
                      if (seen)
                          *seen = true;
                      return std::string();
                  }};
}

Option TextOption(const std::string& name, std::string* out)
{
    return Option{{name}, true, [out](const std::string&, const std::string& v) {
                      *out = v;
                      return std::string();
                  }};
}

Option ListOption(const std::string& name, std::vector<std::string>* out)
{
    return Option{{name}, true, [out](const std::string&, const std::string& v) {
                      // Values keep their command-line order.
                      out->push_back(v);
                      return std::string();
                  }};
}

Option WordOption(const std::string& name, std::vector<std::string> words, std::function<void(size_t)> take)
{
    return Option{{name}, true, [=](const std::string&, const std::string& v) {
                      std::string wanted;
                      for (size_t i = 0; i < words.size(); ++i) {
                          if (v == words[i]) {
                              take(i);
                              return std::string();
                          }
                          // The list of wanted words is built during the scan and used only when
                          // nothing matched, e.g. disc, figure, text gives "disc, figure or text".
                          wanted += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
                      }
                      return BadValue(name, v, wanted);
                  }};
}

} // namespace qhost
