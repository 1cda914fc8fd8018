// `qivi-host check` on plug-ins that behave and on fixtures that break the
// contract or only trust their host: it must pass the first, fail or warn
// about the others for the right reason, and say so in forms CI can read.
#include "host_test_support.h"

#include "host/check/CheckReport.h"

#include <cstring>
#include <map>

namespace {

using hosttest::Quoted;

// The check's line for `name`, e.g. "FAIL  bad calls: ...".
std::string LineOf(const std::string& out, const std::string& name)
{
    // A name counts only when preceded by two spaces, the gap after the status word, and the first
    // match wins. A name that begins a longer check's name also finds that check's line.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("  " + name) != std::string::npos)
            return line;
    }
    // Returning text rather than an empty string puts the missing name in the failed expectation's
    // message.
    return "(no line for " + name + ")";
}

// rfind from position 0 can only match at the start, so the search never scans the rest of the
// text.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// ---- A small strict JSON reader, to hold the report to the grammar ----------

struct Json {
    // A value holds only the fields its kind uses. A default-made value is Null, with empty text
    // and zero number.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Linear search, so with duplicate keys the first wins. A missing key returns a shared Null,
    // which lets chained lookups on absent members read empty text or 0 instead of throwing.
    const Json& operator[](const std::string& key) const
    {
        static const Json none;
        for (const auto& m : members) {
            if (m.first == key)
                return m.second;
        }
        return none;
    }
};

// Parses a whole document by recursive descent, with one cursor and one failure flag shared by
// every step. Once the flag drops, the remaining steps do nothing useful and Read reports false.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : t_(text) {}

    // The text must be exactly one value, with nothing but whitespace after it.
    bool Read(Json& out)
    {
        ok_ = true;
        Value(out);
        Space();
        return ok_ && i_ == t_.size();
    }

