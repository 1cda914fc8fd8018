/*
 * Compiles and links GL programs and shares them through a process-wide cache keyed by context
 * plus the full stage texts and feedback varyings. Objects asking for the same program in the same
 * context hold one GL program with a use count. Compile builds at once. StartCompile links without
 * reading any status, and Poll or Finish later reads the result and moves it into the cache.
 * FreeGLResources drops the pending build and one use, deleting the GL program only at the last
 * use and only in its own context. Uniform locations are queried once per name.
 */
#include "ffgl/Shader.h"

#include "ffgl/ContextIdentity.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ffglex {

namespace {

// One shared program: the context it lives in, the key it was built from, and how many shader
// objects hold it.
struct CacheEntry {
    ffglex::ContextKey context = nullptr;
    std::string key;
    GLuint program = 0;
    int uses = 0;
};

std::mutex& CacheMutex()
{
    static std::mutex m;
    return m;
}

std::vector<CacheEntry>& Cache()
{
    static std::vector<CacheEntry> entries;
    return entries;
}

std::atomic<size_t>& LinksStarted()
{
    static std::atomic<size_t> n{0};
    return n;
}

// The separators keep the stages apart: vertex "ab" with fragment "c" and vertex "a" with fragment
// "bc" give different keys. An absent geometry stage is an empty field.
std::string MakeKey(const std::string& vertexText, const std::string& geometryText,
                    const std::string& fragmentText, const std::vector<std::string>& varyings)
{
    std::string key;
    key.reserve(vertexText.size() + geometryText.size() + fragmentText.size() + 8);
    key += vertexText;
    key += '\x01';
    key += geometryText;
    key += '\x01';
    key += fragmentText;
    key += '\x01';
    for (const std::string& v : varyings) {
        key += v;
        key += '\x02';
    }
    return key;
}

// Under the lock: one more use of the first entry for this context and key
// that has not been found stale yet.
GLuint TakeListedProgram(ffglex::ContextKey context, const std::string& key, const std::vector<GLuint>& stale)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    for (CacheEntry& e : Cache()) {
        if (e.context == context && e.key == key &&
            std::find(stale.begin(), stale.end(), e.program) == stale.end()) {
            ++e.uses;
            return e.program;
        }
    }
    return 0;
}

bool DropCachedProgram(GLuint program, ffglex::ContextKey context);

// The GL check of an entry's program runs outside the lock: another thread's
// driver call must never wait for this one's. A program that is no longer
// valid (its context was destroyed and a new one got the same handle) is
// given back and the search goes on.
GLuint TakeCachedProgram(ffglex::ContextKey context, const std::string& key)
{
    std::vector<GLuint> stale;
    for (;;) {
        const GLuint program = TakeListedProgram(context, key, stale);
        // A zero result ends the search. Otherwise glIsProgram, in the current context, decides
        // whether the listed name still names a program.
        if (!program || glIsProgram(program))
            return program;
        // The stale entry loses the use just taken, and its name is skipped on later passes. Each
        // pass therefore excludes one more entry until none is left.
        DropCachedProgram(program, context);
        stale.push_back(program);
    }
}

void AddCachedProgram(ffglex::ContextKey context, std::string key, GLuint program)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    // A new entry starts with one use: the object that built it.
    Cache().push_back(CacheEntry{context, std::move(key), program, 1});
}

// Drops one use of exactly the entry the object took. Returns true when
// this was the last user, so the caller deletes the program.
bool DropCachedProgram(GLuint program, ffglex::ContextKey context)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    std::vector<CacheEntry>& entries = Cache();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) {
        return e.program == program && e.context == context;
    });
    if (it == entries.end())
        return false;
    // Example: two objects share a program (uses 2). The first drop leaves 1 and returns false;
    // the second erases the entry and returns true. A program not listed returns false, so nothing
    // gets deleted.
    if (--it->uses > 0)
        return false;
    entries.erase(it);
    return true;
}

std::string ShaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so &log[0] is valid when the driver reports no log. Resizing to the
    // C-string length then cuts the trailing NUL the driver writes.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, &log[0]);
    log.resize(std::char_traits<char>::length(log.c_str()));
    return log;
}

std::string ProgramLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, &log[0]);
    log.resize(std::char_traits<char>::length(log.c_str()));
    return log;
}

GLuint CompileStage(GLenum stage, const std::string& text, const char* errorPrefix)
{
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    // On failure the stage's log goes to debug output and the shader is deleted, so the caller
    // only sees 0.
    platform::DebugOutput(std::string(errorPrefix) + ShaderLog(shader));
    glDeleteShader(shader);
    return 0;
}

