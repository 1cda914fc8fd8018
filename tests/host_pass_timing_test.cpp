// Pass timing in the shipped plug-in: FX_PASS_TIMES has to be in the
// environment when the library loads, so every case is a fresh qivi-host
// process rendering the echo.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HostRun {
    int exitCode = -1;
    std::vector<std::string> passLines;
    std::string err;
};

// Renders with FX_PASS_TIMES present (empty: only its presence counts).
HostRun RenderEchoWithPassTimes(int frames)
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/host_pass_timing_test/" + std::to_string(frames);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string err = dir + "/stderr.txt";
    const std::string command = std::string("FX_PASS_TIMES= '") + QIVI_HOST_CLI_PATH +
                                "' render '" + QIVI_PLUGIN_PATH + "' --size 16x16 --frames " +
                                std::to_string(frames) + " --out '" + dir + "/frames' >'" + dir +
                                "/stdout.txt' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    HostRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("passes ms:", 0) == 0)
            r.passLines.push_back(line);
    return r;
}

TEST(PassTiming, EveryThirtiethFramePrintsTheEightStages)
{
    // Lines on the 30th and 60th frame only; the in-process tests show that
    // setting the variable after loading prints nothing.
    const HostRun sixty = RenderEchoWithPassTimes(60);
    EXPECT_EQ(sixty.exitCode, 0) << "GL state left changed, an error, or objects left after release\n"
                                 << sixty.err;
    ASSERT_EQ(sixty.passLines.size(), 2u) << sixty.err;
    static const std::regex line(
        R"(passes ms: stab (\d+\.\d{3}) fields (\d+\.\d{3}) hist (\d+\.\d{3}) pre (\d+\.\d{3}) )"
        R"(state (\d+\.\d{3}) main (\d+\.\d{3}) blit (\d+\.\d{3}) debris (\d+\.\d{3}))");
    for (const std::string& text : sixty.passLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_GT(std::stod(m[2]), 0.0) << "the field passes draw every frame: " << text;
        EXPECT_GT(std::stod(m[6]), 0.0) << "the main pass draws every frame: " << text;
    }
}

}  // namespace