private:
    void Space()
    {
        // strchr also finds the string's terminator, so a NUL byte in the text is excluded
        // explicitly and never skipped as whitespace.
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]) && t_[i_] != '\0')
            ++i_;
    }
    // Skips whitespace first, so callers need not skip it before punctuation.
    bool Eat(char c)
    {
        Space();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Matches at the cursor without skipping whitespace; Value has already skipped it.
    bool Word(const char* w)
    {
        const size_t n = std::strlen(w);
        if (t_.compare(i_, n, w) != 0)
            return false;
        i_ += n;
        return true;
    }
    void Text(std::string& out)
    {
        // A key or string must start with a quote; Eat skips the whitespace before it.
        if (!Eat('"')) {
            ok_ = false;
            return;
        }
        while (ok_ && i_ < t_.size() && t_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(t_[i_++]);
            // Raw control bytes are not allowed inside a JSON string.
            if (c < 0x20) {
                ok_ = false;
            } else if (c != '\\') {
                out += char(c);
            } else if (i_ < t_.size()) {
                const char e = t_[i_++];
                const char* plain = std::strchr("\"\\/bfnrt", e);
                // The NUL check guards against strchr matching the terminator. Each escape letter
                // then maps to the character at the same index in the parallel string, so \n
                // yields a newline.
                if (e != '\0' && plain) {
                    out += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
                } else if (e == 'u' && i_ + 4 <= t_.size()) {
                    const unsigned code = unsigned(std::stoul(t_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    if (code < 0x80) {
                        out += char(code);
                    } else if (code < 0x800) {
                        out += char(0xC0 | (code >> 6));
                        out += char(0x80 | (code & 0x3F));
                    } else {
                        out += char(0xE0 | (code >> 12));
                        out += char(0x80 | ((code >> 6) & 0x3F));
                        out += char(0x80 | (code & 0x3F));
                    }
                } else {
                    ok_ = false;
                }
            }
        }
        // Running off the end without a closing quote fails. Otherwise the increment steps past
        // the quote.
        ok_ = ok_ && i_ < t_.size();
        ++i_;
    }
    // Chooses the kind from the first non-space character. Anything other than a bracket, quote or
    // keyword is read as a number.
    void Value(Json& v)
    {
        Space();
        if (i_ >= t_.size()) {
            ok_ = false;
        } else if (t_[i_] == '{') {
            v.kind = Json::Object;
            ++i_;
            // An empty object or array returns at once, before any member is read.
            if (Eat('}'))
                return;
            do {
                std::pair<std::string, Json> m;
                Text(m.first);
                ok_ = ok_ && Eat(':');
                if (ok_)
                    Value(m.second);
                v.members.push_back(m);
            } while (ok_ && Eat(','));
            ok_ = ok_ && Eat('}');
        } else if (t_[i_] == '[') {
            v.kind = Json::Array;
            ++i_;
            if (Eat(']'))
                return;
            do {
                v.items.emplace_back();
                Value(v.items.back());
            } while (ok_ && Eat(','));
            ok_ = ok_ && Eat(']');
        } else if (t_[i_] == '"') {
            v.kind = Json::String;
            Text(v.text);
        } else if (Word("true") || Word("false")) {
            v.kind = Json::Bool;
            // "true" ends in "ue" and "false" in "se", so the last two characters read decide the
            // value.
            v.boolean = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u';
        } else if (Word("null")) {
            v.kind = Json::Null;
        } else {
            size_t used = 0;
            v.kind = Json::Number;
            try {
                // stod reads at most 32 characters. The value fails when nothing was consumed or
                // stod throws.
                v.number = std::stod(t_.substr(i_, 32), &used);
            } catch (...) {
                ok_ = false;
            }
            i_ += used;
            ok_ = ok_ && used > 0;
        }
    }

    const std::string& t_;
    size_t i_ = 0;
    bool ok_ = true;
};

Json ReadJsonFile(const std::string& path)
{
    Json json;
    const std::string text = hosttest::ReadAll(path);
    // A parse failure is a non-fatal expectation that prints the text. Later lookups then see Null
    // defaults.
    EXPECT_TRUE(JsonReader(text).Read(json)) << text;
    return json;
}

// Well-formed enough for CI's readers: every element closed in order, no raw
// control characters, every '&' an entity.
std::string XmlProblem(const std::string& xml)
{
    // Names of elements still open, innermost last; a closing tag must match the top.
    std::vector<std::string> open;
    for (size_t i = 0; i < xml.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(xml[i]);
        // Only newline, tab and carriage return are allowed below 0x20.
        if (c < 0x20 && c != '\n' && c != '\t' && c != '\r')
            return "control character at " + std::to_string(i);
        // compare returns 0 on a match, so the chain is true only when the '&' begins none of the
        // five named entities or a numeric reference.
        if (c == '&' && xml.compare(i, 4, "&lt;") && xml.compare(i, 4, "&gt;") && xml.compare(i, 5, "&amp;") &&
            xml.compare(i, 6, "&quot;") && xml.compare(i, 6, "&apos;") && xml.compare(i, 2, "&#"))
            return "bare & at " + std::to_string(i);
        // Only '<' starts a tag, and processing instructions such as the XML declaration are
        // passed over.
        if (c != '<' || xml.compare(i, 2, "<?") == 0)
            continue;
        const size_t end = xml.find('>', i);
        if (end == std::string::npos)
            return "unclosed tag at " + std::to_string(i);
        const std::string tag = xml.substr(i + 1, end - i - 1);
        // The name skips a leading '/' and ends at the first space or '/'. "failure type=..."
        // gives "failure", "/failure" also gives "failure", and "x/" gives "x".
        const std::string name = tag.substr(tag[0] == '/', tag.find_first_of(" />", 1) - (tag[0] == '/'));
        if (tag[0] == '/') {
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
            open.pop_back();
        } else if (tag.back() != '/') {
            open.push_back(name);
        }
        i = end;
    }
    // An empty result means well formed; otherwise it names the innermost element left open.
    return open.empty() ? "" : "<" + open.back() + "> never closed";
}

// ---- Checks on single plug-ins ------------------------------------------------

const char* const kChecks[] = {"description",
                               "parameter table",
                               "GL state, changed parameters only, resize by re-instantiation",
                               "GL state, all parameters every frame, resize by FF_RESIZE(23)",
                               "GL objects after",
                               "two instances in one context",
                               "two threads, two contexts",
                               "bad calls",
                               "non-finite and out-of-range parameter values",
                               "frame cost at"};
// The eleventh check. Alone among them, the broken fixture skips it, so it is checked apart from
// the ten above, and 10 + 1 gives the "11 passed" below.
const char* const kPaddedCheck = "padded input texture";

TEST(HostCheckTest, PassesWellBehavedPlugins)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    // Our plug-in compiles its programs for every instance: fewer cycles and
    // a small frame keep this quick; the recording fixture gets the full run.
    const struct {
        std::string plugin, options;
    } plugins[] = {{hosttest::RecordingPluginPath(), ""},
                   {QIVI_PLUGIN_PATH, " --cycles 3 --cost-size 64x36 --cost-frames 1"}};
    for (const auto& p : plugins) {
        const auto r = hosttest::RunHostCli("check " + Quoted(p.plugin) + p.options, dir);
        for (const char* check : kChecks)
            EXPECT_EQ(LineOf(r.out, check).rfind("PASS  ", 0), 0u) << LineOf(r.out, check);
        EXPECT_EQ(LineOf(r.out, kPaddedCheck).rfind("PASS  ", 0), 0u) << LineOf(r.out, kPaddedCheck);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("11 passed, 0 warned, 0 failed, 0 skipped"), std::string::npos) << r.out;
    }
}

