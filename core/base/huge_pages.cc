#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace orvala {

void advise_huge_pages(void* p, size_t n) {
    constexpr uintptr_t kPage = 4096;
    if (!p || n < (size_t{4} << 20)) return;
    // madvise wants whole pages: the pages inside the buffer.
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
#ifdef MADV_HUGEPAGE
    if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // only a hint
#endif
}

}  // namespace orvala
