/*
 * Copies with non-temporal SSE2 stores when the build targets SSE2, and with plain memcpy
 * otherwise. stream_fence issues the sfence that orders those stores and does nothing without
 * SSE2, so callers can pair the two on any build.
 */
#include "base/stream_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvala {

void stream_copy(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
    if (n < 256) {
        std::memcpy(dst, src, n);
        return;
    }
    // Streaming stores need a 16-byte aligned destination: the head up to
    // the first such address goes by memcpy, as does the tail.
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    // Each pass loads 64 source bytes unaligned and streams them to the now 16-byte aligned
    // destination. The remainder of under 64 bytes goes by memcpy after the loop.
    for (; n >= 64; n -= 64, dst += 64, src += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
    }
    std::memcpy(dst, src, n);
#else
    std::memcpy(dst, src, n);
#endif
}

void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace orvala