GLuint BuildProgram(const std::string& vertexText, const std::string& geometryText,
                    const std::string& fragmentText, const std::vector<std::string>& varyings)
{
    GLuint stages[3] = {0, 0, 0};
    bool ok = true;
    stages[0] = CompileStage(GL_VERTEX_SHADER, vertexText, "Vertex Shader error: ");
    ok = stages[0] != 0;
    // Geometry and fragment stages are optional: empty text skips them. A failed stage keeps later
    // stages from compiling.
    if (ok && !geometryText.empty()) {
        stages[1] = CompileStage(GL_GEOMETRY_SHADER, geometryText, "Geometry Shader error: ");
        ok = stages[1] != 0;
    }
    if (ok && !fragmentText.empty()) {
        stages[2] = CompileStage(GL_FRAGMENT_SHADER, fragmentText, "Fragment Shader error: ");
        ok = stages[2] != 0;
    }

    GLuint program = 0;
    if (ok) {
        program = glCreateProgram();
        for (GLuint s : stages)
            if (s)
                glAttachShader(program, s);
        if (!varyings.empty()) {
            std::vector<const char*> names;
            for (const std::string& v : varyings)
                names.push_back(v.c_str());
            // Feedback varyings take effect only if named before linking; they are captured
            // interleaved into one buffer.
            glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                        GL_INTERLEAVED_ATTRIBS);
        }
        glLinkProgram(program);
        ++LinksStarted();
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            platform::DebugOutput(std::string("Fragment Shader error: ") + ProgramLog(program));
            glDeleteProgram(program);
            program = 0;
        }
        else {
            // Detaching after a successful link lets the shader objects below be deleted outright
            // instead of staying alive attached to the program.
            for (GLuint s : stages)
                if (s)
                    glDetachShader(program, s);
        }
    }
    // Stage objects are deleted on every path; a linked program keeps its code without them.
    for (GLuint s : stages)
        if (s)
            glDeleteShader(s);
    return program;
}

}  // namespace

bool FFGLShader::Compile(const std::string& vertexText, const std::string& fragmentText)
{
    return Compile(vertexText, std::string(), fragmentText);
}

bool FFGLShader::Compile(const std::string& vertexText, const std::string& geometryText,
                         const std::string& fragmentText, const std::vector<std::string>& feedbackVaryings)
{
    if (vertexText.empty())
        return false;
    // A program needs a vertex stage plus either a fragment stage or feedback varyings. Anything
    // else fails before the held program is touched.
    if (fragmentText.empty() && feedbackVaryings.empty())
        return false;
    // The held program is given up before the new one is looked up, so a failed compile leaves the
    // object with no program.
    FreeGLResources();

    ffglex::ContextKey context = CurrentContextKey();
    std::string key = MakeKey(vertexText, geometryText, fragmentText, feedbackVaryings);
    // Same context and same texts: take one more use of the existing program instead of compiling.
    if (GLuint cached = TakeCachedProgram(context, key)) {
        m_program = cached;
        m_context = context;
        return true;
    }
    GLuint program = BuildProgram(vertexText, geometryText, fragmentText, feedbackVaryings);
    if (!program)
        return false;
    AddCachedProgram(context, std::move(key), program);
    m_program = program;
    m_context = context;
    return true;
}

void FFGLShader::FreeGLResources()
{
    DropPending();
    m_locations.clear();
    if (!m_program)
        return;
    const GLuint program = m_program;
    const ffglex::ContextKey context = m_context;
    m_program = 0;
    m_context = nullptr;
    // Program names are per context: in another context the same name may be
    // someone else's program, so the GL object is deleted only in its own.
    const bool last = DropCachedProgram(program, context);
    // When the last use goes while another context is current, the entry is still erased, but the
    // GL object is left alone.
    if (last && context == CurrentContextKey() && glIsProgram(program))
        glDeleteProgram(program);
}

GLint FFGLShader::GetUniformLocation(const char* name)
{
    if (!m_program || !name)
        return -1;
    // Locations are cached per name, including -1 for a name the program lacks, so each name costs
    // one GL query per program.
    auto it = m_locations.find(name);
    if (it != m_locations.end())
        return it->second;
    GLint location = glGetUniformLocation(m_program, name);
    m_locations.emplace(name, location);
    return location;
}

void FFGLShader::Set(const char* name, float value)
{
    GLint location = GetUniformLocation(name);
    // The value goes to the currently bound program, which callers bind first, as ProcessOpenGL
    // does. A negative location is skipped without a GL call.
    if (location >= 0)
        glUniform1f(location, value);
}

void FFGLShader::Set(const char* name, float x, float y)
{
    GLint location = GetUniformLocation(name);
    if (location >= 0)
        glUniform2f(location, x, y);
}

