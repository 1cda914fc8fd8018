/*
 * Keeps one row per slot: the program's description, an optional fragment replacement, a failure
 * flag and the compiled program. Texts are assembled from the description on each call. Ensure
 * compiles at once and remembers a failure, Start begins a background compile, and BuildAtInit
 * runs Ensure over the Init rows in slot order, stopping at the first failure.
 */
#include "fx/ProgramTable.h"

#include <utility>

namespace fx {

int ProgramTable::Add(ProgramDesc desc)
{
    m_rows.emplace_back();
    m_rows.back().desc = std::move(desc);
    return static_cast<int>(m_rows.size()) - 1;
}

std::string ProgramTable::VertexText(int slot) const { return m_rows[static_cast<size_t>(slot)].desc.vertex(); }

std::string ProgramTable::FragmentText(int slot) const
{
    const Row& row = m_rows[static_cast<size_t>(slot)];
    // An empty override stands for none, so the row's own fragment source is assembled again.
    return row.fragmentOverride.empty() ? row.desc.fragment() : row.fragmentOverride;
}

bool ProgramTable::BuildAtInit()
{
    for (int slot = 0; slot < Size(); ++slot)
        if (m_rows[static_cast<size_t>(slot)].desc.when == BuildAt::Init && !Ensure(slot))
            return false;
    return true;
}

bool ProgramTable::Ensure(int slot)
{
    Row& row = m_rows[static_cast<size_t>(slot)];
    if (row.program.IsReady())
        return true;
    // The flag is cleared only by Release, so a broken program is compiled once per GL life.
    if (row.failed)
        return false;
    if (!row.program.Compile(VertexText(slot), FragmentText(slot)))
        row.failed = true;
    return !row.failed;
}

bool ProgramTable::Start(int slot)
{
    Row& row = m_rows[static_cast<size_t>(slot)];
    // A pending build counts as started, so repeated calls do not start it again.
    if (row.program.IsReady() || row.program.IsPending())
        return true;
    return row.program.StartCompile(VertexText(slot), FragmentText(slot));
}

void ProgramTable::Release()
{
    for (Row& row : m_rows) {
        row.program.FreeGLResources();
        // The fragment override is kept across Release.
        row.failed = false;
    }
}

std::vector<ProgramText> ProgramTable::Texts() const
{
    std::vector<ProgramText> texts;
    texts.reserve(m_rows.size());
    for (int slot = 0; slot < Size(); ++slot)
        texts.push_back({Name(slot), VertexText(slot), FragmentText(slot)});
    return texts;
}

bool ProgramTable::OverrideFragmentForTesting(const std::string& name, std::string text)
{
    for (Row& row : m_rows)
        if (row.desc.name == name) {
            // Only the first row with the name is changed.
            row.fragmentOverride = std::move(text);
            return true;
        }
    return false;
}

}  // namespace fx