TEST(HostCheckTest, FailsTheFixturesForTheRightReasons)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    // Shorter settings for fixtures that reach the frame-cost check with a working instance.
    const std::string quick = " --cycles 5 --cost-size 64x36 --cost-frames 1";
    // Each fixture is checked once, and the cases below look into that single output. The second
    // string ends the summary line; only the broken fixture skips a check.
    const std::map<std::string, std::pair<std::string, std::string>> runOf = {
        // Options, and the end of the summary line.
        {hosttest::LeakyPluginPath(), {" --cycles 5", "0 skipped"}},
        {hosttest::BrokenPluginPath(), {" --cycles 5", "1 skipped"}},
        {hosttest::CrashingPluginPath(), {quick, "0 skipped"}},
        {hosttest::IgnoresMaxUVPluginPath(), {quick, "0 skipped"}},
    };
    const struct {
        const char* plugin;
        const char* check;
        const char* status;
        const char* reason;
    } cases[] = {
        // The leaky fixture's Fault option breaks the contract once swept; it
        // also survives no stale handle, which only misbehaving hosts send.
        {hosttest::LeakyPluginPath(), "description", "PASS", "LKY1"},
        {hosttest::LeakyPluginPath(), "GL state, changed parameters only", "FAIL",
         "FF_PROCESS_OPENGL(17): GL_VIEWPORT changed"},
        {hosttest::LeakyPluginPath(), "GL state, all parameters every frame", "FAIL",
         "FF_PROCESS_OPENGL(17): GL_VIEWPORT changed"},
        {hosttest::LeakyPluginPath(), "bad calls", "WARN", "with a deinstantiated handle"},
        // Values no host sends: a warning, not a breach.
        {hosttest::LeakyPluginPath(), "non-finite and out-of-range", "WARN", "after Gain = nan"},
        // The broken fixture cannot make an instance and has no extended info.
        {hosttest::BrokenPluginPath(), "description", "FAIL", "FF_GET_EXTENDED_INFO(13)"},
        {hosttest::BrokenPluginPath(), "parameter table", "PASS", "2 parameters"},
        {hosttest::BrokenPluginPath(), "GL state, changed parameters only", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::BrokenPluginPath(), "GL objects after", "FAIL", "FF_INSTANTIATE_GL(18)"},
        {hosttest::BrokenPluginPath(), "two instances in one context", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::BrokenPluginPath(), "two threads, two contexts", "WARN", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::LeakyPluginPath(), "two threads, two contexts", "WARN", "thread 1 frame "},
        {hosttest::BrokenPluginPath(), "frame cost at", "FAIL", "FF_INSTANTIATE_GL(18) failed"},
        {hosttest::BrokenPluginPath(), "padded input texture", "SKIP", "a source takes no input texture"},
        // The crash is pinned on the call, the instance and its frame, which
        // differ from check to check: one instance for ten frames, a new
        // instance for every frame, two instances in turn.
        {hosttest::CrashingPluginPath(), "description", "PASS", "CRS4"},
        {hosttest::CrashingPluginPath(), "GL state, changed parameters only", "FAIL",
         "in FF_PROCESS_OPENGL(17) on instance 1 at frame 4"},
        {hosttest::CrashingPluginPath(), "GL objects after", "FAIL", "in FF_PROCESS_OPENGL(17) on instance 4 at frame 1"},
        {hosttest::CrashingPluginPath(), "two instances in one context", "FAIL",
         "in FF_PROCESS_OPENGL(17) on instance 1 at frame 4"},
        {hosttest::CrashingPluginPath(), "bad calls", "PASS", ""},
        // Reading the whole texture instead of the picture passes everything
        // but the padded texture.
        {hosttest::IgnoresMaxUVPluginPath(), "padded input texture", "FAIL", "64x48 picture in a 101x69 texture"},
        {hosttest::IgnoresMaxUVPluginPath(), "GL state, changed parameters only", "PASS", ""},
        {hosttest::IgnoresMaxUVPluginPath(), "two instances in one context", "PASS", ""},
    };
    // Keyed by path. A case naming a fixture missing from runOf would find empty output and the
    // placeholder line.
    std::map<std::string, hosttest::CliResult> runs;
    for (const auto& p : runOf) {
        runs[p.first] = hosttest::RunHostCli("check " + Quoted(p.first) + p.second.first, dir);
        // 1, not a signal: a plug-in's crash stays inside its check.
        EXPECT_EQ(runs[p.first].exitCode, 1) << runs[p.first].out << runs[p.first].err;
        // The newline requires the expected text to be the end of the summary line.
        EXPECT_NE(runs[p.first].out.find(p.second.second + "\n"), std::string::npos) << runs[p.first].out;
    }
    for (const auto& c : cases) {
        const std::string line = LineOf(runs[c.plugin].out, c.check);
        // Status plus two spaces must open the line, so a reason that merely contains "PASS"
        // cannot match.
        EXPECT_EQ(line.rfind(std::string(c.status) + "  ", 0), 0u) << line;
        // An empty reason is found at position 0, so those cases check only the status.
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
}

