// Large buffers that are filled once, right after they are allocated (a
// column put whole, a block of cells, a file image): backed by huge pages
// where the kernel allows it, so that filling 80 MB takes 40 page faults
// instead of 20,000.
#pragma once

#include <cstddef>
#include <vector>

namespace orvala {

// A hint for the memory at [p, p + n); nothing for buffers under 4 MiB.
void advise_huge_pages(void* p, size_t n);

// A vector holding a copy of n elements at p, its memory advised first.
template <class T>
std::vector<T> copy_into_vector(const T* p, size_t n) {
    std::vector<T> v;
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
    v.assign(p, p + n);
    return v;
}

}  // namespace orvala
