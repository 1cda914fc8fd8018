/*
 * Turns an effect's description into programs and parameters, builds them at GL init, and
 * releases, lists and reports them later. BuildEffect records which framework blocks the effect
 * keeps, registers the framework parameters and assembles the body into the full main program, the
 * lean main variants and the blit. It then configures the field stages and the optional passes
 * with the same switches. Each GL program sits in one of three tables (this class's, the field
 * stages', the optional passes'), built together in OnGLInit. Debris programs are listed and
 * overridden alongside them.
 */
#include "fx/FXBase.h"

#include "FxShaders.h"
#include "diag/PassTiming.h"

#include <algorithm>

FXBase::FXBase() = default;

FXBase::~FXBase()
{
    // GL objects are released by OnGLRelease in the host's context; a pooled
    // target still held here (host skipped deinstantiation) is given back so
    // the shared list never points into a dead instance.
    fx::PoolRelease(m_scaleHolder);
}

// Only forwards; BuildEffect assembles pre and state text only when PreOn/StateOn already report
// the pass, so these calls must come first.
void FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight)
{
    m_optional.EnablePre(scale, pixelBudget, fixedWidth, fixedHeight);
}

void FXBase::EnableState(float scale, int iterations) { m_optional.EnableState(scale, iterations); }

void FXBase::EnableHistory(int frames, float scale, float interval)
{
    m_optional.EnableHistory(frames, scale, interval);
}

void FXBase::BuildEffect(const fx::EffectDescription& description)
{
    const std::string& body = description.body;
    m_autoMaterial = static_cast<int>(description.autoMaterial);
    m_offer3D = description.offersStudio3D;
    // A set bit turns the framework's block off: takesOver = Inertia | Motion leaves both
    // m_frameworkMotion and m_genericInertia false.
    m_frameworkMotion = !fx::Has(description.takesOver, fx::TakesOver::Motion);
    m_genericInertia = !fx::Has(description.takesOver, fx::TakesOver::Inertia);
    // Must follow the flags above, since registration skips the motion rows while
    // m_frameworkMotion is false; display names are set afterwards so the framework rows are
    // renamed too.
    RegisterFrameworkParams(description);
    SetAllDisplayNames();
    m_optional.SetHistoryDelay(description.historyDelay);

    fx::AssemblySwitches switches;
    switches.genericInertia = m_genericInertia;
    switches.make3D = m_offer3D;
    switches.motionReveal = m_frameworkMotion;
    // The default main program gets the full text, with the Studio 3D block whenever it is
    // offered; the lean variants come next.
    SetFragmentShader(fx::AssembleMainText(body, switches));
    AddMainPrograms(body, switches);

    // Configure keeps its first call's flags: it returns at once if its table already has
    // programs.
    m_fields.Configure(m_frameworkMotion, m_genericInertia);
    const fx::TextSource vertex = [this] { return VertexShaderText(); };
    // An empty string stands for a pass that is off; the text is captured by value into the
    // lambdas, which build from it later.
    const std::string pre = m_optional.PreOn() ? fx::AssemblePreText(body) : std::string();
    const std::string state = m_optional.StateOn() ? fx::AssembleStateText(body) : std::string();
    m_optional.AddPrograms(vertex, [this, pre] { return BuildFragmentTextFor(pre); },
                           [this, state] { return BuildFragmentTextFor(state); });
}