TEST(HostCheckTest, RobustnessFindingsWarnAndFailOnlyWhenStrict)
{
    // The trusting fixture crashes on a null structure, as most plug-ins in
    // the field would: a WARN naming the probe; the contract holds.
    const std::string dir = hosttest::TestFolder("host_check_test");
    const std::string plugin = Quoted(hosttest::TrustingPluginPath());
    const std::string options = " --cycles 2 --cost-size 64x36 --cost-frames 1";
    // Without --strict, a robustness warning leaves the exit status at 0.
    const auto lenient = hosttest::RunHostCli("check " + plugin + options, dir);
    EXPECT_EQ(lenient.exitCode, 0) << lenient.out << lenient.err;
    const std::string line = LineOf(lenient.out, "bad calls");
    EXPECT_TRUE(StartsWith(line, "WARN  ")) << line;
    EXPECT_NE(line.find("in FF_INSTANTIATE_GL(18)"), std::string::npos) << line;
    // The one warning is the only finding; every other check passes.
    EXPECT_NE(lenient.out.find("10 passed, 1 warned, 0 failed, 0 skipped"), std::string::npos) << lenient.out;

    const std::string junit = dir + "/strict.xml";
    // --strict turns the warning into a failure, both in the exit status and in the JUnit file.
    const auto strict = hosttest::RunHostCli("check " + plugin + options + " --strict --junit " + Quoted(junit), dir);
    EXPECT_EQ(strict.exitCode, 1) << strict.out << strict.err;
    const std::string xml = hosttest::ReadAll(junit);
    EXPECT_EQ(XmlProblem(xml), "") << xml;
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
    // The failure keeps WARN as its type, so CI can tell it from a contract breach.
    EXPECT_NE(xml.find("<failure type=\"WARN\""), std::string::npos) << xml;
}

TEST(HostCheckTest, SaysOnceThatAFileIsNoPlugin)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    const std::string text = dir + "/notes.so";
    std::ofstream(text) << "not a library\n";
    // A missing file, a helper library, another non-plug-in library and a text file named .so.
    for (const std::string& file :
         {dir + "/missing.so", std::string(hosttest::NotAPluginPath()), std::string(QIVI_NON_PLUGIN_LIBRARY), text}) {
        const auto r = hosttest::RunHostCli("check " + Quoted(file), dir);
        // Exit 2, one stderr line naming the file, and nothing on stdout, so no check line or
        // summary is printed.
        EXPECT_EQ(r.exitCode, 2) << file;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << file;
    }
}

TEST(HostCheckTest, RefusesBadOptions)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    const std::string plugin = " " + Quoted(hosttest::RecordingPluginPath());
    // Zero cycles, a size with no height, an unknown option, a missing value, a report folder that
    // does not exist, a zero timeout, two plug-ins and no plug-in at all.
    for (const std::string& args : {plugin + " --cycles 0", plugin + " --cost-size 10", plugin + " --wobble 1",
                                    plugin + " --cycles", plugin + " --report /no/such/folder/r.json",
                                    plugin + " --timeout 0", plugin + plugin, std::string(" --strict")}) {
        const auto r = hosttest::RunHostCli("check" + args, dir);
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
    }
}

