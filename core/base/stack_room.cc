#include "base/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace orvala {
namespace {

// The lowest address of this thread's stack (stacks grow downwards on every
// platform this builds for); 0 when unknown.
uintptr_t find_stack_low() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<uintptr_t>(addr) : 0;
}

}  // namespace

bool stack_low(size_t reserve) {
    thread_local const uintptr_t low = find_stack_low();
    if (low == 0) return false;
    const char here = 0;
    const auto sp = reinterpret_cast<uintptr_t>(&here);
    return sp < low + reserve;
}

}  // namespace orvala
