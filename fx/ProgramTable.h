// The programs of one component in one table: each row names a program, says
// how its texts are assembled and when it is built. Building at GL init,
// building on first use, release, the texts for validation and the test
// seam that replaces a program's fragment text all loop over the rows, so a
// new program is one new row.
#pragma once

#include "ffgl/Shader.h"
#include "fx/ShaderAssembly.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fx {

// One program as compiled: its name, vertex and fragment text.
struct ProgramText {
    std::string name;
    std::string vertex;
    std::string fragment;
};

enum class BuildAt {
    Init,      // with the component's GL initialisation; a failure fails it
    FirstUse,  // at the first frame that draws it; a failure is remembered until release
    Unused,    // this configuration never draws it: listed for validation only
};

// Texts are assembled when a program is built or listed, never kept: a
// program's text can be tens of kilobytes and most rows are built once.
using TextSource = std::function<std::string()>;

// The text of one embedded shader file as it stands.
inline TextSource FixedText(const char* text)
{
    return [text] { return std::string(text); };
}

// An embedded pass that reads the host's input, after the reads it uses.
inline TextSource HostInputPass(const char* text)
{
    return [text] { return AssembleHostInputPass(text); };
}

struct ProgramDesc {
    std::string name;
    TextSource vertex;
    TextSource fragment;
    BuildAt when = BuildAt::Init;
};

class ProgramTable {
public:
    ProgramTable() = default;
    ProgramTable(const ProgramTable&) = delete;
    ProgramTable& operator=(const ProgramTable&) = delete;

    // Adds a row and returns its slot. Rows are added while the component is
    // configured, before any GL call.
    int Add(ProgramDesc desc);
    int Size() const { return static_cast<int>(m_rows.size()); }

    ffglex::FFGLShader& Program(int slot) { return m_rows[static_cast<size_t>(slot)].program; }
    const ffglex::FFGLShader& Program(int slot) const { return m_rows[static_cast<size_t>(slot)].program; }
    bool Ready(int slot) const { return Program(slot).IsReady(); }
    // Its last build failed (cleared by Release).
    bool Failed(int slot) const { return m_rows[static_cast<size_t>(slot)].failed; }
    const std::string& Name(int slot) const { return m_rows[static_cast<size_t>(slot)].desc.name; }

    // Builds every Init row not built yet, in the order of the rows.
    bool BuildAtInit();
    // Builds the row now unless it is built; false while it cannot be, and
    // after a failed build until Release, so a broken program is compiled
    // once per GL life, not once per frame.
    bool Ensure(int slot);
    // Starts a background build where the driver has one (see
    // ffglex::FFGLShader::StartCompile).
    bool Start(int slot);
    // Frees every program and forgets failures.
    void Release();

    std::string VertexText(int slot) const;
    std::string FragmentText(int slot) const;
    // Every row, as it would be compiled.
    std::vector<ProgramText> Texts() const;

    // The one seam for tests of failing builds: the named row's fragment text
    // becomes `text` (empty: its own again). False when no row has the name.
    bool OverrideFragmentForTesting(const std::string& name, std::string text);

private:
    struct Row {
        ProgramDesc desc;
        std::string fragmentOverride;
        bool failed = false;
        ffglex::FFGLShader program;
    };
    // A deque: programs stay where they are as rows are added.
    std::deque<Row> m_rows;
};

}  // namespace fx
