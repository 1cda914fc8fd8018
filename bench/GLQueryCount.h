// Counts the GL state queries (glGetBooleanv, glGetIntegerv, glGetFloatv,
// glGetDoublev, glGetInteger64v, their indexed forms, glIsEnabled and
// glIsEnabledi) that one plug-in instance makes inside its own calls. On
// drivers that run GL on a worker thread each of them waits for the worker,
// so a host pays them in every frame of every instance.
//
// The bench defines the GL 1.1 queries itself and exports them, so the
// plug-in's calls land here before the driver's; the later ones travel
// through GLEW's function pointers, which are wrapped while a watched call
// runs. Only calls the watcher sees on the watched instance (or that
// instantiate it) count: the host's own checks around them do not.
#pragma once

#include "host/core/Plugin.h"

#include <cstdint>

namespace bench {

class QueryCounter : public qhost::CallWatcher {
public:
    QueryCounter();
    ~QueryCounter() override;
    QueryCounter(const QueryCounter&) = delete;
    QueryCounter& operator=(const QueryCounter&) = delete;

    // Counts the calls on `instance`, and FF_INSTANTIATE_GL while `instance`
    // is null (the instance being made); false counts nothing.
    void Watch(bool on, FFInstanceID instance);

    void Before(FFUInt32 code, FFMixed in, FFInstanceID inst) override;
    void After(FFUInt32 code, FFInstanceID inst, FFMixed result) override;

    // Queries since the last TakeFrame: in calls with GL work (frames,
    // instantiation, resize, release) and in the others (parameters, time,
    // questions about values), which should make none.
    struct Counts {
        int64_t withGL = 0;
        int64_t withoutGL = 0;
    };
    Counts Take();

private:
    bool Watched(FFUInt32 code, FFInstanceID inst) const;

    bool m_on = false;
    FFInstanceID m_instance = nullptr;
    int64_t m_startCount = 0;
    Counts m_counts;
};

} // namespace bench
