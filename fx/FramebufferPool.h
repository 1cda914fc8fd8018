// Process-wide 8-bit targets shared by the instances of one GL context that
// render at the same size. A target's content lives only within one render
// call, so sharing never shows one instance's picture in another. A target is
// never shared between contexts, not even contexts that share textures: its
// framebuffer is a container object, valid only in the context that made it.
// Safe to call from several threads, each with its own context current.
#pragma once

#include "fx/RenderTargets.h"

#include <vector>

namespace fx {

struct PoolEntry {
    const void* context = nullptr; // the key of its GL context
    int width = 0;
    int height = 0;
    GLenum format = GL_RGBA8;
    int refCount = 0;
    RenderTarget target;
};

// A slot in an instance that refers to at most one entry.
struct PoolHolder {
    PoolEntry* entry = nullptr;
    RenderTarget* Target() const { return entry ? &entry->target : nullptr; }
};

bool PoolAcquire(PoolHolder& holder, int width, int height);
void PoolRelease(PoolHolder& holder);

// Read-only view for diagnostics and tests: the entries in list order.
struct PoolEntryInfo {
    const void* context;
    int width;
    int height;
    int refCount;
};
std::vector<PoolEntryInfo> PoolSnapshot();

}  // namespace fx
