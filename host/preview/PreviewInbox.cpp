/*
 * The window's key and drop callbacks queue key names and file paths here, and the preview loop
 * empties both queues with the Take calls.
 */
#include "host/preview/PreviewInbox.h"

#include <GLFW/glfw3.h>

#include <map>
#include <utility>

namespace qhost {

namespace {

// The table is built on first use; a key missing from it is ignored.
const std::map<int, std::string>& KeyNames()
{
    static const std::map<int, std::string> names = {
        {GLFW_KEY_SPACE, "space"}, {GLFW_KEY_RIGHT, "right"}, {GLFW_KEY_I, "i"}, {GLFW_KEY_V, "v"},
        {GLFW_KEY_L, "l"},         {GLFW_KEY_N, "n"},         {GLFW_KEY_S, "s"}, {GLFW_KEY_R, "r"},
        {GLFW_KEY_H, "h"},         {GLFW_KEY_T, "t"},         {GLFW_KEY_X, "x"}, {GLFW_KEY_F, "f"},
        {GLFW_KEY_ESCAPE, "escape"}};
    return names;
}

} // namespace

void Inbox::WindowKey(int key, int action, bool typing)
{
    if (action == GLFW_RELEASE || typing)
        return;
    // Auto-repeat is kept only for the right arrow, so holding it steps repeatedly.
    if (action == GLFW_REPEAT && key != GLFW_KEY_RIGHT)
        return;
    const auto it = KeyNames().find(key);
    if (it != KeyNames().end())
        keys_.push_back(it->second);
}

void Inbox::WindowDrop(int count, const char** paths)
{
    for (int i = 0; i < count; ++i)
        drops_.push_back(paths[i]);
}

std::vector<std::string> Inbox::TakeKeys()
{
    // Returns what was gathered and leaves the queue empty, so each key is delivered once.
    return std::exchange(keys_, {});
}

std::vector<std::string> Inbox::TakeDrops()
{
    return std::exchange(drops_, {});
}

} // namespace qhost
