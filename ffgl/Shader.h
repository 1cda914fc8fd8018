// A linked GL program built from vertex, optional geometry and fragment text.
// Identical programs are linked once per GL context and shared between the
// objects that ask for them; the last user to release one deletes it. The
// cache is keyed by the context itself, so a program is used only in the
// context that linked it; it may be asked from several threads, each with its
// own context current, and compiles run outside its lock.
#pragma once

#include "ffgl/GL.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace ffglex {

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader() = default;
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    bool Compile(const std::string& vertexText, const std::string& fragmentText);
    bool Compile(const std::string& vertexText, const std::string& geometryText,
                 const std::string& fragmentText,
                 const std::vector<std::string>& feedbackVaryings = {});
    // Gives the program back to the shared cache; safe to call repeatedly.
    void FreeGLResources();

    // Where the driver compiles in the background (GL_KHR_parallel_shader_compile
    // or GL_ARB_parallel_shader_compile), starts the build and returns at once;
    // elsewhere it is Compile. False only for a build that failed already.
    bool StartCompile(const std::string& vertexText, const std::string& fragmentText);
    // A started build that the driver has not finished yet.
    bool IsPending() const { return m_pending.program != 0; }
    // Takes a started build once the driver has finished it, without waiting:
    // true when the program is ready. A failed build leaves the object empty
    // and not pending.
    bool Poll();
    // Waits for a started build: true when the program is ready.
    bool Finish();

    bool IsReady() const { return m_program != 0; }
    GLuint GetGLID() const { return m_program; }

    // Setters write into the program that is current: bind it first.
    GLint GetUniformLocation(const char* name);
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z, float w);
    void SetInt(const char* name, int value);

private:
    struct PendingBuild {
        GLuint program = 0;
        GLuint stages[2] = {0, 0};
        const void* context = nullptr; // its context's key
        std::string key;
    };
    void DropPending();

    PendingBuild m_pending;
    GLuint m_program = 0;
    const void* m_context = nullptr;  // the key of the GL context whose cache entry this holds
    std::unordered_map<std::string, GLint> m_locations;
};

// Number of live entries in the process-wide program cache (for diagnostics
// and tests).
size_t SharedProgramCount();
// Programs this process has started to link, cached ones not counted (for
// tests that check when compiles happen).
size_t ProgramLinksStarted();
// Whether the current context compiles in the background.
bool ParallelCompileAvailable();

}  // namespace ffglex
