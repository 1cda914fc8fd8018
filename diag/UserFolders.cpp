#include "diag/UserFolders.h"

#include "platform/Platform.h"

namespace diag {

namespace {

const std::vector<std::string>* g_override = nullptr;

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
    if (g_override)
        return *g_override;
    static std::vector<std::string> list;
    static std::string documents;
    static bool lookedUp = false;
    if (!list.empty())
        return list;
    // The shell is asked once per process even when the list stays empty;
    // only the environment is read again then.
    if (!lookedUp) {
        lookedUp = true;
        documents = platform::DocumentsFolder();
    }
    list = BuildUserFolderList(documents);
    return list;
}

void OverrideUserFolderList(const std::vector<std::string>* folders) { g_override = folders; }

}  // namespace diag
