// Every GL user includes this: GLEW supplies the entry points beyond GL 1.1.
#pragma once

#include <GL/glew.h>

namespace ffgl {

// Loads the GL entry points once per process, in the context current at the
// first call. Every later call returns the first result: a process whose load
// failed never instantiates.
bool LoadGLEntryPointsOnce();

// Checks that leave no GL error behind, for what a host hands in: a texture
// name that is alive and, where the context can say (GL 4.5 or direct state
// access), a 2D texture; and a draw framebuffer that can be drawn into.
bool IsLive2DTexture(GLuint name);
bool DrawFramebufferComplete();

}  // namespace ffgl
