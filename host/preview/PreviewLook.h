// Where the preview's `s` key keeps a look. A file this session has not
// written is replaced only when `s` comes twice in a row (the first says so),
// and a file is replaced only once its new text is whole on disk.
#pragma once

#include <string>

namespace qhost {

class LookFile {
public:
    explicit LookFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    // True when `text` is in the file; *message says what happened either way.
    bool Save(const std::string& text, std::string* message);
    // Any other key between two presses of `s` withdraws the question.
    void Withdraw() { asked_ = false; }

private:
    std::string path_;
    bool ours_ = false, asked_ = false;
};

} // namespace qhost
