// Copies whose stores bypass the cache. A whole-column read of hundreds of
// MB writes every byte of its result once and nothing reads it back soon:
// ordinary stores first fetch each destination line into the cache (a read
// of the destination beside the write) and push the source out of it.
// Streaming stores write whole lines straight to memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvala {

// How a copy stores: through the cache, or streaming past it.
enum class Stores : bool { Cached, Streaming };

// Reads whose result is at least this large stream their stores: well
// beyond the last-level cache, where a cached copy only evicts.
inline constexpr uint64_t kStreamMinBytes = uint64_t{32} << 20;

// Copies n bytes (no overlap) with streaming stores where the machine has
// them, else memcpy. Streaming stores are weakly ordered: a read that made
// them fences once when it ends (StreamFence), not after every cell.
void stream_copy(uint8_t* dst, const uint8_t* src, size_t n);

// Orders every streaming store made so far before any later store.
void stream_fence();

// Fences when it goes out of scope, if the read streamed.
class StreamFence {
public:
    explicit StreamFence(Stores stores) : stores_(stores) {}
    StreamFence(const StreamFence&) = delete;
    StreamFence& operator=(const StreamFence&) = delete;
    ~StreamFence() {
        if (stores_ == Stores::Streaming) stream_fence();
    }

private:
    Stores stores_;
};

// The store kind for a read whose result is `bytes` long.
inline Stores stores_for(uint64_t bytes) { return bytes >= kStreamMinBytes ? Stores::Streaming : Stores::Cached; }

}  // namespace orvala
