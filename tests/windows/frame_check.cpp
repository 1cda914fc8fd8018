// Drives the Windows plug-in through GL instantiation and a few frames the
// way a host does, in a WGL 4.1 core context (run under wine on Xvfb, where
// Mesa renders): GLEW compiled in from source has to load the entry points
// through wglGetProcAddress, the programs have to compile, and the plug-in
// has to hand the host's GL state back as it found it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/wglext.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Host-side FFGL types declared locally. Call fills the pointer member. Each result is read as
// UIntValue or PointerValue, depending on the code sent.
union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
struct FFGLViewport {
    uint32_t x, y, width, height;
};
// Five 32-bit fields need no padding, which gives the 20 bytes asserted below. The host sets the
// hardware size equal to the size because both host textures are exactly kWidth by kHeight.
struct FFGLTexture {
    uint32_t width, height, hardwareWidth, hardwareHeight;
    uint32_t handle;
};
static_assert(sizeof(FFGLTexture) == 20, "FFGLTextureStruct is 20 bytes");
// On x64 this is the 4-byte count, then 4 bytes of padding so the 8-byte pointer is aligned, then
// the 4-byte FBO name, then 4 bytes of tail padding: 4+4+8+4+4 = 24, the size asserted below.
struct ProcessOpenGL {
    uint32_t numInputTextures;
    FFGLTexture** inputTextures;
    uint32_t hostFBO;
};
static_assert(sizeof(ProcessOpenGL) == 24, "ProcessOpenGLStruct is 24 bytes");

using PlugMainFn = FFMixed(__stdcall*)(uint32_t, FFMixed, void*);

// The plugMain codes this host sends. main sends 34 once. Each instance then gets 18, then 20 and
// 17 for every frame, then 19. main sends 2 last.
constexpr uint32_t kDeinitialise = 2, kProcessOpenGL = 17, kInstantiateGL = 18, kDeinstantiateGL = 19,
                   kSetTime = 20, kInitialiseV2 = 34;
// Instantiate turns an instance pointer equal to this value into nullptr, so callers test only for
// null.
constexpr uintptr_t kFailPointer = 0xFFFFFFFFu;
// Shared by the window, both host textures, every viewport and the read-back in CheckOutput.
constexpr int kWidth = 64, kHeight = 48;

// Incremented by each failed Expect; main turns any nonzero count into exit status 1 and prints
// FAILED.
int g_failures = 0;

// Every check prints a line, passed or not, so one run's log shows all the results rather than
// only the first failure.
void Expect(bool ok, const std::string& what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

// ---- GL context and the few entry points the host side needs ----------------

PFNGLGENFRAMEBUFFERSPROC pglGenFramebuffers;
// The framebuffer-object functions are not among the GL 1.1 functions that opengl32.dll exports.
// CreateCoreContext therefore loads all five through wglGetProcAddress while the core context is
// current.
PFNGLBINDFRAMEBUFFERPROC pglBindFramebuffer;
PFNGLFRAMEBUFFERTEXTURE2DPROC pglFramebufferTexture2D;
PFNGLCHECKFRAMEBUFFERSTATUSPROC pglCheckFramebufferStatus;
PFNGLDELETEFRAMEBUFFERSPROC pglDeleteFramebuffers;

// Stores whatever wglGetProcAddress gives for the name, cast to the pointer type, and reports
// whether it is non-null. The pointer belongs to the context that is current at the time of the
// call.
template <typename Fn>
bool Load(Fn* fn, const char* name)
{
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(wglGetProcAddress(name)));
    return *fn != nullptr;
}

// Gives the thread a current 4.1 core context on a hidden window's DC, then loads the framebuffer
// entry points. It returns false at the first step that fails. The out parameters are written only
// once the core context is current.
bool CreateCoreContext(HDC* dcOut, HGLRC* rcOut)
{
    HINSTANCE inst = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    // CS_OWNDC gives the window a private DC that keeps its pixel format for as long as the
    // context made on it is in use.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = inst;
    wc.lpszClassName = "QiviFrameCheck";
    RegisterClassA(&wc);
    // The window is never shown; it only supplies a DC that can carry a pixel format.
    HWND window = CreateWindowA(wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, kWidth, kHeight, nullptr,
                                nullptr, inst, nullptr);
    if (!window)
        return false;
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    const int format = ChoosePixelFormat(dc, &pfd);
    // A pixel format has to be set on the DC before wglCreateContext can make any context on it.
    if (format == 0 || !SetPixelFormat(dc, format, &pfd))
        return false;
    // A legacy context first: only through it can the core one be asked for.
    HGLRC legacy = wglCreateContext(dc);
    // wglCreateContextAttribsARB can only be fetched through wglGetProcAddress, which needs a
    // current context, so this legacy context is made current first.
    if (!legacy || !wglMakeCurrent(dc, legacy))
        return false;
    PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs = nullptr;
    Load(&createContextAttribs, "wglCreateContextAttribsARB");
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                           WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
    // If the attribs entry point could not be loaded, core stays null and the function returns
    // false below.
    HGLRC core = createContextAttribs ? createContextAttribs(dc, nullptr, attribs) : nullptr;
    // The legacy context is released and deleted before the core one is made current. The core
    // context is then the only one the host and the plug-in share.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!core || !wglMakeCurrent(dc, core))
        return false;
    *dcOut = dc;
    *rcOut = core;
    // These loads run only after the core context is current, because wglGetProcAddress results
    // belong to the current context. The && chain stops at the first name that fails to load.
    return Load(&pglGenFramebuffers, "glGenFramebuffers") && Load(&pglBindFramebuffer, "glBindFramebuffer") &&
           Load(&pglFramebufferTexture2D, "glFramebufferTexture2D") &&
           Load(&pglCheckFramebufferStatus, "glCheckFramebufferStatus") &&
           Load(&pglDeleteFramebuffers, "glDeleteFramebuffers");
}

