// Shared bits of the headless-host tests: a current GL context per test and
// the fixture plug-ins' paths.
#pragma once

#include "host/GLContext.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <memory>
#include <string>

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

inline const char* LeakyPluginPath() { return QIVI_LEAKY_PLUGIN_PATH; }
inline const char* BrokenPluginPath() { return QIVI_BROKEN_PLUGIN_PATH; }
inline const char* RecordingPluginPath() { return QIVI_RECORDING_PLUGIN_PATH; }

} // namespace hosttest
