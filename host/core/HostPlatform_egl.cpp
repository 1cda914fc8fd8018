// Linux platform layer: EGL on Mesa's surfaceless platform (no X server, no
// GPU needed; llvmpipe renders) and dlopen for plug-ins.
#include "host/core/HostPlatform.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qhost {
namespace platform {

// Pairs the context with the display it was made on, because eglMakeCurrent and eglDestroyContext
// need both, and a driver-instance-1 context may live on a different display than Display().
struct NativeContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {

// Outcome of opening one display: either a usable display or EGL_NO_DISPLAY with the reason. It is
// cached per process, so CreateContext hands the same text back on every later failure.
struct DisplayState {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

// Extension lists are space-separated names, and a bare strstr would accept a longer name that
// starts with this one. A hit therefore counts only when it begins the list or follows a space,
// and ends at the terminator or a space. Example: "EGL_X_foo EGL_X" searched for "EGL_X" rejects
// the first hit (next char '_'), moves on by len and accepts the second. A null list, meaning the
// query failed, counts as absent.
bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = (p == list) || p[-1] == ' ';
        const bool endOk = p[len] == '\0' || p[len] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}

DisplayState OpenDisplay()
{
    DisplayState state;
    // Client extensions are queried without a display, and must show the surfaceless platform
    // before a display of that platform is asked for.
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
        state.error = "EGL_MESA_platform_surfaceless is not available";
        return state;
    }
    // eglGetPlatformDisplayEXT is an extension entry point, so it is reached only through
    // eglGetProcAddress.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        state.error = "eglGetPlatformDisplayEXT is not available";
        return state;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        state.error = "no surfaceless EGL display";
        return state;
    }
    EGLint major = 0, minor = 0;
    // On failure state.display stays EGL_NO_DISPLAY, so callers see the error rather than an
    // uninitialised display.
    if (!eglInitialize(display, &major, &minor)) {
        state.error = "eglInitialize failed";
        return state;
    }
    // Every context is made current with EGL_NO_SURFACE (see MakeCurrent), which needs this
    // display extension.
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        state.error = "EGL_KHR_surfaceless_context is not available";
        return state;
    }
    state.display = display;
    return state;
}

// The software device's display: a second driver instance beside the
// surfaceless one, with a rasteriser of its own.
DisplayState OpenDeviceDisplay()
{
    DisplayState state;
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // All three entry points and the client extension must be present; any one missing ends the
    // search with the same message.
    if (!HasExtension(clientExts, "EGL_EXT_platform_device") || !queryDevices || !queryDeviceString ||
        !getPlatformDisplay) {
        state.error = "EGL_EXT_platform_device is not available";
        return state;
    }
    // At most eight devices are examined, and a failed query is treated as finding none.
    EGLDeviceEXT devices[8];
    EGLint count = 0;
    if (!queryDevices(8, devices, &count))
        count = 0;
    // The loop stops at the first device that is a software device, initialises and supports
    // surfaceless contexts; a device failing any of these checks is skipped.
    for (EGLint i = 0; i < count && state.display == EGL_NO_DISPLAY; ++i) {
        if (!HasExtension(queryDeviceString(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            continue;
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        EGLint major = 0, minor = 0;
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor) &&
            HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
            state.display = display;
    }
    if (state.display == EGL_NO_DISPLAY)
        state.error = "no software EGL device";
    return state;
}

// One display for the process: eglTerminate is not reference counted and
// would pull the rug from under every other context, so it is never called.
const DisplayState& Display()
{
    // Function-local static: opened on first use with thread-safe initialisation, and a failure is
    // cached as well, so later calls neither retry nor report a different error.
    static const DisplayState state = OpenDisplay();
    return state;
}

// The second driver instance, or the first where there is none.
const DisplayState& SecondDisplay()
{
    static const DisplayState device = OpenDeviceDisplay();
    // Without a software device display, instance 1 shares instance 0's display, and the device's
    // own error text is not passed on.
    return device.display != EGL_NO_DISPLAY ? device : Display();
}

// Every error out-parameter in this file may be null.
void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Under EGL_KHR_no_config_context a context needs no config. Otherwise the first RGBA8
// OpenGL-capable config is taken, with surface type 0 because no surface is ever made. Returns
// nullptr when none matches.
EGLConfig ChooseConfig(EGLDisplay display)
{
    if (HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context"))
        return EGL_NO_CONFIG_KHR;
    const EGLint attribs[] = {
        EGL_SURFACE_TYPE, 0,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1)
        return nullptr;
    return config;
}

} // namespace

NativeContext* CreateContext(std::string* error, int driverInstance)
{
    // Any driverInstance other than 1 uses the process display.
    const DisplayState& state = driverInstance == 1 ? SecondDisplay() : Display();
    if (state.display == EGL_NO_DISPLAY) {
        SetError(error, state.error);
        return nullptr;
    }
    // eglBindAPI applies to the calling thread, so it is repeated on each creation rather than
    // once per display.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        SetError(error, "eglBindAPI(EGL_OPENGL_API) failed");
        return nullptr;
    }
    EGLConfig config = ChooseConfig(state.display);
    // EGL_NO_CONFIG_KHR is itself a null config, so the extension is checked again to tell "no
    // config needed" from "none found".
    if (config == nullptr && !HasExtension(eglQueryString(state.display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        SetError(error, "no EGL config with OpenGL support");
        return nullptr;
    }
    const EGLint attribs[] = {
        EGL_CONTEXT_MAJOR_VERSION, 4,
        EGL_CONTEXT_MINOR_VERSION, 1,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE};
    EGLContext context = eglCreateContext(state.display, config, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) {
        char text[96];
        // The eglGetError code is printed in hex so the failure can be matched to EGL's error
        // names.
        std::snprintf(text, sizeof text, "eglCreateContext (OpenGL 4.1 core) failed: 0x%04x", eglGetError());
        SetError(error, text);
        return nullptr;
    }
    // The caller owns the record and frees it only through DestroyContext.
    auto* native = new NativeContext;
    native->display = state.display;
    native->context = context;
    return native;
}

void DestroyContext(NativeContext* context)
{
    if (!context)
        return;
    // A context current on this thread is released first, so it is not left current after this
    // record is deleted.
    if (eglGetCurrentContext() == context->context)
        ReleaseCurrent();
    eglDestroyContext(context->display, context->context);
    delete context;
}

bool MakeCurrent(NativeContext* context)
{
    if (!context)
        return false;
    // No surfaces: drawing goes only into framebuffers the caller creates.
    return eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context) == EGL_TRUE;
}

void ReleaseCurrent()
{
    // The current display is preferred so a context on the second display is released through its
    // own display; with nothing current it falls back to the process display, and does nothing if
    // that never opened.
    EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY)
        display = Display().display;
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* NativeHandle(const NativeContext* context)
{
    return context ? context->context : nullptr;
}

void* OpenLibrary(const std::string& path, std::string* error, const std::string& /*dependencyFolder*/)
{
    // A bare file name would make dlopen search the system paths; a host loads
    // exactly the file it was given.
    std::string target = path;
    // Example: "plugin.so" becomes "./plugin.so", resolved against the working folder.
    if (target.find('/') == std::string::npos)
        target = "./" + target;
    // RTLD_NOW resolves every symbol at load, so a missing import fails here and not in a later
    // call; RTLD_LOCAL keeps the plug-in's symbols from satisfying libraries loaded after it.
    void* library = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        SetError(error, why ? why : ("cannot load " + path));
    }
    return library;
}

void* FindSymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

void CloseLibrary(void* library)
{
    if (library)
        dlclose(library);
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string* error)
{
    // errno is turned into text at once, before another call can change it.
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    SetError(error, std::strerror(errno));
    return false;
}

bool FlushToDisk(std::FILE* file)
{
    return fsync(fileno(file)) == 0;
}

int ProcessId()
{
    return int(getpid());
}

std::string MakePrivateFolder(std::string* error)
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and non-empty, else /tmp; mkdtemp replaces the six X characters and creates
    // the folder with mode 0700.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qivi-host-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        // The message names only the parent folder, cut at the last '/', since the X pattern means
        // nothing to a user.
        SetError(error, "cannot make a private folder in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                            std::strerror(errno));
        return std::string();
    }
    return pattern;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    // Linux arguments are taken unchanged as bytes.
    return std::vector<std::string>(argv, argv + argc);
}

