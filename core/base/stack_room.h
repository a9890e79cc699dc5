// Whether the calling thread's stack is nearly used up. Recursive parsers and
// tree walks bound their depth by counting levels, but how much stack a
// level takes depends on the build (a sanitizer build's frames are many
// times larger) and the thread (a thread's stack may be far smaller than
// the main thread's). Checking the room left as well turns what would be a
// stack overflow into an ordinary "nested too deeply" error.
#pragma once

#include <cstddef>

namespace orvala {

// True when fewer than `reserve` bytes of the calling thread's stack are
// left below the current frame. False when the stack's bounds cannot be
// found (the count of levels still bounds the depth then).
bool stack_low(size_t reserve = 256 * 1024);

}  // namespace orvala
