// Every GL user includes this: GLEW supplies the entry points beyond GL 1.1.
#pragma once

#include <GL/glew.h>

namespace ffgl {

// Loads the GL entry points once per process, in the context current at the
// first call. Every later call returns the first result: a process whose load
// failed never instantiates.
bool LoadGLEntryPointsOnce();

}  // namespace ffgl
