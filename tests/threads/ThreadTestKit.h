// What the thread runner's tests share.
#pragma once

#include "host/core/Plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace threadtest {

// The echo plug-in built with this tree, loaded and initialised.
inline std::unique_ptr<qhost::Plugin> LoadEcho()
{
    std::string error;
    std::unique_ptr<qhost::Plugin> plugin = qhost::Plugin::Load(QIVI_PLUGIN_PATH, &error);
    EXPECT_TRUE(plugin) << error;
    if (plugin) {
        EXPECT_TRUE(plugin->Initialise());
    }
    return plugin;
}

}  // namespace threadtest
