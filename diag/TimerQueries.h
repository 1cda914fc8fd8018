// Whether the GL in use has the timer queries (GL 3.3 or ARB_timer_query)
// with every entry point the diagnostics call. Without them nothing is timed
// and no GL call is made.
#pragma once

#include "ffgl/GL.h"

namespace diag {

inline bool TimerQueriesAvailable()
{
    return (GLEW_VERSION_3_3 || GLEW_ARB_timer_query) && glGenQueries && glDeleteQueries && glQueryCounter &&
           glBeginQuery && glEndQuery && glGetQueryiv && glGetQueryObjectiv && glGetQueryObjectui64v;
}

}  // namespace diag