TEST(HostCheckTest, HelpDescribesEveryOption)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    const auto r = hosttest::RunHostCli("check --help", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(StartsWith(r.out, "usage: qivi-host check PLUGIN|FOLDER")) << r.out;
    for (const char* option : {"--strict", "--report FILE.json", "--junit FILE.xml", "--cycles N", "--cost-size WxH",
                               "--cost-frames N", "--cost-budget-ms MS", "--timeout S", "-h, --help"}) {
        const std::string line = LineOf(r.out, option);
        // The option, then words saying what it does.
        EXPECT_GT(line.size(), line.find(option) + std::strlen(option) + 10) << option << "\n" << r.out;
    }
}

// ---- A folder, a summary and the files for CI ---------------------------------

TEST(HostCheckTest, ChecksAFolderAndWritesReportsForCI)
{
    const std::string dir = hosttest::TestFolder("host_check_test");
    const std::string plugins = dir + "/plugins";
    // The subfolder gets a plug-in of its own, to show that the folder check does not recurse.
    std::filesystem::create_directories(plugins + "/older");
    // The letter prefixes set the order of the rows and of the JSON entries that the indices below
    // rely on.
    const std::pair<std::string, std::string> files[] = {
        {hosttest::RecordingPluginPath(), "a_recording.so"}, {hosttest::IgnoresMaxUVPluginPath(), "b_maxuv.so"},
        {hosttest::TrustingPluginPath(), "c_trusting.so"},   {hosttest::NotAPluginPath(), "d_helper.so"},
        {hosttest::RecordingPluginPath(), "older/e_old.so"},
    };
    for (const auto& f : files)
        std::filesystem::copy_file(f.first, plugins + "/" + f.second);
    // Not a .so file, so it must not appear anywhere in the output.
    std::ofstream(plugins + "/readme.txt") << "plug-ins\n";
    const std::string json = dir + "/report.json", junit = dir + "/report.xml";
    const auto r = hosttest::RunHostCli("check " + Quoted(plugins) + " --cycles 2 --cost-size 64x36 --cost-frames 1" +
                                            " --report " + Quoted(json) + " --junit " + Quoted(junit),
                                        dir);
    // The maxUV fixture FAILs; a WARN and a helper library do not count.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const size_t summary = r.out.find("summary of ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    // Only the summary table is searched, so a file name in the earlier per-plug-in output cannot
    // match.
    const std::string table = r.out.substr(summary);
    const struct {
        const char* file;
        const char* row; // what follows the file name, spaces squeezed
    } rows[] = {{"a_recording.so", "REC1 Recording Pass 11 0 0 0 PASS"},
                {"b_maxuv.so", "MUV1 Faulty Pass 10 0 1 0 FAIL"},
                {"c_trusting.so", "TRS1 Faulty Pass 10 1 0 0 WARN"},
                {"d_helper.so", "- - - - - - not a plug-in"}};
    for (const auto& row : rows) {
        std::string line = LineOf(table, row.file);
        // unique with this predicate collapses each run of spaces to one. The line keeps a single
        // leading space, since LineOf matched two.
        line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                   line.end());
        EXPECT_EQ(line, std::string(" ") + row.file + " " + row.row) << table;
    }
    EXPECT_EQ(r.out.find("e_old.so"), std::string::npos) << "subfolders are not searched";
    EXPECT_EQ(r.out.find("readme"), std::string::npos);

    const Json report = ReadJsonFile(json);
    // The report records the same exit status the process returned.
    EXPECT_EQ(report["exitStatus"].number, 1.0);
    // Four entries: the helper is listed, while the subfolder's plug-in and the readme are not.
    ASSERT_EQ(report["plugins"].items.size(), 4u);
    const Json& maxuv = report["plugins"].items[1];
    EXPECT_EQ(maxuv["path"].text, plugins + "/b_maxuv.so");
    EXPECT_EQ(maxuv["result"].text, "FAIL");
    EXPECT_EQ(maxuv["failed"].number, 1.0);
    bool sawPadded = false, sawQuotedName = false;
    for (const Json& check : maxuv["checks"].items) {
        if (check["name"].text == kPaddedCheck) {
            sawPadded = true;
            EXPECT_EQ(check["status"].text, "FAIL");
            EXPECT_EQ(check["tier"].text, "contract");
            EXPECT_NE(check["reason"].text.find("differs by up to"), std::string::npos);
        }
        // The description's quotes come through the escaping intact.
        sawQuotedName = sawQuotedName || check["reason"].text.find("\"Faulty Pass\"") != std::string::npos;
    }
    EXPECT_TRUE(sawPadded && sawQuotedName) << hosttest::ReadAll(json);
    const Json& trusting = report["plugins"].items[2];
    EXPECT_EQ(trusting["result"].text, "WARN");
    const Json& helper = report["plugins"].items[3];
    EXPECT_EQ(helper["result"].text, "not a plug-in");
    EXPECT_NE(helper["error"].text.find("no plugMain"), std::string::npos);
    // A file that is no plug-in has an error and no checks.
    EXPECT_TRUE(helper["checks"].items.empty());

    const std::string xml = hosttest::ReadAll(junit);
    EXPECT_EQ(XmlProblem(xml), "") << xml;
    // Without --strict the WARN is no failure; the helper is skipped.
    EXPECT_NE(xml.find("<testsuites name=\"qivi-host check\" tests=\"34\" failures=\"1\" errors=\"0\" skipped=\"1\""),
              std::string::npos)
        << xml;
    // The warning is reported as output tagged with its tier, not as a failure.
    EXPECT_NE(xml.find("<system-out>WARN (robustness): "), std::string::npos) << xml;
    // JUnit takes what follows a classname's last dot for the class.
    EXPECT_NE(xml.find("classname=\"c_trusting\""), std::string::npos) << xml;
    // No ".so" directly before a name attribute, so classnames drop the extension.
    EXPECT_EQ(xml.find(".so\" name="), std::string::npos) << xml;
}

