// Reading the index stream of a StandardStMan bucket file: the chain of
// index buckets, the "SSMIndex" objects in it, their row and bucket lists,
// and the closed form of an index laid out as writers lay it out.
#include "storage/ssm_index.h"

namespace orvala {
namespace {

using namespace ssm_detail;

// The index stream as its parse sees it: a Reader runs over a buffer of the
// stream's whole length, but only the bytes it reads are copied there
// (object headers, counts). The long lists are left in the buckets, and the
// pages of the buffer they would have taken are never touched.
class IndexStream {
public:
    IndexStream(std::span<const uint8_t> file, const IndexPieces& pieces)
        : file_(file), pieces_(pieces), buf_(std::make_unique_for_overwrite<uint8_t[]>(pieces.size)) {}

    std::span<const uint8_t> bytes() const { return {buf_.get(), pieces_.size}; }

    // Makes bytes [from, to) of the stream (clamped to its end) readable in
    // bytes(). The parse moves forward only, so whatever lies between the
    // last bytes made readable and `from` is never read.
    void fill(uint64_t from, uint64_t to) {
        to = std::min(to, pieces_.size);
        from = std::max(from, filled_);
        if (from >= to) return;
        pieces_.copy(file_, from, to, buf_.get() + from);
        filled_ = to;
    }
    // Makes an object header at `at` readable: the magic word when `magic`,
    // the length, the name (count and bytes) and the version, then `extra`
    // bytes of the body.
    void fill_object(uint64_t at, bool magic, uint64_t extra) {
        const uint64_t count = at + (magic ? 8 : 4);
        fill(at, count + 4);
        if (count + 4 > pieces_.size) return;  // the read reports the shortfall
        fill(count + 4, count + 4 + uint64_t{load_u32(buf_.get() + count, pieces_.little_endian)} + 4 + extra);
    }

private:
    std::span<const uint8_t> file_;
    const IndexPieces& pieces_;
    std::unique_ptr<uint8_t[]> buf_;
    uint64_t filled_ = 0;
};

SsmResult<IndexPlace> read_one_index(Reader& r, IndexStream& s) {
    auto fail = [](AipsIoError e) { return std::unexpected(aipsio(std::move(e))); };
    s.fill_object(r.position(), true, 12);
    auto head = r.read_object(true, "SSMIndex");
    if (!head) return fail(head.error());
    IndexPlace ix;
    auto used = r.read_u32();
    if (!used) return fail(used.error());
    auto rpb = r.read_u32();
    if (!rpb) return fail(rpb.error());
    ix.rows_per_bucket = *rpb;
    auto ncol = r.read_u32();
    if (!ncol) return fail(ncol.error());
    ix.column_count = *ncol;

    // Free-space map: default, count, increment, then (key, value) pairs.
    s.fill_object(r.position(), false, 12);
    auto map = r.read_object_start(false);
    if (!map) return fail(map.error());
    if (auto d = r.read_i32(); !d) return fail(d.error());
    auto pairs = r.read_count(8);
    if (!pairs) return fail(pairs.error());
    if (auto inc = r.read_u32(); !inc) return fail(inc.error());
    if (auto skip = r.skip(uint64_t{*pairs} * 8); !skip) return fail(skip.error());

    // Last rows: 32-bit in a version-1 Block, 64-bit otherwise. Each list is
    // checked against the bytes that remain; its values are decoded later,
    // in one pass (decode_index).
    s.fill_object(r.position(), false, 4);
    auto block = r.read_object(false, "Block");
    if (!block) return fail(block.error());
    ix.narrow = block->version == 1;
    const uint64_t width = ix.narrow ? 4 : 8;
    auto n = r.read_count(width);
    if (!n) return fail(n.error());
    ix.rows_at = r.position();
    ix.rows = *n;
    if (auto rows = r.read_bytes(*n * width); !rows) return fail(rows.error());
    s.fill_object(r.position(), false, 4);
    auto nb = r.read_block_start(4);
    if (!nb) return fail(nb.error());
    ix.numbers_at = r.position();
    ix.numbers = *nb;
    if (auto numbers = r.read_bytes(uint64_t{*nb} * 4); !numbers) return fail(numbers.error());
    // Later versions may carry more: the next object starts at this one's end.
    if (r.position() < head->end())
        if (auto skip = r.seek(head->end()); !skip) return fail(skip.error());
    return ix;
}

// A list's values, when there are many, go into pages mapped in one call.
template <class T>
void size_list(std::vector<T>& v, uint64_t n) {
    v.reserve(n);
    if (n * sizeof(T) >= (uint64_t{1} << 18)) prefault_writable(v.data(), n * sizeof(T));
    v.resize(n);
}

// The lists of one index, from where read_one_index found them. Cannot fail.
SsmIndex decode_index(std::span<const uint8_t> file, const IndexPieces& pieces, const IndexPlace& place) {
    SsmIndex ix;
    ix.rows_per_bucket = place.rows_per_bucket;
    ix.column_count = place.column_count;
    size_list(ix.last_rows, place.rows);
    if (place.narrow) pieces.decode<uint32_t>(file, place.rows_at, ix.last_rows.data(), place.rows);
    else pieces.decode<uint64_t>(file, place.rows_at, ix.last_rows.data(), place.rows);
    size_list(ix.bucket_numbers, place.numbers);
    pieces.decode<uint32_t>(file, place.numbers_at, ix.bucket_numbers.data(), place.numbers);
    return ix;
}

// Whether the lists at `place` are regular (see SsmRegularIndex), read
// straight from the stream in one pass.
// Whether the lists at `place` are regular (see SsmRegularIndex), read
// straight from the stream in one pass.
std::optional<SsmRegularIndex> summarize(std::span<const uint8_t> file, const IndexPieces& pieces,
                                         const IndexPlace& place) {
    const uint64_t n = place.rows;
    if (n == 0 || place.numbers != n) return std::nullopt;
    const uint64_t width = place.narrow ? 4 : 8;
    auto last_row = [&](uint64_t k) {
        const uint64_t at = place.rows_at + k * width;
        return place.narrow ? pieces.value<uint32_t>(file, at) : pieces.value<uint64_t>(file, at);
    };
    // The first bucket sets d, the last one the rows; the first number
    // sets the others.
    SsmRegularIndex g;
    g.buckets = n;
    const uint64_t first_last = last_row(0), last_last = last_row(n - 1);
    if (first_last == UINT64_MAX) return std::nullopt;
    g.each = first_last + 1;
    uint64_t whole;  // rows of the buckets before the last: (n - 1) d
    if (__builtin_mul_overflow(n - 1, g.each, &whole) || last_last == UINT64_MAX || last_last < whole ||
        last_last - whole >= g.each)
        return std::nullopt;  // the last bucket does not hold 1 to d rows
    g.rows = last_last + 1;
    const uint64_t first = pieces.value<uint32_t>(file, place.numbers_at);
    if (first + n - 1 > UINT32_MAX) return std::nullopt;
    g.first = static_cast<uint32_t>(first);
    // Then every value in one pass, a block at a time: last row k is
    // (k + 1) d - 1 (which fits, as (n - 1) d does), number k is first + k.
    const bool swap = pieces.little_endian != (std::endian::native == std::endian::little);
    auto check = [&]<class In>(uint64_t base, uint64_t step, uint64_t k0, const uint8_t* p, uint64_t count) {
        uint64_t bad = 0;
        for (uint64_t i = 0; i < count; ++i) {
            In v;
            std::memcpy(&v, p + i * sizeof(In), sizeof(In));
            if (swap) v = std::byteswap(v);
            bad |= uint64_t{v} ^ (base + (k0 + i) * step);
        }
        return bad == 0;
    };
    const uint64_t d = g.each;
    const bool rows_ok =
        place.narrow
            ? pieces.blocks<uint32_t>(file, place.rows_at, n - 1,
                                      [&](uint64_t k0, const uint8_t* p, uint64_t c) {
                                          return check.template operator()<uint32_t>(d - 1, d, k0, p, c);
                                      })
            : pieces.blocks<uint64_t>(file, place.rows_at, n - 1, [&](uint64_t k0, const uint8_t* p, uint64_t c) {
                  return check.template operator()<uint64_t>(d - 1, d, k0, p, c);
              });
    if (!rows_ok) return std::nullopt;
    if (!pieces.blocks<uint32_t>(file, place.numbers_at, n, [&](uint64_t k0, const uint8_t* p, uint64_t c) {
            return check.template operator()<uint32_t>(first, 1, k0, p, c);
        }))
        return std::nullopt;
    return g;
}

}  // namespace

using namespace ssm_detail;

SsmResult<std::unique_ptr<StandardStManFile::IndexLayout>> StandardStManFile::plan_index(
    std::span<const uint8_t> file, const SsmHeader& h, bool big_endian) {
    auto out = std::make_unique<IndexLayout>();
    if (h.nr_indices == 0) return out;
    if (h.first_idx_bucket < 0) return std::unexpected(SsmError{SsmError::NoSuchBucket{h.first_idx_bucket}});
    uint64_t usable = usable_buckets(file, h);
    // One index bucket holds the stream from `start` on; chained ones from 8.
    uint64_t start = h.idx_bucket_offset > 0 ? static_cast<uint64_t>(h.idx_bucket_offset) : 8;
    if (start >= h.bucket_size)
        return std::unexpected(SsmError{SsmError::BadIndexOffset{h.idx_bucket_offset, h.bucket_size}});
    // The stream is at most index_length bytes: the pieces of the chained
    // buckets, each checked to be a bucket of the file, visited once.
    IndexPieces& pieces = out->pieces;
    pieces.bucket_size = h.bucket_size;
    pieces.start = start;
    pieces.little_endian = !big_endian;
    int64_t b = h.first_idx_bucket;
    std::vector<bool> visited;  // one bit per bucket: at most file size / 128 bytes
    for (uint64_t steps = 0; h.nr_idx_buckets > 0 && pieces.size < h.index_length && steps < h.nr_idx_buckets;
         ++steps) {
        if (b < 0 || static_cast<uint64_t>(b) >= usable) return std::unexpected(SsmError{SsmError::NoSuchBucket{b}});
        if (visited.empty()) visited.resize(usable);
        if (visited[static_cast<uint64_t>(b)]) return std::unexpected(SsmError{SsmError::IndexChainLoop{b}});
        visited[static_cast<uint64_t>(b)] = true;
        const uint8_t* bucket = file.data() + bucket_start(static_cast<uint64_t>(b), h.bucket_size);
        // Chains usually run through consecutive buckets: ask for a later
        // one's link early.
        if (static_cast<uint64_t>(b) + 16 < usable) __builtin_prefetch(bucket + 16 * uint64_t{h.bucket_size} + 4);
        pieces.buckets.push_back(static_cast<uint32_t>(b));  // below the bucket count, a u32
        pieces.size += std::min<uint64_t>(pieces.piece(), h.index_length - pieces.size);
        int32_t next = load_i32(bucket + 4, /*le=*/false);
        if (next < 0) break;
        b = next;
    }
    IndexStream stream(file, pieces);
    Reader r(stream.bytes(), !big_endian);
    for (uint32_t i = 0; i < h.nr_indices; ++i) {
        auto ix = read_one_index(r, stream);
        if (!ix) return std::unexpected(std::move(ix.error()));
        out->places.push_back(*ix);
    }
    return out;
}

SsmResult<std::vector<SsmIndex>> StandardStManFile::read_index(std::span<const uint8_t> file, const SsmHeader& h,
                                                               bool big_endian) {
    auto layout = plan_index(file, h, big_endian);
    if (!layout) return std::unexpected(std::move(layout.error()));
    std::vector<SsmIndex> out;
    for (const IndexPlace& place : (*layout)->places) out.push_back(decode_index(file, (*layout)->pieces, place));
    return out;
}

const std::vector<SsmIndex>& StandardStManFile::indices() const {
    static const std::vector<SsmIndex> none;
    if (!index_) return none;
    std::call_once(index_->decoded, [this] {
        std::vector<SsmIndex> out;
        out.reserve(index_->places.size());
        for (const IndexPlace& place : index_->places)
            out.push_back(decode_index(file_.bytes(), index_->pieces, place));
        index_->indices = std::move(out);
    });
    return index_->indices;
}

const SsmRegularIndex* StandardStManFile::regular(uint32_t index) const {
    if (!index_ || index >= index_->places.size()) return nullptr;
    std::call_once(index_->summarized, [this] {
        std::vector<std::optional<SsmRegularIndex>> out;
        out.reserve(index_->places.size());
        for (const IndexPlace& place : index_->places) out.push_back(summarize(file_.bytes(), index_->pieces, place));
        index_->regular = std::move(out);
    });
    const auto& g = index_->regular[index];
    return g ? &*g : nullptr;
}

size_t StandardStManFile::index_count() const { return index_ ? index_->places.size() : 0; }

}  // namespace orvala
