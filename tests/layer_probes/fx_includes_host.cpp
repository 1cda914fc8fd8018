// Compiled with the framework's include trees alone: the host's header is
// out of its reach.
#include "host/core/Errors.h"

bool Probe(std::string* error) { return qhost::Fail(error, "the framework may not use the host"); }