TEST(HostCheckTest, ReportsStayValidWhateverThePluginSays)
{
    // Names and reasons are bytes a plug-in chose: quotes, markup, control
    // characters and broken UTF-8 must not break either file.
    const std::string dir = hosttest::TestFolder("host_check_test");
    // Built by hand, with no plug-in run, so the odd bytes reach both writers exactly as given.
    qhost::PluginCheckReport report;
    report.path = dir + "/odd \"name\".so";
    report.probe.kind = qhost::PluginProbe::Kind::Plugin;
    report.probe.id = "A<&>";
    // Tab and control bytes, two bytes that are never valid UTF-8, and a valid two-byte é.
    report.probe.name = std::string("tab\there \x01 bell\x07 \xff\xfe end \xc3\xa9");
    qhost::CheckResult result;
    result.status = qhost::CheckStatus::Fail;
    result.name = "description";
    // A backslash, quotes, a closing tag, a newline and a cut-off three-byte sequence.
    result.reason = "back\\slash \"quoted\" </failure> line\nbreak \xe2\x82";
    report.results.push_back(result);
    std::string error;
    ASSERT_TRUE(qhost::WriteJsonReport(dir + "/r.json", {report}, false, 1, &error)) << error;
    ASSERT_TRUE(qhost::WriteJUnitReport(dir + "/r.xml", {report}, false, &error)) << error;

    const Json json = ReadJsonFile(dir + "/r.json");
    const Json& plugin = json["plugins"].items.at(0);
    EXPECT_EQ(plugin["path"].text, report.path);
    EXPECT_EQ(plugin["id"].text, "A<&>");
    // Each invalid byte becomes U+FFFD (EF BF BD), so two bad bytes give two replacements. Control
    // characters and the valid é come back unchanged.
    EXPECT_EQ(plugin["name"].text, "tab\there \x01 bell\x07 \xef\xbf\xbd\xef\xbf\xbd end \xc3\xa9");
    EXPECT_EQ(plugin["checks"].items.at(0)["reason"].text,
              "back\\slash \"quoted\" </failure> line\nbreak \xef\xbf\xbd\xef\xbf\xbd");
    const std::string xml = hosttest::ReadAll(dir + "/r.xml");
    // XmlProblem rejects raw control bytes and bare '&', so passing means the writer left neither
    // raw in the file.
    EXPECT_EQ(XmlProblem(xml), "") << xml;
    // The closing-tag text in the reason is escaped, so it cannot end the failure element early.
    EXPECT_NE(xml.find("&lt;/failure&gt;"), std::string::npos) << xml;
}

} // namespace
