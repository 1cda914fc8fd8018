// A plug-in library file as the loader will see it. A build in progress, an
// interrupted copy or a full disk leave a library shorter than its headers
// say; the system loader maps such a file and dies on the first page past
// its end (SIGBUS), so the headers are read against the file's size before
// any loader sees it. The loader then gets a private copy of exactly the
// bytes that were checked: a build may overwrite the original while the host
// runs, and what is loaded cannot change under it.
#pragma once

#include <memory>
#include <string>

namespace qhost {

// True when `bytes` is a whole ELF or PE library: every header, program
// segment and section it names lies within it. Otherwise false, with the
// reason in *why ("truncated: ...", "not a shared library ...").
bool VerifyPluginBytes(const std::string& bytes, std::string* why);

// The same for a file (UTF-8 path); a missing or unreadable file says so.
bool VerifyPluginFile(const std::string& path, std::string* why);

// A checked copy of a plug-in in a private folder of its own, removed with
// the last holder.
class PluginCopy {
public:
    // Reads `path` once, checks the bytes read and writes them into a new
    // private folder under the file's own name. Null, with one line in *why
    // naming `path`, when the file is missing, truncated or no library.
    static std::shared_ptr<PluginCopy> Make(const std::string& path, std::string* why);

    // The copy this process already holds of `path` while the file is
    // unchanged since (same size and modification time), else a new one.
    // Keeps the copies of one run to one (a child process of `check` finds
    // its parent's), while a rebuilt file is copied afresh.
    static std::shared_ptr<PluginCopy> Share(const std::string& path, std::string* why);

    ~PluginCopy();
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    const std::string& Path() const { return path_; }     // the copy
    const std::string& Source() const { return source_; } // the original

private:
    PluginCopy() = default;
    std::string folder_, path_, source_;
    std::string stamp_; // the original's size and time when it was read
};

// Removes every copy still alive, for a process that has to end where it
// stands (the preview's display is gone), past the holders' destructors.
void RemovePluginCopies();

} // namespace qhost
