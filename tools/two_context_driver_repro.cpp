// Two threads, each with an unshared EGL context of its own, draw the debris
// simulation program over and over, without the plug-in or any of its code:
// if this crashes, the fault is the GL driver's. Never run by ctest: build
// it with -DQIVI_DRIVER_REPRO=ON (target two_context_driver_repro) and run it
// by hand, under gdb to see both threads at a crash:
//
//   two_context_driver_repro fx/shaders [seconds] [mode...]
//
// SHADER_DIR holds framework.vert.glsl, debris_common.lib.glsl and debris_sim.frag.glsl.
// Modes (any number):
//   one-thread   only one thread draws (the control)
//   warm         each thread draws once, then both wait for each other
//                before drawing together
//   resize       the picture and field textures are made again at a new size
//                every 25 frames, as render scales do
//   recompile    the program is built again every 25 frames
//   variants     as resize, with sizes that are powers of two or not and
//                random formats and filters, so that each resize may need a
//                new shader variant (compiled at the next draw)
//   finite       the state textures are kept finite (no NaN positions)
// Exit status 0 when every thread ran the time out.
#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The width of every state texture: each is a single row of 96 RGBA32F texels, and each stage
// draws into a 96 by 1 viewport.
constexpr int kPieces = 96;

// Any file that cannot be opened ends the process with status 2, the same status as the setup
// failures below.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

EGLDisplay Display()
{
    // The static lambda runs once, on the first call from any thread; later calls share the
    // initialised display. The surfaceless platform needs no window or X display.
    static EGLDisplay display = [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            std::fprintf(stderr, "no EGL display\n");
            std::exit(2);
        }
        eglBindAPI(EGL_OPENGL_API);
        return d;
    }();
    return display;
}

EGLContext MakeContext()
{
    // eglBindAPI applies per thread. Each worker thread binds OpenGL again here, because binding
    // it in Display covers only the thread that first ran it.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config and no surfaces are used; the context is made current with no draw or read
    // surface, so all drawing goes to framebuffer objects.
    EGLContext c = eglCreateContext(Display(), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (c == EGL_NO_CONTEXT || !eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
        std::fprintf(stderr, "no EGL context: 0x%04x\n", eglGetError());
        std::exit(2);
    }
    return c;
}

// Compiles one stage. A compile error prints up to 4096 bytes of the info log and exits with
// status 2.
GLuint Stage(GLenum kind, const std::string& text)
{
    GLuint s = glCreateShader(kind);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "compile: %s\n", log);
        std::exit(2);
    }
    return s;
}

GLuint Program(const std::string& vertex, const std::string& fragment)
{
    GLuint v = Stage(GL_VERTEX_SHADER, vertex), f = Stage(GL_FRAGMENT_SHADER, fragment);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "link failed\n");
        std::exit(2);
    }
    // After a successful link the shaders are detached and deleted, leaving only the program
    // object to be freed by glDeleteProgram.
    glDetachShader(p, v);
    glDetachShader(p, f);
    glDeleteShader(v);
    glDeleteShader(f);
    return p;
}

struct Target {
    GLuint texture = 0, fbo = 0;
    int width = 0, height = 0;

