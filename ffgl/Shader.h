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

    bool IsReady() const { return m_program != 0; }
    GLuint GetGLID() const { return m_program; }

    // Setters write into the program that is current: bind it first.
    GLint GetUniformLocation(const char* name);
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z, float w);
    void SetInt(const char* name, int value);

private:
    GLuint m_program = 0;
    void* m_context = nullptr;  // the GL context whose cache entry this holds
    std::unordered_map<std::string, GLint> m_locations;
};

// Number of live entries in the process-wide program cache (for diagnostics
// and tests).
size_t SharedProgramCount();

}  // namespace ffglex
