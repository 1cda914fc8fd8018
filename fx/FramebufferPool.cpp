#include "fx/FramebufferPool.h"

#include "platform/Platform.h"

#include <algorithm>
#include <memory>

namespace fx {

namespace {

// Touched only from render and GL-release calls, which hosts make from their
// render thread, so there is no lock. The list is destroyed with the library;
// a target still listed then is dropped without GL calls (a render target's
// destructor makes none), as its context may be gone.
std::vector<std::unique_ptr<PoolEntry>>& Pool()
{
    static std::vector<std::unique_ptr<PoolEntry>> entries;
    return entries;
}

bool Matches(const PoolEntry& e, void* context, int width, int height)
{
    return e.context == context && e.width == width && e.height == height && e.format == GL_RGBA8 &&
           e.target.IsPresent();
}

}  // namespace

bool PoolAcquire(PoolHolder& holder, int width, int height)
{
    void* context = platform::CurrentGLContext();
    if (holder.entry && Matches(*holder.entry, context, width, height))
        return true;
    PoolRelease(holder);

    for (auto& e : Pool()) {
        if (Matches(*e, context, width, height)) {
            ++e->refCount;
            holder.entry = e.get();
            return true;
        }
    }
    auto entry = std::make_unique<PoolEntry>();
    entry->context = context;
    entry->width = width;
    entry->height = height;
    entry->refCount = 1;
    if (!entry->target.Initialise(width, height, GL_RGBA8))
        return false;
    holder.entry = entry.get();
    Pool().push_back(std::move(entry));
    return true;
}

void PoolRelease(PoolHolder& holder)
{
    PoolEntry* entry = holder.entry;
    if (!entry)
        return;
    holder.entry = nullptr;
    if (--entry->refCount > 0)
        return;
    auto& pool = Pool();
    auto it = std::find_if(pool.begin(), pool.end(), [&](const auto& e) { return e.get() == entry; });
    if (it == pool.end())
        return;
    std::unique_ptr<PoolEntry> owned = std::move(*it);
    pool.erase(it);
    owned->target.Release();
}

std::vector<PoolEntryInfo> PoolSnapshot()
{
    std::vector<PoolEntryInfo> out;
    for (const auto& e : Pool())
        out.push_back({e->context, e->width, e->height, e->refCount});
    return out;
}

}  // namespace fx