    // Frees any earlier texture and FBO first, so calling Make again at a new size replaces the
    // target. Pixels are read as RGBA of the given type, whatever the internal format.
    void Make(int w, int h, GLenum format, const void* pixels, GLenum type)
    {
        Free();
        width = w;
        height = h;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, GL_RGBA, type, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Level 0 as the only level makes the texture complete without mipmaps, even with linear
        // filtering.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            std::fprintf(stderr, "incomplete framebuffer\n");
            std::exit(2);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void Free()
    {
        if (fbo)
            glDeleteFramebuffers(1, &fbo);
        if (texture)
            glDeleteTextures(1, &texture);
        // Zeroing both names makes a second Free, or a Make that follows, a no-op for the old
        // objects.
        fbo = texture = 0;
    }
};

struct Options {
    std::string vertex, fragment;
    double seconds = 120;
    bool oneThread = false, warm = false, resize = false, recompile = false, finite = false, variants = false;
};

// Set by main once the run time is up. Each lane checks it only between frames, so a lane finishes
// its current frame before stopping.
std::atomic<bool> g_stop{false};

std::vector<float> RandomPixels(std::mt19937& rng, int w, int h, bool finite)
{
    // With finite set, values fall in [0, 1); otherwise they fall in [-2, 3).
    std::uniform_real_distribution<float> unit(finite ? 0.0f : -2.0f, finite ? 1.0f : 3.0f);
    std::vector<float> v(size_t(w) * size_t(h) * 4);
    for (float& x : v)
        x = unit(rng);
    // When not finite, every 37th float is poisoned, alternating between 1e30 and NaN: index 0
    // gets 1e30, 37 gets NaN, 74 gets 1e30.
    if (!finite)
        for (size_t i = 0; i < v.size(); i += 37)
            v[i] = (i / 37) % 2 ? NAN : 1e30f;
    return v;
}

// Draw sets each name to one value from values, by position. Values are redrawn every 25 frames in
// [0, 2).
const char* const kUniforms[] = {"useMotion", "dt", "amount", "inertia", "aspect", "mG", "mTau", "mInherit",
                                 "mPop", "mSpin", "mLife", "mSizeMin", "mSizeMax", "mSpawn", "mDrip", "mTurb",
                                 "mSizeBy", "mRest", "mFric", "mCollide", "mFloor"};
// Sampler i is bound to texture unit i. The draw lambda's inputs array lists textures in this same
// order, so fxTex reads picture and s3Tex reads state[3].
const char* const kSamplers[] = {"fxTex", "s0Tex", "s1Tex", "s2Tex", "physTex", "fieldTex", "motionTex", "s3Tex"};

// Runs one thread's loop on its own context until g_stop is set, then destroys the context and
// returns the number of frames drawn.
long RunLane(const Options& o, int lane, std::barrier<>* together)
{
    EGLContext context = MakeContext();
    // The seed depends only on the lane, so the two lanes draw different data and each run repeats
    // the same sequence.
    std::mt19937 rng(1234u + unsigned(lane));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    GLuint vao = 0, vbo = 0;
    // Two triangles covering clip space. Each vertex is four floats, x y u v, so the stride is 16
    // and the texture coordinates start at byte 8.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glBindVertexArray(0);

    GLuint program = Program(o.vertex, o.fragment);
    // The state targets form ping-pong pairs. A frame reads state[k][cur] through the samplers and
    // writes state[k][cur ^ 1], so no target is read and written in the same draw.
    Target state[4][2], picture, phys, field, motion;
    const GLenum formats[3] = {GL_RGBA8, GL_RGBA16F, GL_RGBA32F};
    // In variants mode every target gets a random one of the three formats. Otherwise the format
    // passed in is used.
    auto format = [&](GLenum plain) { return o.variants ? formats[rng() % 3] : plain; };
    auto makeFields = [&](int w, int h) {
        // The buffer holds w*h texels, enough for each smaller target. At 320 by 180 it holds
        // 57600 texels, while field needs 161*91 = 14651.
        std::vector<float> px = RandomPixels(rng, w, h, true);
        picture.Make(w, h, format(GL_RGBA8), px.data(), GL_FLOAT);
        phys.Make(w / 4 + 1, h / 4 + 1, format(GL_RGBA16F), px.data(), GL_FLOAT);
        field.Make(w / 2 + 1, h / 2 + 1, format(GL_RGBA16F), px.data(), GL_FLOAT);
        motion.Make(w / 2 + 1, h / 2 + 1, format(GL_RGBA16F), px.data(), GL_FLOAT);
        if (o.variants)
            for (Target* t : {&picture, &phys, &field, &motion}) {
                glBindTexture(GL_TEXTURE_2D, t->texture);
                const GLint filter = rng() % 2 ? GL_LINEAR : GL_NEAREST;
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
    };
    for (auto& pair : state)
        for (Target& t : pair) {
            std::vector<float> px = RandomPixels(rng, kPieces, 1, o.finite);
            t.Make(kPieces, 1, GL_RGBA32F, px.data(), GL_FLOAT);
        }
    makeFields(320, 180);

    long frames = 0;
    int cur = 0;
    std::vector<float> values(sizeof kUniforms / sizeof *kUniforms);
    auto draw = [&] {
        // frames starts at 0, so with resize on the very first draw already makes the fields
        // again.
        if (o.resize && frames % 25 == 0) {
            int w = 64 + int(unit(rng) * 400), h = 36 + int(unit(rng) * 240);
            if (o.variants && rng() % 2)
                w = 64 << (rng() % 3), h = 32 << (rng() % 3);
            makeFields(w, h);
        }
        // Frame 24 out of every 25 falls between two resize frames, so a rebuilt program is used
        // first at the old size and then at the next resize.
        if (o.recompile && frames % 25 == 24) {
            glDeleteProgram(program);
            program = Program(o.vertex, o.fragment);
        }
        if (frames % 25 == 0)
            for (float& v : values)
                v = unit(rng) * 2.0f;
        glUseProgram(program);
        for (size_t u = 0; u < values.size(); ++u)
            glUniform1f(glGetUniformLocation(program, kUniforms[u]), values[u]);
        // Changes on every frame and repeats after 9973 frames; the + 1 keeps it away from zero.
        glUniform1f(glGetUniformLocation(program, "seed"), float(frames % 9973) * 0.618f + 1.0f);
        const GLuint inputs[8] = {picture.texture, state[0][cur].texture, state[1][cur].texture,
                                  state[2][cur].texture, phys.texture, field.texture, motion.texture,
                                  state[3][cur].texture};
        for (GLuint unitIndex = 0; unitIndex < 8; ++unitIndex) {
            glActiveTexture(GL_TEXTURE0 + unitIndex);
            glBindTexture(GL_TEXTURE_2D, inputs[unitIndex]);
            glUniform1i(glGetUniformLocation(program, kSamplers[unitIndex]), GLint(unitIndex));
        }
        glBindVertexArray(vao);
        // Four draws per frame, one per state texture. Each draw has the stage index as a uniform
        // and its own pair as target.
        for (int stage = 0; stage < 4; ++stage) {
            glBindFramebuffer(GL_FRAMEBUFFER, state[stage][cur ^ 1].fbo);
            glViewport(0, 0, kPieces, 1);
            glUniform1f(glGetUniformLocation(program, "stage"), float(stage));
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The swap makes the targets just written the next frame's inputs.
        cur ^= 1;
        float probe[4];
        glBindFramebuffer(GL_READ_FRAMEBUFFER, state[0][cur].fbo);
        // Reading back one texel of what was just drawn makes this thread wait for the frame's
        // draws before it starts the next one.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, probe);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        ++frames;
    };
    // In warm mode each lane has drawn and finished once before either starts the loop, so both
    // draw their first looped frames at about the same time.
    if (o.warm) {
        draw();
        glFinish();
        together->arrive_and_wait();
    }
    while (!g_stop.load())
        draw();
    // Only one recorded error flag is checked, and only after the loop ends.
    if (glGetError() != GL_NO_ERROR)
        std::fprintf(stderr, "lane %d: GL error\n", lane);
    // The context is released from the thread before it is destroyed.
    eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(Display(), context);
    return frames;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SHADER_DIR [seconds] [one-thread|warm|resize|recompile|finite]...\n", argv[0]);
        return 2;
    }
    Options o;
    const std::string dir = argv[1];
    o.vertex = ReadText(dir + "/framework.vert.glsl");
    o.fragment = ReadText(dir + "/debris_common.lib.glsl") + ReadText(dir + "/debris_sim.frag.glsl");
    if (argc > 2)
        o.seconds = std::atof(argv[2]);
    // Every argument from the third on is matched against the mode names. Unknown words are
    // ignored, and a repeated mode changes nothing.
    for (int a = 3; a < argc; ++a) {
        const std::string m = argv[a];
        o.oneThread |= m == "one-thread";
        o.warm |= m == "warm";
        o.resize |= m == "resize";
        o.recompile |= m == "recompile";
        o.finite |= m == "finite";
        o.variants |= m == "variants";
        // variants turns on resize as well, since its size and format changes happen at resize
        // time.
        o.resize |= m == "variants";
    }

    // Entry points are loaded once, with a context current, before any thread runs.
    EGLContext loader = MakeContext();
    // glewExperimental lets glewInit load entry points in a core profile context. The loaded
    // pointers are process globals that both lanes use with their own contexts.
    glewExperimental = GL_TRUE;
    glewInit();
    eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(Display(), loader);

    const int lanes = o.oneThread ? 1 : 2;
    // The barrier expects one arrival per lane. Only warm mode arrives at it.
    std::barrier<> together(lanes);
    long frames[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane)
        threads.emplace_back([&, lane] { frames[lane] = RunLane(o, lane, &together); });
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    g_stop = true;
    for (std::thread& t : threads)
        t.join();
    // In one-thread mode the second count stays 0. The status is 0 whenever both threads were
    // joined; a crash never reaches this line.
    std::printf("ran %.0f s: %ld + %ld frames, no crash\n", o.seconds, frames[0], frames[1]);
    return 0;
}
