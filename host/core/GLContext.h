// An offscreen OpenGL 4.1 core context for driving plug-ins without a window.
// Each Create() gives a separate, unshared context; several may coexist.
#pragma once

#include <memory>
#include <string>

namespace qhost {

namespace platform {
struct NativeContext;
}

class GLContext {
public:
    // `driverInstance`: see platform::CreateContext.
    static std::unique_ptr<GLContext> Create(std::string* error = nullptr, int driverInstance = 0);
    ~GLContext();

    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes this context current on the calling thread. The first successful
    // call in the process also loads the host's GL entry points.
    bool MakeCurrent();
    static void ReleaseCurrent();
    void* NativeHandle() const;

private:
    explicit GLContext(platform::NativeContext* native);
    platform::NativeContext* native_ = nullptr;
};

// True once the host's GL entry points are usable (after a MakeCurrent).
bool HostGLLoaded();

// Loads the host's GL entry points for a context made elsewhere (the
// preview's window), which must be current. False when GL is unusable.
bool LoadHostGL();

} // namespace qhost
