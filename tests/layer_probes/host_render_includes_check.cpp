// Compiled with the render command's include trees alone: another command's
// header is out of its reach, as the host core is the only thing they share.
#include "host/check/CheckKit.h"

int Probe() { return qhost::checkkit::InputsFor(0); }
