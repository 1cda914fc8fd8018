#include "fx/FramebufferPool.h"

#include "ffgl/ContextIdentity.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace fx {

namespace {

using EntryList = std::vector<std::unique_ptr<PoolEntry>>;

// Hosts that render layers or a preview on threads of their own call render
// and GL release from several threads at once, each in its own context, so
// the list is locked. The lock covers list operations only: targets are made
// and deleted outside it, since a driver may block in either.
//
// The mutex is constant-initialised and the list lives on the heap only while
// it has entries, so nothing here depends on the order in which static
// objects are destroyed when the library unloads: an instance deleted then
// can still give its entry back.
std::mutex g_poolMutex;
EntryList* g_entries = nullptr;

bool Matches(const PoolEntry& e, ffglex::ContextKey context, int width, int height)
{
    return e.context == context && e.width == width && e.height == height && e.format == GL_RGBA8 &&
           e.target.IsPresent();
}

// Under the lock: takes one more use of a listed entry that fits.
PoolEntry* TakeListed(ffglex::ContextKey context, int width, int height)
{
    if (!g_entries)
        return nullptr;
    for (auto& e : *g_entries) {
        if (Matches(*e, context, width, height)) {
            ++e->refCount;
            return e.get();
        }
    }
    return nullptr;
}

// Under the lock: drops one use; hands back the entry when it was the last.
std::unique_ptr<PoolEntry> DropUse(PoolEntry* entry)
{
    if (--entry->refCount > 0 || !g_entries)
        return nullptr;
    auto it = std::find_if(g_entries->begin(), g_entries->end(), [&](const auto& e) { return e.get() == entry; });
    if (it == g_entries->end())
        return nullptr;
    std::unique_ptr<PoolEntry> owned = std::move(*it);
    g_entries->erase(it);
    if (g_entries->empty()) {
        delete g_entries;
        g_entries = nullptr;
    }
    return owned;
}

}  // namespace

bool PoolAcquire(PoolHolder& holder, int width, int height)
{
    ffglex::ContextKey context = ffglex::CurrentContextKey();
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        if (holder.entry && Matches(*holder.entry, context, width, height))
            return true;
    }
    PoolRelease(holder);
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        if (PoolEntry* listed = TakeListed(context, width, height)) {
            holder.entry = listed;
            return true;
        }
    }
    // No other thread can list an entry for this context meanwhile: a context
    // is current on one thread at a time.
    auto entry = std::make_unique<PoolEntry>();
    entry->context = context;
    entry->width = width;
    entry->height = height;
    entry->refCount = 1;
    if (!entry->target.Initialise(width, height, GL_RGBA8))
        return false;
    holder.entry = entry.get();
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (!g_entries)
        g_entries = new EntryList;
    g_entries->push_back(std::move(entry));
    return true;
}

void PoolRelease(PoolHolder& holder)
{
    PoolEntry* entry = holder.entry;
    if (!entry)
        return;
    holder.entry = nullptr;
    std::unique_ptr<PoolEntry> last;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        last = DropUse(entry);
    }
    if (!last)
        return;
    // Names mean something only in their own context; in any other the
    // target is dropped without a GL call (a render target's destructor makes
    // none) rather than deleting whatever carries those names there.
    if (last->context == ffglex::CurrentContextKey())
        last->target.Release();
}

std::vector<PoolEntryInfo> PoolSnapshot()
{
    std::vector<PoolEntryInfo> out;
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (g_entries)
        for (const auto& e : *g_entries)
            out.push_back({e->context, e->width, e->height, e->refCount});
    return out;
}

}  // namespace fx
