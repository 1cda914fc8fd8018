// Compiled with the kit's include trees alone: the framework's header is out
// of its reach.
#include "fx/Rounding.h"

int Probe() { return fx::RoundHalfAway(0.5); }
