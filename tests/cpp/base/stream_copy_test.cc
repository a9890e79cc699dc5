#include "base/stream_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvala {
namespace {

// Every destination alignment and every tail length around the 64-byte
// stride and the short-copy cut: the bytes equal memcpy's, and nothing
// beside the destination range is touched.
TEST(StreamCopy, EqualsMemcpyAtEveryAlignmentAndLength) {
    std::vector<uint8_t> src(5000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t dst_off : {0, 1, 3, 8, 15, 16, 17}) {
        for (size_t src_off : {0, 5, 12}) {
            for (size_t n : {0, 1, 63, 64, 255, 256, 257, 319, 320, 2048, 4000}) {
                std::vector<uint8_t> out(4200, 0xEE);
                stream_copy(out.data() + dst_off, src.data() + src_off, n);
                stream_fence();
                for (size_t i = 0; i < out.size(); ++i) {
                    const bool inside = i >= dst_off && i < dst_off + n;
                    const uint8_t want = inside ? src[src_off + i - dst_off] : 0xEE;
                    ASSERT_EQ(out[i], want) << "dst+" << dst_off << " src+" << src_off << " n=" << n << " at " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvala
