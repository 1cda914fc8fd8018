// Shared bits of the headless-host tests: a current GL context per test and
// the fixture plug-ins' paths.
#pragma once

#include "host/GLContext.h"

#include <gtest/gtest.h>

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

inline const char* LeakyPluginPath() { return QIVI_LEAKY_PLUGIN_PATH; }
inline const char* BrokenPluginPath() { return QIVI_BROKEN_PLUGIN_PATH; }

} // namespace hosttest