// With null pixels the storage is allocated but its contents are undefined; the output texture is
// made this way. Linear filters without mipmaps make a single level enough for the texture to be
// complete.
GLuint MakeTexture(const std::vector<uint8_t>* pixels)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels ? pixels->data() : nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Opaque gradient: every pixel differs, none is black.
std::vector<uint8_t> InputPicture()
{
    // For 64 by 48, red runs from 40 to 229 (40 + 63*3) and green from 40 to 228 (40 + 47*4). No
    // channel wraps, so each pixel's red and green pair is unique, and alpha 255 makes the picture
    // opaque.
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(y * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(40 + x * 3);
            p[1] = static_cast<uint8_t>(40 + y * 4);
            p[2] = 128;
            p[3] = 255;
        }
    return px;
}

// The host state a plug-in must hand back unchanged.
struct HostState {
    // Read fills each field with one query. operator== compares every field, and the viewport
    // element by element.
    GLint drawFbo, readFbo, viewport[4], program, activeTexture, texture2D, vao, arrayBuffer;
    GLboolean blend, depthTest, scissor, cull;

    static HostState Read()
    {
        HostState s{};
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFbo);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFbo);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        // Only the active unit's 2D binding is captured; bindings on other units are not compared.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2D);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        s.blend = glIsEnabled(GL_BLEND);
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        return s;
    }
    bool operator==(const HostState& o) const
    {
        return drawFbo == o.drawFbo && readFbo == o.readFbo && viewport[0] == o.viewport[0] &&
               viewport[1] == o.viewport[1] && viewport[2] == o.viewport[2] && viewport[3] == o.viewport[3] &&
               program == o.program && activeTexture == o.activeTexture && texture2D == o.texture2D &&
               vao == o.vao && arrayBuffer == o.arrayBuffer && blend == o.blend && depthTest == o.depthTest &&
               scissor == o.scissor && cull == o.cull;
    }
};

struct Host {
    PlugMainFn plugMain = nullptr;
    GLuint input = 0, output = 0, fbo = 0;

    // The pointer goes in FFMixed's pointer member, so all 8 bytes are set. The instance is passed
    // as the third argument; the global codes 34 and 2 pass null for both.
    FFMixed Call(uint32_t code, void* pointer, void* instance) const
    {
        FFMixed in{};
        in.PointerValue = pointer;
        return plugMain(code, in, instance);
    }

    void* Instantiate() const
    {
        FFGLViewport viewport{0, 0, kWidth, kHeight};
        void* id = Call(kInstantiateGL, &viewport, nullptr).PointerValue;
        return reinterpret_cast<uintptr_t>(id) == kFailPointer ? nullptr : id;
    }

    // One host frame; true when the plug-in succeeded, left no GL error and
    // restored the host's state.
    bool Frame(void* instance, double time, std::string* why) const
    {
        // Before each frame the host binds its FBO, sets the full viewport and clears to
        // transparent black. What CheckOutput reads afterwards is therefore only what was drawn in
        // the last frame.
        pglBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // The snapshot is taken after the host's own setup, so it includes the host FBO binding
        // and the viewport that have to come back unchanged.
        const HostState before = HostState::Read();

        // One full-size input texture. hostFBO carries the same framebuffer bound above.
        FFGLTexture tex{kWidth, kHeight, kWidth, kHeight, input};
        FFGLTexture* inputs[] = {&tex};
        ProcessOpenGL frame{1, inputs, fbo};
        // The time goes by pointer to a double. RunInstance passes i/60, so frame 3 gets 0.05.
        if (Call(kSetTime, &time, instance).UIntValue != 0) {
            *why = "set time failed";
            return false;
        }
        if (Call(kProcessOpenGL, &frame, instance).UIntValue != 0) {
            *why = "process returned failure";
            return false;
        }
        // Any error left in the GL error state after the plug-in's calls fails the frame, even if
        // the plug-in reported success.
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            *why = "GL error " + std::to_string(error) + " left behind";
            return false;
        }
        if (!(HostState::Read() == before)) {
            *why = "host GL state changed";
            return false;
        }
        return true;
    }
};

