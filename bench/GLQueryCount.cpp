/*
 * Counts the GL state queries a watched plug-in call makes, through two routes. The GL 1.1 queries
 * are defined and exported here, and each forwards to the next definition found by
 * dlsym(RTLD_NEXT). The later queries sit behind GLEW's function pointers, which are swapped for
 * counting wrappers at the start of each watched call. All wrappers bump one shared total, but
 * only while g_counting is set. Before snapshots the total and raises the flag, and After lowers
 * it and files the difference as withGL or withoutGL, which Take hands out and resets.
 */
#include "bench/GLQueryCount.h"

#include <GL/glew.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<bool> g_counting{false};
// A running total that is never reset. Per-call figures are differences from m_startCount.
std::atomic<int64_t> g_queries{0};

inline void Note()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_queries.fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn>
Fn Next(const char* name)
{
    // RTLD_NEXT skips this executable's own definitions, so the exported wrappers below never
    // resolve to themselves.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The later queries, behind GLEW's pointers: each wrapper calls the pointer
// GLEW held when it was wrapped.
template <typename Fn>
struct Wrapped {
    // slot points at GLEW's pointer variable, real at the function it held when wrapped, and
    // counting at the wrapper.
    Fn* slot;
    Fn real = nullptr;
    Fn counting;
    void Install()
    {
        // Skips a slot that is already wrapped, since capturing the wrapper as real would make it
        // call itself. It also skips a pointer GLEW has not loaded.
        if (*slot != counting && *slot != nullptr) {
            real = *slot;
            *slot = counting;
        }
    }
    void Remove()
    {
        // Restores only a slot that still holds the wrapper, leaving any pointer GLEW has loaded
        // since then in place.
        if (*slot == counting)
            *slot = real;
    }
};

// counting starts null and is filled in by InstallWrappers before any Install.
Wrapped<PFNGLGETINTEGERI_VPROC> g_getIntegeri{&__glewGetIntegeri_v, nullptr, nullptr};
Wrapped<PFNGLGETINTEGER64VPROC> g_getInteger64{&__glewGetInteger64v, nullptr, nullptr};
Wrapped<PFNGLGETINTEGER64I_VPROC> g_getInteger64i{&__glewGetInteger64i_v, nullptr, nullptr};
Wrapped<PFNGLGETBOOLEANI_VPROC> g_getBooleani{&__glewGetBooleani_v, nullptr, nullptr};
Wrapped<PFNGLGETFLOATI_VPROC> g_getFloati{&__glewGetFloati_v, nullptr, nullptr};
Wrapped<PFNGLGETDOUBLEI_VPROC> g_getDoublei{&__glewGetDoublei_v, nullptr, nullptr};
Wrapped<PFNGLISENABLEDIPROC> g_isEnabledi{&__glewIsEnabledi, nullptr, nullptr};

void GLAPIENTRY CountGetIntegeri(GLenum p, GLuint i, GLint* v) { Note(); g_getIntegeri.real(p, i, v); }
void GLAPIENTRY CountGetInteger64(GLenum p, GLint64* v) { Note(); g_getInteger64.real(p, v); }
void GLAPIENTRY CountGetInteger64i(GLenum p, GLuint i, GLint64* v) { Note(); g_getInteger64i.real(p, i, v); }
void GLAPIENTRY CountGetBooleani(GLenum p, GLuint i, GLboolean* v) { Note(); g_getBooleani.real(p, i, v); }
void GLAPIENTRY CountGetFloati(GLenum p, GLuint i, GLfloat* v) { Note(); g_getFloati.real(p, i, v); }
void GLAPIENTRY CountGetDoublei(GLenum p, GLuint i, GLdouble* v) { Note(); g_getDoublei.real(p, i, v); }
GLboolean GLAPIENTRY CountIsEnabledi(GLenum p, GLuint i) { Note(); return g_isEnabledi.real(p, i); }

template <typename F>
void ForEachWrapped(F f)
{
    f(g_getIntegeri);
    f(g_getInteger64);
    f(g_getInteger64i);
    f(g_getBooleani);
    f(g_getFloati);
    f(g_getDoublei);
    f(g_isEnabledi);
}

void InstallWrappers()
{
    g_getIntegeri.counting = &CountGetIntegeri;
    g_getInteger64.counting = &CountGetInteger64;
    g_getInteger64i.counting = &CountGetInteger64i;
    g_getBooleani.counting = &CountGetBooleani;
    g_getFloati.counting = &CountGetFloati;
    g_getDoublei.counting = &CountGetDoublei;
    g_isEnabledi.counting = &CountIsEnabledi;
    ForEachWrapped([](auto& w) { w.Install(); });
}

}  // namespace

// The queries GL 1.1 exports, defined here and resolved past this executable.
#define QIVI_COUNTED_QUERY(Ret, name, Params, args)                  \
    extern "C" __attribute__((visibility("default"))) Ret GLAPIENTRY name Params \
    {                                                               \
        static const auto real = Next<Ret(*) Params>(#name);        \
        Note();                                                     \
        return real args;                                           \
    }

// real is resolved once, on the first call.
QIVI_COUNTED_QUERY(void, glGetBooleanv, (GLenum p, GLboolean* v), (p, v))
QIVI_COUNTED_QUERY(void, glGetIntegerv, (GLenum p, GLint* v), (p, v))
QIVI_COUNTED_QUERY(void, glGetFloatv, (GLenum p, GLfloat* v), (p, v))
QIVI_COUNTED_QUERY(void, glGetDoublev, (GLenum p, GLdouble* v), (p, v))
QIVI_COUNTED_QUERY(GLboolean, glIsEnabled, (GLenum p), (p))

namespace bench {

QueryCounter::QueryCounter() { qhost::SetCallWatcher(this); }

QueryCounter::~QueryCounter()
{
    qhost::SetCallWatcher(nullptr);
    // Unhooks the watcher first, so no call starts counting while the pointers are restored.
    ForEachWrapped([](auto& w) { w.Remove(); });
}

void QueryCounter::Watch(bool on, FFInstanceID instance)
{
    m_on = on;
    m_instance = instance;
}

bool QueryCounter::Watched(FFUInt32 code, FFInstanceID inst) const
{
    if (!m_on)
        return false;
    // With an instance set, only that instance's calls count. With none, only FF_INSTANTIATE_GL
    // counts, on whichever instance is being made.
    return m_instance ? inst == m_instance : code == FF_INSTANTIATE_GL;
}

void QueryCounter::Before(FFUInt32 code, FFMixed, FFInstanceID inst)
{
    if (!Watched(code, inst))
        return;
    // GLEW may have loaded its pointers again (each plug-in loads them once).
    InstallWrappers();
    m_startCount = g_queries.load();
    g_counting = true;
}

void QueryCounter::After(FFUInt32 code, FFInstanceID, FFMixed)
{
    // The exchange tells whether Before started counting for this call, and it stops counting in
    // the same step.
    if (!g_counting.exchange(false))
        return;
    const int64_t n = g_queries.load() - m_startCount;
    // Frames, GL instantiation and release, and resize are the calls with GL work. Every other
    // watched call's queries go to withoutGL.
    const bool withGL = code == FF_PROCESS_OPENGL || code == FF_INSTANTIATE_GL || code == FF_DEINSTANTIATE_GL ||
                        code == FF_RESIZE;
    (withGL ? m_counts.withGL : m_counts.withoutGL) += n;
}

QueryCounter::Counts QueryCounter::Take()
{
    const Counts c = m_counts;
    m_counts = Counts{};
    return c;
}

}  // namespace bench