void SetEnvironment(const char* name, const char* value, bool onlyIfUnset)
{
    // An overwrite flag of 0 makes setenv keep a value already set.
    setenv(name, value, onlyIfUnset ? 0 : 1);
}

bool StderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool RunIsolated(const std::function<void(const SayLine& say)>& work, int timeoutSeconds,
                 std::vector<std::string>* said, std::string* death, const volatile std::sig_atomic_t* forwardSignal)
{
    int fds[2];
    if (pipe(fds) != 0) {
        SetError(death, "cannot make a pipe");
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // stdout and stderr were flushed just before so the child does not inherit buffered output and
    // print it a second time.
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        SetError(death, "cannot start a child process");
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        const int out = fds[1];
        // Each line is written whole, looping over partial writes; a failing write, for instance
        // when the reader has gone, drops the rest of that line.
        work([out](const std::string& line) {
            const std::string text = line + "\n";
            for (size_t done = 0; done < text.size();) {
                const ssize_t n = write(out, text.data() + done, text.size() - done);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
        });
        // No destructors or exit handlers: they belong to the parent's world.
        _exit(0);
    }
    // The parent must close its copy of the write end, or read would never see end of file after
    // the child exits.
    close(fds[1]);
    std::string text;
    bool timedOut = false;
    // The limit counts 250 ms poll slices of silence; for example timeoutSeconds 5 allows 20 empty
    // polls in a row before SIGKILL.
    const int limitMs = timeoutSeconds * 1000;
    int waitedMs = 0;
    bool forwarded = false;
    for (;;) {
        // Sent at most once per run, however long the flag stays set.
        if (forwardSignal && *forwardSignal && !forwarded) {
            kill(pid, int(*forwardSignal));
            forwarded = true;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 250);
        // An interrupted poll restarts without adding to the waited time.
        if (ready < 0 && errno == EINTR)
            continue; // a stop signal the host catches; the child sees it too
        if (ready == 0) {
            waitedMs += 250;
            if (waitedMs >= limitMs) {
                timedOut = true;
                kill(pid, SIGKILL);
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means end of file: the child exited and its write end closed; a read error
        // also ends the loop.
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
        waitedMs = 0; // the time limit is for silence: a call that does not return
    }
    close(fds[0]);
    int status = 0;
    // Reaping the child, also after SIGKILL, gives its status and leaves no zombie; the wait is
    // retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    size_t begin = 0;
    // Splits the collected output at newlines and keeps a final unterminated line, as from a child
    // that died mid-write; "a\nb" gives "a" and "b", while "a\n" gives only "a".
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        said->push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    // Checked first because the SIGKILL above would otherwise read as a crash with a signal.
    if (timedOut) {
        SetError(death, "did not finish within " + std::to_string(timeoutSeconds) + " s");
        return false;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        SetError(death, "crashed with signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
        return false;
    }
    // Any other ending, such as work calling exit with a non-zero code, is reported by its status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetError(death, "exited with status " + std::to_string(WEXITSTATUS(status)));
        return false;
    }
    return true;
}

} // namespace platform
} // namespace qhost
