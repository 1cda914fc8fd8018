// Shared bits of the headless-host tests: a current GL context per test and
// the fixture plug-ins' paths.
#pragma once

#include "host/core/GLContext.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

class WithGLContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        context_ = qhost::GLContext::Create(&error);
        ASSERT_TRUE(context_) << error;
        ASSERT_TRUE(context_->MakeCurrent());
    }
    void TearDown() override { context_.reset(); }

    std::unique_ptr<qhost::GLContext> context_;
};

// Reads a PNG with libpng (an independent reader) into bottom-up rows, as the
// host keeps its frames; empty on failure.
inline std::vector<uint8_t> ReadPngWithLibpng(const std::string& path, int* w, int* h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> top;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return top;
    image.format = PNG_FORMAT_RGBA;
    top.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, top.data(), 0, nullptr))
        return {};
    *w = int(image.width);
    *h = int(image.height);
    std::vector<uint8_t> bottomUp(top.size());
    const size_t row = size_t(*w) * 4;
    for (int y = 0; y < *h; ++y)
        std::copy_n(&top[size_t(y) * row], row, &bottomUp[size_t(*h - 1 - y) * row]);
    return bottomUp;
}

struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of the build tree for the running test alone, emptied first, so
// that tests may run in parallel.
inline std::string TestFolder(const std::string& area)
{
    const std::string dir = std::string(QIVI_BINARY_DIR) + "/" + area + "/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs qivi-host with the arguments (shell-quoted by the caller); stdout and
// stderr land in files of `dir`.
inline CliResult RunHostCli(const std::string& args, const std::string& dir)
{
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const std::string command = std::string("'") + QIVI_HOST_CLI_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CliResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// Lines of the host's own; the plug-in may log to stderr as well.
inline int HostLines(const std::string& err)
{
    std::istringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("[plugin log]", 0) != 0;
    return count;
}

// The size of the output a running render is writing for `target`: until it
// is whole it sits under a temporary name beside the target.
inline uintmax_t OutputInProgressSize(const std::string& target)
{
    const std::filesystem::path t(target);
    const std::string suffix = "-" + t.filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(t.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qivi-", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return entry.file_size(ec);
    }
    return 0;
}

inline std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

inline const char* LeakyPluginPath() { return QIVI_LEAKY_PLUGIN_PATH; }
inline const char* BrokenPluginPath() { return QIVI_BROKEN_PLUGIN_PATH; }
inline const char* RecordingPluginPath() { return QIVI_RECORDING_PLUGIN_PATH; }
inline const char* NotAPluginPath() { return QIVI_NOT_A_PLUGIN_PATH; }
inline const char* CrashingPluginPath() { return QIVI_CRASHING_PLUGIN_PATH; }
inline const char* HangingPluginPath() { return QIVI_HANGING_PLUGIN_PATH; }
inline const char* IgnoresMaxUVPluginPath() { return QIVI_IGNORES_MAXUV_PLUGIN_PATH; }
inline const char* TrustingPluginPath() { return QIVI_TRUSTING_PLUGIN_PATH; }

} // namespace hosttest
