// Compiled with the host core's include trees alone: a command's header is
// out of its reach, as the plug-in's layers are out of each other's.
#include "host/render/RenderCommand.h"

int Probe() { return qhost::RunRenderCommand("", {}); }
