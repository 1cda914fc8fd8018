#include "diag/UserFolders.h"

#include "platform/Platform.h"

#include <atomic>
#include <mutex>

namespace diag {

namespace {

std::atomic<const std::vector<std::string>*> g_override{nullptr};

std::string FolderEntry(const std::string& base, bool underDocuments)
{
    const char sep = platform::PathSeparator();
    std::string entry = base;
    entry += sep;
    if (underDocuments) {
        entry += "Documents";
        entry += sep;
    }
    entry += "QivFX";
    entry += sep;
    return entry;
}

}  // namespace

std::vector<std::string> BuildUserFolderList(const std::string& documents)
{
    std::vector<std::string> list;
    if (!documents.empty())
        list.push_back(FolderEntry(documents, false));
    for (const char* name : platform::ProfileFolderVariables()) {
        std::string value;
        if (platform::GetEnv(name, &value))
            list.push_back(FolderEntry(value, true));
    }
    return list;
}

const std::vector<std::string>& UserFolderList()
{
    if (const std::vector<std::string>* replaced = g_override.load())
        return *replaced;
    // The shell is asked once per process even when the list stays empty;
    // only the environment is read again then.
    static const std::string documents = platform::DocumentsFolder();
    // Instances on several host threads may ask at once. The list is filled
    // only while it is empty and never changes once it is not, so a reference
    // to it stays valid; an empty answer is a list of its own that nobody fills.
    static std::mutex mutex;
    static std::vector<std::string> list;
    static const std::vector<std::string> none;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!list.empty())
            return list;
    }
    std::vector<std::string> built = BuildUserFolderList(documents);
    std::lock_guard<std::mutex> lock(mutex);
    if (list.empty())
        list = std::move(built);
    return list.empty() ? none : list;
}

void OverrideUserFolderList(const std::vector<std::string>* folders) { g_override.store(folders); }

}  // namespace diag