// Reads the output texture back through the host FBO after the last frame, then checks coverage
// and premultiplied colour.
void CheckOutput(const Host& host)
{
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    pglBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    // Pack alignment 1 keeps the rows tightly packed, which the px buffer's size of
    // kWidth*kHeight*4 assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int covered = 0;
    bool premultiplied = true;
    for (size_t i = 0; i < px.size(); i += 4) {
        const int a = px[i + 3];
        // Counts pixels with nonzero alpha. An opaque input must give 64*48 = 3072 covered pixels.
        covered += a > 0;
        // A channel may exceed alpha by one, to allow for rounding: at alpha 128 a channel of 129
        // passes and 130 fails. A single failing pixel clears the flag for good.
        premultiplied = premultiplied && px[i] <= a + 1 && px[i + 1] <= a + 1 && px[i + 2] <= a + 1;
    }
    // The centre pixel is (32, 24), at byte offset (24*64 + 32)*4 = 6272.
    std::printf("      %d of %d output pixels covered; centre %d %d %d %d\n", covered, kWidth * kHeight,
                px[((kHeight / 2) * kWidth + kWidth / 2) * 4], px[((kHeight / 2) * kWidth + kWidth / 2) * 4 + 1],
                px[((kHeight / 2) * kWidth + kWidth / 2) * 4 + 2], px[((kHeight / 2) * kWidth + kWidth / 2) * 4 + 3]);
    Expect(covered == kWidth * kHeight, "an opaque input gives a fully covered output");
    Expect(premultiplied, "output is premultiplied (colour <= alpha)");
}

// Instantiates, runs up to the given number of frames, checks the output if asked, then
// deinstantiates. It returns early only when instantiation fails.
void RunInstance(const Host& host, int frames, bool checkOutput, const char* label)
{
    void* instance = host.Instantiate();
    Expect(instance != nullptr, std::string(label) + ": code 18 instantiates in a 4.1 core context");
    if (!instance)
        return;
    std::string why;
    bool ok = true;
    // ok is part of the loop condition, so the loop stops at the first failing frame and why keeps
    // that frame's reason.
    for (int i = 0; i < frames && ok; ++i)
        ok = host.Frame(instance, i / 60.0, &why);
    Expect(ok, std::string(label) + ": " + std::to_string(frames) + " frames" + (ok ? "" : " (" + why + ")"));
    if (ok && checkOutput)
        CheckOutput(host);
    // Code 19 is sent even when a frame failed, so no instance is left behind for the next
    // RunInstance.
    Expect(host.Call(kDeinstantiateGL, nullptr, instance).UIntValue == 0, std::string(label) + ": code 19");
    Expect(glGetError() == GL_NO_ERROR, std::string(label) + ": no GL error after release");
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means wrong usage. Status 1 means a missing context, DLL or export, or any
    // failed check.
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_check <Qivi_Echo.dll>\n");
        return 2;
    }
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    if (!CreateCoreContext(&dc, &rc)) {
        std::printf("FAIL  no WGL 4.1 core context (is an X display with GLX available?)\n");
        return 1;
    }
    std::printf("      GL %s, %s\n", glGetString(GL_VERSION), glGetString(GL_RENDERER));

    // The DLL is loaded only after the core context is current.
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::printf("FAIL  LoadLibrary(%s) failed with error %lu (build it with scripts/build-windows.sh)\n",
                    argv[1], GetLastError());
        return 1;
    }
    Host host;
    host.plugMain = reinterpret_cast<PlugMainFn>(reinterpret_cast<void*>(GetProcAddress(dll, "plugMain")));
    if (!host.plugMain) {
        std::printf("FAIL  plugMain is not exported\n");
        return 1;
    }
    // picture stays alive across MakeTexture, which uploads its pixels.
    const std::vector<uint8_t> picture = InputPicture();
    host.input = MakeTexture(&picture);
    host.output = MakeTexture(nullptr);
    pglGenFramebuffers(1, &host.fbo);
    pglBindFramebuffer(GL_FRAMEBUFFER, host.fbo);
    pglFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, host.output, 0);
    Expect(pglCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE, "host framebuffer complete");

    // Code 34 runs once before either instance, and code 2 runs only after both are released.
    Expect(host.Call(kInitialiseV2, nullptr, nullptr).UIntValue == 0, "code 34 initialises");
    RunInstance(host, 8, true, "first instance");
    // The second instance in the same context reuses the shared programs.
    RunInstance(host, 2, false, "second instance");
    Expect(host.Call(kDeinitialise, nullptr, nullptr).UIntValue == 0, "code 2 deinitialises");

    // The FBO is unbound before it is deleted. FreeLibrary runs before the context is released, so
    // the DLL unloads while the context is still current.
    pglBindFramebuffer(GL_FRAMEBUFFER, 0);
    pglDeleteFramebuffers(1, &host.fbo);
    glDeleteTextures(1, &host.input);
    glDeleteTextures(1, &host.output);
    Expect(FreeLibrary(dll) != 0, "FreeLibrary");
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc);

    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
