// Which GL context is current, as every list and cache of ours keys it.
// Drivers reuse a destroyed context's handle for a new context (Mesa did
// within a few dozen), so the handle alone cannot say whether names recorded
// under it still mean anything. Each handle's context gets a key of its own,
// and a small buffer of ours with content of its own is left in it as a
// token: a context behind the same handle that does not hold the token is a
// new one, gets a new key, and everything recorded under the old key is
// known dead: its names are forgotten, never deleted or trusted.
#pragma once

#include "ffgl/GL.h"

namespace ffglex {

using ContextKey = const void*;

// The key of the current context as last confirmed, without a GL call
// (null without a context). Lists and caches compare these.
ContextKey CurrentContextKey();
// Checks the token of the current context (making it if there is none yet)
// and returns its key, a new one when the handle now holds another context.
// Costs a read-back: for instantiation and release, not for frames.
ContextKey ConfirmCurrentContext();
// Whether the key is still its handle's context.
bool ContextKeyLive(ContextKey key);
// Deletes the token of the current context, once nothing of ours is left in
// it (the next confirmation makes a new one).
void DropContextToken();

}  // namespace ffglex
