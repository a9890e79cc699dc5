// The index of a StandardStMan bucket file: the "SSMIndex" objects of its
// index stream, which tell which data bucket holds which rows. Shared by the
// file reader (ssm.cc) and the index parse (ssm_index.cc); not part of the
// storage layer's interface.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "format/byteorder.h"
#include "storage/ssm.h"

namespace orvala {
namespace ssm_detail {

inline SsmError aipsio(AipsIoError e) { return SsmError{SsmError::AipsIo{std::move(e)}}; }

template <class T>
T saturate(unsigned __int128 v) {
    return v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

// Buckets that lie inside the file and inside the header's bucket count.
inline uint64_t usable_buckets(std::span<const uint8_t> file, const SsmHeader& h) {
    if (file.size() < kSsmHeaderSize || h.bucket_size == 0) return 0;
    return std::min<uint64_t>(h.nr_buckets, (file.size() - kSsmHeaderSize) / h.bucket_size);
}

inline uint64_t bucket_start(uint64_t bucket, uint32_t bucket_size) { return kSsmHeaderSize + bucket * bucket_size; }

// The first data bucket (position in the index's lists) whose last row is
// at or after `row`; the lists' length when there is none. A list that is
// not ascending still gives a position in range; callers check it against
// its neighbours.
inline size_t find_bucket(const std::vector<uint64_t>& last_rows, uint64_t row) {
    size_t lo = 0, hi = last_rows.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (last_rows[mid] < row) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Whether data bucket k of `index` holds `row`: it has a bucket number and
// the row lies after the previous bucket's last row and at or before its own.
inline bool bucket_holds(const SsmIndex& index, size_t k, uint64_t row) {
    if (k >= index.last_rows.size() || k >= index.bucket_numbers.size()) return false;
    if (index.last_rows[k] < row) return false;
    return k == 0 || index.last_rows[k - 1] < row;
}

inline uint64_t first_row_of(const SsmIndex& index, size_t k) { return k == 0 ? 0 : index.last_rows[k - 1] + 1; }

// Decodes `n` unsigned values stored as In (in the stream's byte order) at
// `p` into `out`, widening as needed. The caller has checked the bytes.
template <class In, class Out>
void decode_block(const uint8_t* p, Out* out, size_t n, bool little_endian) {
    if (little_endian == (std::endian::native == std::endian::little)) {
        if constexpr (sizeof(In) == sizeof(Out)) {
            if (n > 0) std::memcpy(out, p, n * sizeof(In));
        } else {
            for (size_t i = 0; i < n; ++i) {
                In v;
                std::memcpy(&v, p + i * sizeof(In), sizeof(In));
                out[i] = v;
            }
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        In v;
        std::memcpy(&v, p + i * sizeof(In), sizeof(In));
        out[i] = std::byteswap(v);
    }
}

// The index stream: `size` bytes cut into pieces, piece k at offset `start`
// of bucket buckets[k], each `bucket_size - start` bytes long (the last one
// may be shorter). Every bucket was checked to lie inside the file.
struct IndexPieces {
    std::vector<uint32_t> buckets;
    uint32_t bucket_size = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    bool little_endian = false;

    uint64_t piece() const { return bucket_size - start; }
    const uint8_t* piece_at(std::span<const uint8_t> file, uint64_t k) const {
        return file.data() + bucket_start(buckets[k], bucket_size) + start;
    }
    // Copies stream bytes [from, to) to `dst`.
    void copy(std::span<const uint8_t> file, uint64_t from, uint64_t to, uint8_t* dst) const {
        while (from < to) {
            const uint64_t k = from / piece(), off = from % piece();
            const uint64_t n = std::min(to - from, piece() - off);
            std::memcpy(dst, piece_at(file, k) + off, n);
            dst += n;
            from += n;
        }
    }
    // Hands the `n` values stored as In at stream offset `at` (checked by
    // the caller to lie in the stream) to f(i, p, count): `count` values from
    // value i on, stored at p, as many at a time as the pieces allow, until f
    // says false; whether it went through all of them.
    template <class In, class F>
    bool blocks(std::span<const uint8_t> file, uint64_t at, uint64_t n, F&& f) const {
        for (uint64_t i = 0; i < n;) {
            const uint64_t k = at / piece(), off = at % piece();
            const uint64_t avail = std::min(piece(), size - k * piece()) - off;
            const uint64_t whole = std::min(n - i, avail / sizeof(In));
            if (whole > 0) {
                if (!f(i, piece_at(file, k) + off, whole)) return false;
                i += whole;
                at += whole * sizeof(In);
                continue;
            }
            uint8_t value[sizeof(In)];  // a value cut by the end of a piece
            copy(file, at, at + sizeof(In), value);
            if (!f(i, value, uint64_t{1})) return false;
            ++i;
            at += sizeof(In);
        }
        return true;
    }
    // The value stored as In at stream offset `at`.
    template <class In>
    uint64_t value(std::span<const uint8_t> file, uint64_t at) const {
        In v{};
        copy(file, at, at + sizeof(In), reinterpret_cast<uint8_t*>(&v));
        return little_endian == (std::endian::native == std::endian::little) ? v : std::byteswap(v);
    }
    // Decodes `n` values stored as In at stream offset `at` into `out`; the
    // caller has checked that they lie in the stream.
    template <class In, class Out>
    void decode(std::span<const uint8_t> file, uint64_t at, Out* out, uint64_t n) const {
        for (uint64_t i = 0; i < n;) {
            const uint64_t k = at / piece(), off = at % piece();
            const uint64_t avail = std::min(piece(), size - k * piece()) - off;
            const uint64_t whole = std::min(n - i, avail / sizeof(In));
            if (whole > 0) {
                decode_block<In>(piece_at(file, k) + off, out + i, whole, little_endian);
                i += whole;
                at += whole * sizeof(In);
                continue;
            }
            uint8_t value[sizeof(In)];  // a value cut by the end of a piece
            copy(file, at, at + sizeof(In), value);
            decode_block<In>(value, out + i, 1, little_endian);
            ++i;
            at += sizeof(In);
        }
    }
};

// One "SSMIndex" as found in the stream: its counts, and where its lists
// lie (checked to lie inside the stream).
struct IndexPlace {
    uint32_t rows_per_bucket = 0;
    uint32_t column_count = 0;
    bool narrow = false;  // last rows as u32
    uint64_t rows_at = 0, rows = 0;
    uint64_t numbers_at = 0, numbers = 0;
};

}  // namespace ssm_detail

// An index as writers lay it out: bucket k holds rows [k d, (k + 1) d)
// (the last one fewer, at least one) and is bucket first + k of the file.
// The cursor reads such an index in closed form, without its lists.
struct SsmRegularIndex {
    uint64_t buckets = 0;  // at least 1
    uint32_t first = 0;    // first + buckets - 1 fits a u32
    uint64_t each = 0;     // d, at least 1
    uint64_t rows = 0;     // rows covered: (buckets - 1) d < rows <= buckets d

    uint64_t last(uint64_t k) const { return k + 1 < buckets ? (k + 1) * each - 1 : rows - 1; }
};

// The index stream of a bucket file, with the chain of its buckets and every
// object in it checked, and where each index's lists lie.
struct StandardStManFile::IndexLayout {
    ssm_detail::IndexPieces pieces;
    std::vector<ssm_detail::IndexPlace> places;
    // The lists, decoded on first use.
    std::once_flag decoded;
    std::vector<SsmIndex> indices;
    // Which indices are regular, found on first use.
    std::once_flag summarized;
    std::vector<std::optional<SsmRegularIndex>> regular;
};

}  // namespace orvala
