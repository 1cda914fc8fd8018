/*
 * Turns per-file check reports into verdicts and into JSON and JUnit XML files for CI. Both
 * writers build the whole text in memory from the Count, Verdict and Fails of PluginCheckReport,
 * passing plug-in supplied strings through ValidUtf8 and then Json or Xml escaping. The finished
 * text goes to WriteFile, which commits it only when every byte was written and the file closed
 * without error.
 */
#include "host/check/CheckReport.h"

#include "host/core/Errors.h"
#include "host/core/HostPlatform.h"
#include "host/core/Outputs.h"
#include "host/core/Paths.h"

#include <cstdio>
#include <sstream>

namespace qhost {

namespace {

// Plug-in names and reasons are bytes the plug-in chose: anything that is
// not UTF-8 becomes U+FFFD, so that the files stay readable by every parser.
std::string ValidUtf8(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
        // 11110xxx 4; a stray continuation byte or F8 and above gives 0 and is replaced.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Lead bytes C0 and C1 only start overlong two-byte forms, leads above F4 exceed U+10FFFF,
        // and a sequence cut off by the end of the text is rejected.
        bool ok = length > 0 && i + length <= text.size() && !(length == 2 && c < 0xC2) && !(c > 0xF4);
        for (size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && length == 3) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0); // overlong, surrogates
        }
        if (ok && length == 4) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            // F0 followed by less than 90 is an overlong four-byte form; F4 followed by 90 or more
            // lies past U+10FFFF.
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        // Only the lead byte is replaced and scanning resumes at the next byte; e.g. a trailing E2
        // 82 becomes two U+FFFD, because 82 alone has length 0.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (char ch : ValidUtf8(text)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// XML 1.0 takes no control characters but tab, newline and return.
std::string Xml(const std::string& text)
{
    std::string out;
    for (char ch : ValidUtf8(text)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tab, newline and return are written as character references so that they survive the
        // normalisation of attribute values.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        // Every other control byte, and DEL, becomes '?'.
        default: out += (c < 0x20 || c == 0x7F) ? '?' : ch;
        }
    }
    return out;
}

// Always three decimals, e.g. 1.23456 becomes "1.235".
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The sum of the check times only; the probe is not timed, so a file without results totals 0.
double TotalSeconds(const PluginCheckReport& report)
{
    double total = 0.0;
    for (const CheckResult& r : report.results)
        total += r.seconds;
    return total;
}

// Under a temporary name first: a report that cannot be finished leaves
// the previous one whole.
bool WriteFile(const std::string& path, const std::string& text, std::string* error)
{
    PendingOutput file(path, PendingOutput::Kind::File);
    std::FILE* out = platform::OpenFile(file.Temp(), "wb");
    // A file that failed to open yields false without a write being tried.
    bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out)
        written = std::fclose(out) == 0 && written;
    if (!written)
        return Fail(error, "cannot write " + path);
    // Commit is reached only after both the write and the close succeeded.
    return file.Commit(error);
}

} // namespace

int PluginCheckReport::Count(CheckStatus status) const
{
    int n = 0;
    // Each comparison adds 1 when true and 0 when false.
    for (const CheckResult& r : results)
        n += r.status == status;
    return n;
}

// The probe kind decides first; then any FAIL beats any WARN, and skips alone still give PASS,
// e.g. a plug-in whose checks were all skipped.
std::string PluginCheckReport::Verdict() const
{
    if (probe.kind == PluginProbe::Kind::NotPlugin)
        return "not a plug-in";
    if (probe.kind == PluginProbe::Kind::Unloadable)
        return "cannot load";
    if (Count(CheckStatus::Fail) > 0)
        return "FAIL";
    return Count(CheckStatus::Warn) > 0 ? "WARN" : "PASS";
}

bool PluginCheckReport::Fails(bool strict) const
{
    // A helper library never fails the run and an unloadable file always does, whatever strict
    // says.
    if (probe.kind != PluginProbe::Kind::Plugin)
        return probe.kind == PluginProbe::Kind::Unloadable;
    return Count(CheckStatus::Fail) > 0 || (strict && Count(CheckStatus::Warn) > 0);
}