// The lean variants, only where they leave something out, then the blit.
void FXBase::AddMainPrograms(const std::string& body, const fx::AssemblySwitches& switches)
{
    const char* paths[2] = {"inertia taps", "inertia field"};
    const char* reveals[2] = {"", ", motion reveal"};
    for (int path = 0; path < 2; ++path) {
        for (int reveal = 0; reveal < 2; ++reveal) {
            // Without generic inertia only path 0 is built, and without framework motion only
            // reveal 0, so no two slots hold the same program.
            const bool pathMatters = m_genericInertia || path == 0;
            const bool revealMatters = m_frameworkMotion || reveal == 0;
            // When the effect has none of the three blocks nothing is left out, no lean program is
            // built and every m_leanSlot stays -1.
            if (!pathMatters || !revealMatters || !(m_genericInertia || m_offer3D || m_frameworkMotion))
                continue;
            fx::AssemblySwitches lean = switches;
            lean.make3D = false;
            // With generic inertia, path 0 (taps) maps to inertiaPath 2 and path 1 (field) to 1;
            // without it the path is 0. With inertia and motion all four slots get a program.
            lean.inertiaPath = m_genericInertia ? (path == 1 ? 1 : 2) : 0;
            lean.motionReveal = m_frameworkMotion && reveal == 1;
            m_leanSlot[path][reveal] =
                m_programs.Add({std::string("main, lean, ") + paths[path] + reveals[reveal],
                                [this] { return VertexShaderText(); },
                                [this, text = fx::AssembleMainText(body, lean)] { return BuildFragmentTextFor(text); }});
        }
    }
    // Built at the first frame below full scale.
    m_blitSlot = m_programs.Add({"blit", fx::FixedText(fx::shaders::framework_vert_glsl),
                                 fx::FixedText(fx::shaders::blit_frag_glsl), fx::BuildAt::FirstUse});
}

FFResult FXBase::OnGLInit()
{
    // && stops at the first table that fails, so the later tables are not built and the host gets
    // FF_FAIL.
    const bool built = m_programs.BuildAtInit() && m_fields.Programs().BuildAtInit() &&
                       m_optional.Programs().BuildAtInit();
    return built ? FF_SUCCESS : FF_FAIL;
}

std::vector<FXBase::ProgramText> FXBase::ProgramTexts() const
{
    std::vector<ProgramText> texts;
    // The full main program comes first, from m_shader's own text; the component tables and debris
    // follow.
    texts.push_back({"main", VertexShaderText(), BuildFragmentText()});
    for (const fx::ProgramTable* table : {&m_optional.Programs(), &m_programs, &m_fields.Programs()})
        for (ProgramText& text : table->Texts())
            texts.push_back(std::move(text));
    for (ProgramText& text : m_debris.ProgramTexts())
        texts.push_back(std::move(text));
    return texts;
}

bool FXBase::OverrideProgramForTesting(const std::string& name, std::string fragment)
{
    // The first table holding the name takes the override; debris is asked only when none of the
    // three does.
    for (fx::ProgramTable* table : {&m_programs, &m_fields.Programs(), &m_optional.Programs()})
        if (table->OverrideFragmentForTesting(name, fragment))
            return true;
    return m_debris.OverrideFragmentForTesting(name, std::move(fragment));
}

void FXBase::OnGLRelease()
{
    m_fields.Release();
    fx::PoolRelease(m_scaleHolder);
    m_programs.Release();
    m_optional.Release();
    m_perfLog.Release();
    diag::ReleaseTimingQueries();
    m_debris.Release();
}

FXBase::FrameworkInfo FXBase::Info() const
{
    FrameworkInfo r;
    r.frameworkMotion = m_frameworkMotion;
    r.genericInertia = m_genericInertia;
    r.offers3D = m_offer3D;
    r.autoMaterial = m_autoMaterial;
    r.frame = m_frame;
    r.barCount = m_barCount;
    // For example 3 bars and a last phase of 0.25 give 3.25.
    r.beatClock = m_barCount + m_lastPhase;
    // -1 before BuildEffect has run, which reads as not failed.
    r.blitFailed = m_blitSlot >= 0 && m_programs.Failed(m_blitSlot);
    // Size fields stay 0 unless a pooled target below full scale is held.
    if (const fx::PoolEntry* entry = m_scaleHolder.entry) {
        r.scaleTargetHeld = true;
        r.scaleTargetWidth = entry->width;
        r.scaleTargetHeight = entry->height;
    }
    r.fields = m_fields.Info();
    r.optional = m_optional.Info();
    r.debris = m_debris.Info();
    r.perfLog = m_perfLog.Info();
    return r;
}

// Defaults do nothing; effects override the hooks they need.
void FXBase::BindEffectInputs() {}
void FXBase::UnbindEffectInputs() {}
void FXBase::AfterFieldPasses() {}