void FFGLShader::Set(const char* name, float x, float y, float z, float w)
{
    GLint location = GetUniformLocation(name);
    if (location >= 0)
        glUniform4f(location, x, y, z, w);
}

void FFGLShader::SetInt(const char* name, int value)
{
    GLint location = GetUniformLocation(name);
    if (location >= 0)
        glUniform1i(location, value);
}

bool ParallelCompileAvailable()
{
    // Either extension lets the driver compile in the background and answer
    // GL_COMPLETION_STATUS_KHR. Without one, StartCompile falls back to a blocking Compile.
    return GLEW_KHR_parallel_shader_compile || GLEW_ARB_parallel_shader_compile;
}

size_t ProgramLinksStarted() { return LinksStarted().load(); }

// Compiles and links without asking for any status, so that a driver that
// compiles in the background is not made to wait; the statuses are read when
// the build is taken.
bool FFGLShader::StartCompile(const std::string& vertexText, const std::string& fragmentText)
{
    if (!ParallelCompileAvailable())
        return Compile(vertexText, fragmentText);
    // Unlike Compile, both texts are required here; this path has no geometry stage and no
    // feedback varyings.
    if (vertexText.empty() || fragmentText.empty())
        return false;
    FreeGLResources();
    ffglex::ContextKey context = CurrentContextKey();
    std::string key = MakeKey(vertexText, std::string(), fragmentText, {});
    if (GLuint cached = TakeCachedProgram(context, key)) {
        m_program = cached;
        m_context = context;
        return true;
    }
    const std::string* texts[2] = {&vertexText, &fragmentText};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    // The program and stage names are kept in m_pending with their context, so Finish or
    // DropPending later deletes them only where they exist. Until then m_program stays 0.
    m_pending.program = glCreateProgram();
    for (int k = 0; k < 2; ++k) {
        m_pending.stages[k] = glCreateShader(kinds[k]);
        const char* source = texts[k]->c_str();
        glShaderSource(m_pending.stages[k], 1, &source, nullptr);
        glCompileShader(m_pending.stages[k]);
        glAttachShader(m_pending.program, m_pending.stages[k]);
    }
    glLinkProgram(m_pending.program);
    ++LinksStarted();
    m_pending.context = context;
    m_pending.key = std::move(key);
    return true;
}

bool FFGLShader::Poll()
{
    if (!IsPending())
        return IsReady();
    GLint done = GL_FALSE;
    // Asking for completion does not block, so Poll can run every frame until the driver is done.
    // Only then does Finish read the real statuses.
    glGetProgramiv(m_pending.program, GL_COMPLETION_STATUS_KHR, &done);
    return done == GL_TRUE ? Finish() : false;
}

bool FFGLShader::Finish()
{
    if (!IsPending())
        return IsReady();
    const char* prefixes[2] = {"Vertex Shader error: ", "Fragment Shader error: "};
    for (int k = 0; k < 2; ++k) {
        GLint compiled = GL_FALSE;
        // A failed stage is logged, the whole build is dropped, and the object is left without a
        // program.
        glGetShaderiv(m_pending.stages[k], GL_COMPILE_STATUS, &compiled);
        if (compiled != GL_TRUE) {
            platform::DebugOutput(std::string(prefixes[k]) + ShaderLog(m_pending.stages[k]));
            DropPending();
            return false;
        }
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(m_pending.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        platform::DebugOutput(std::string("Fragment Shader error: ") + ProgramLog(m_pending.program));
        DropPending();
        return false;
    }
    for (GLuint& stage : m_pending.stages) {
        glDetachShader(m_pending.program, stage);
        glDeleteShader(stage);
        stage = 0;
    }
    // Another object may have built the same program meanwhile: share it.
    const ffglex::ContextKey context = m_pending.context;
    if (GLuint cached = TakeCachedProgram(context, m_pending.key)) {
        // The fresh copy is deleted, so only one program for this context and key stays listed.
        glDeleteProgram(m_pending.program);
        m_program = cached;
    }
    else {
        AddCachedProgram(context, std::move(m_pending.key), m_pending.program);
        m_program = m_pending.program;
    }
    m_context = context;
    m_pending = PendingBuild{};
    return true;
}

// A build's objects are names of the context it started in.
void FFGLShader::DropPending()
{
    if (!IsPending())
        return;
    // In another context these names may belong to other objects, so there they are only
    // forgotten, not deleted.
    if (m_pending.context == CurrentContextKey()) {
        for (GLuint stage : m_pending.stages)
            if (stage != 0)
                glDeleteShader(stage);
        glDeleteProgram(m_pending.program);
    }
    m_pending = PendingBuild{};
}

size_t SharedProgramCount()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    return Cache().size();
}

}  // namespace ffglex