bool WriteJsonReport(const std::string& path, const std::vector<PluginCheckReport>& reports, bool strict,
                     int exitStatus, std::string* error)
{
    std::ostringstream out;
    // The exit status is written as passed in, so it matches what the command returns.
    out << "{\n  \"tool\": \"qivi-host check\",\n  \"strict\": " << (strict ? "true" : "false")
        << ",\n  \"exitStatus\": " << exitStatus << ",\n  \"plugins\": [";
    for (size_t p = 0; p < reports.size(); ++p) {
        const PluginCheckReport& r = reports[p];
        out << (p ? ",\n" : "\n") << "    {\n      \"path\": " << Json(r.path) << ",\n      \"result\": "
            << Json(r.Verdict()) << ",\n      \"error\": " << Json(r.probe.error) << ",\n      \"id\": "
            << Json(r.probe.id) << ",\n      \"name\": " << Json(r.probe.name) << ",\n      \"passed\": "
            << r.Count(CheckStatus::Pass) << ", \"warned\": " << r.Count(CheckStatus::Warn)
            << ", \"failed\": " << r.Count(CheckStatus::Fail) << ", \"skipped\": " << r.Count(CheckStatus::Skip)
            << ",\n      \"checks\": [";
        for (size_t c = 0; c < r.results.size(); ++c) {
            const CheckResult& check = r.results[c];
            out << (c ? ",\n" : "\n") << "        {\"name\": " << Json(check.name)
                << ", \"tier\": " << Json(CheckTierWord(check.tier))
                << ", \"status\": " << Json(CheckStatusWord(check.status)) << ", \"reason\": " << Json(check.reason)
                << ", \"seconds\": " << Seconds(check.seconds) << "}";
        }
        // An empty check list closes on the same line as "[]"; the plug-in list below does the
        // same.
        out << (r.results.empty() ? "]" : "\n      ]") << "\n    }";
    }
    out << (reports.empty() ? "]" : "\n  ]") << "\n}\n";
    return WriteFile(path, out.str(), error);
}

bool WriteJUnitReport(const std::string& path, const std::vector<PluginCheckReport>& reports, bool strict,
                      std::string* error)
{
    // One suite per file, one case per check. JUnit knows no warning: a
    // WARN is a failure under --strict and a passing case with its reason in
    // system-out otherwise. A file that cannot be loaded is an error.
    std::ostringstream suites;
    // Totals for the root element, summed over the suites in the loop.
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0.0;
    for (const PluginCheckReport& r : reports) {
        // JUnit reads the part after a classname's last dot as the class:
        // the file's name without its extension keeps ".so" out of it.
        const std::string suite = Xml(Utf8(FsPath(r.path).stem()));
        std::ostringstream cases;
        int suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
        // A file that is not a plug-in gets one pseudo-case named "load": an error when it could
        // not be loaded, a skip when it is a helper library.
        if (r.probe.kind != PluginProbe::Kind::Plugin) {
            cases << "    <testcase classname=\"" << suite << "\" name=\"load\" time=\"0.000\">\n";
            if (r.probe.kind == PluginProbe::Kind::Unloadable) {
                cases << "      <error message=\"" << Xml(r.probe.error) << "\"/>\n";
                ++suiteErrors;
            } else {
                cases << "      <skipped message=\"" << Xml(r.probe.error) << "\"/>\n";
                ++suiteSkipped;
            }
            cases << "    </testcase>\n";
        }
        for (const CheckResult& c : r.results) {
            cases << "    <testcase classname=\"" << suite << "\" name=\"" << Xml(c.name) << "\" time=\""
                  << Seconds(c.seconds) << "\">\n";
            // Under --strict a WARN is reported as a failure whose type attribute still reads
            // WARN.
            const bool fails = c.status == CheckStatus::Fail || (strict && c.status == CheckStatus::Warn);
            if (fails) {
                cases << "      <failure type=\"" << CheckStatusWord(c.status) << "\" message=\"" << Xml(c.reason)
                      << "\">" << Xml(c.reason) << "</failure>\n";
                ++suiteFailures;
            } else if (c.status == CheckStatus::Skip) {
                cases << "      <skipped message=\"" << Xml(c.reason) << "\"/>\n";
                ++suiteSkipped;
            } else {
                // Passing cases, and WARNs when not strict, keep their word, tier and reason in
                // system-out.
                cases << "      <system-out>" << CheckStatusWord(c.status) << " (" << CheckTierWord(c.tier)
                      << "): " << Xml(c.reason) << "</system-out>\n";
            }
            cases << "    </testcase>\n";
        }
        // The load pseudo-case is counted as a test; e.g. an unloadable file gives tests 1, errors
        // 1.
        const int suiteTests = int(r.results.size()) + (r.probe.kind != PluginProbe::Kind::Plugin ? 1 : 0);
        suites << "  <testsuite name=\"" << suite << "\" tests=\"" << suiteTests << "\" failures=\"" << suiteFailures
               << "\" errors=\"" << suiteErrors << "\" skipped=\"" << suiteSkipped << "\" time=\""
               << Seconds(TotalSeconds(r)) << "\">\n";
        // Properties are written only when the probe reported an id or a name.
        if (!r.probe.id.empty() || !r.probe.name.empty())
            suites << "    <properties>\n      <property name=\"id\" value=\"" << Xml(r.probe.id)
                   << "\"/>\n      <property name=\"name\" value=\"" << Xml(r.probe.name)
                   << "\"/>\n    </properties>\n";
        suites << cases.str() << "  </testsuite>\n";
        tests += suiteTests;
        failures += suiteFailures;
        errors += suiteErrors;
        skipped += suiteSkipped;
        time += TotalSeconds(r);
    }
    std::ostringstream out;
    // The root carries the sums, so its counts always equal those of its suites.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"qivi-host check\" tests=\"" << tests
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << Seconds(time) << "\">\n"
        << suites.str() << "</testsuites>\n";
    return WriteFile(path, out.str(), error);
}

} // namespace qhost
