// What reaches the preview between two passes of its loop: keys by name
// (typed, pressed on the panel or sent by a script) and files dropped on the
// window or named by a script. The loop takes them all once a pass.
#pragma once

#include <string>
#include <vector>

namespace qhost {

class Inbox {
public:
    // A key event of the window; none while the panel takes typed text, and
    // a held key repeats only as "right" (one more step).
    void WindowKey(int key, int action, bool typing);
    void WindowDrop(int count, const char** paths);
    void Key(const std::string& name) { keys_.push_back(name); }
    void Drop(const std::string& path) { drops_.push_back(path); }

    std::vector<std::string> TakeKeys();
    std::vector<std::string> TakeDrops();

private:
    std::vector<std::string> keys_, drops_;
};

} // namespace qhost
