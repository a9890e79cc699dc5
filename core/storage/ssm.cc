/*
 * Reads StandardStMan bucket files and their optional array files from mapped buffers. Opening
 * parses the header in the byte order the caller names, plans the bucket index and derives the
 * count of usable buckets from the file and header; every later lookup checks against that count.
 * Fixed-width cells are found through an index that maps row ranges to buckets, either one cell at
 * a time or as runs through SsmRunCursor, which can join consecutive full buckets into one byte
 * span. Strings longer than eight bytes, string arrays and record text follow chains of string
 * buckets, while other arrays are i64 positions into the array file, decoded with byte swapping
 * when the file's order differs from the machine's. read_cell picks among these paths by the
 * column's kind and type.
 */
#include "storage/ssm.h"
#include "storage/ssm_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "format/byteorder.h"

namespace orvala {

using namespace ssm_detail;

// ---- opening ----

SsmResult<SsmHeader> StandardStManFile::parse_meta(std::span<const uint8_t> file, bool big_endian) {
    // Only the first kSsmHeaderSize bytes are handed to the reader, so a header whose fields run
    // further fails here instead of reading into bucket data.
    Reader r(file.first(std::min<size_t>(file.size(), kSsmHeaderSize)), !big_endian);
    auto fail = [](AipsIoError e) { return std::unexpected(aipsio(std::move(e))); };
    auto head = r.read_object_start(true);
    if (!head) {
        // A header written in the other byte order cannot be read in this
        // one (its length runs past the header); say so when it names that
        // order itself.
        Reader other(r.bytes(), big_endian);
        // The same bytes are read again in the opposite order; only a version 3 or later header
        // carries the byte-order flag, so older headers fall through to the original error.
        auto h = other.read_object_start(true);
        if (h && h->type_name == "StandardStMan" && h->version >= 3)
            if (auto flag = other.read_bool(); flag && *flag != big_endian)
                return std::unexpected(SsmError{SsmError::EndianMismatch{*flag, big_endian}});
        return fail(head.error());
    }
    if (head->type_name != "StandardStMan")
        return std::unexpected(SsmError{SsmError::UnexpectedType{head->type_name}});
    SsmHeader h;
    h.version = head->version;
    h.big_endian = big_endian;
    // Versions 3 and later store the byte-order flag right after the object start, and it must
    // agree with the order the caller asked for.
    if (h.version >= 3) {
        auto flag = r.read_bool();
        if (!flag) return fail(flag.error());
        if (*flag != big_endian) return std::unexpected(SsmError{SsmError::EndianMismatch{*flag, big_endian}});
    }
    auto u32 = [&](uint32_t& f) -> bool {
        auto v = r.read_u32();
        if (v) f = *v;
        return v.has_value();
    };
    auto i32 = [&](int32_t& f) -> bool {
        auto v = r.read_i32();
        if (v) f = *v;
        return v.has_value();
    };
    // The fields are read in their stored order, and && stops at the first failed read, leaving
    // the rest of h unset.
    bool ok = u32(h.bucket_size) && u32(h.nr_buckets) && u32(h.pers_cache_size) && u32(h.free_buckets_nr) &&
              i32(h.first_free_bucket) && u32(h.nr_idx_buckets) && i32(h.first_idx_bucket) &&
              i32(h.idx_bucket_offset) && i32(h.last_string_bucket) && u32(h.index_length) && u32(h.nr_indices);
    if (!ok) return fail(r.read_u32().error());  // the read that failed, again
    // A string bucket needs its 16-byte header, an index bucket its 8 bytes.
    if (h.bucket_size < kStringBucketHeader) return std::unexpected(SsmError{SsmError::BadBucketSize{h.bucket_size}});
    // A negative index offset passes unchecked; a non-negative one must lie inside a bucket.
    if (h.idx_bucket_offset >= 0 && static_cast<uint32_t>(h.idx_bucket_offset) >= h.bucket_size)
        return std::unexpected(SsmError{SsmError::BadIndexOffset{h.idx_bucket_offset, h.bucket_size}});
    return h;
}

StandardStManFile::StandardStManFile() = default;
StandardStManFile::StandardStManFile(StandardStManFile&&) noexcept = default;
StandardStManFile& StandardStManFile::operator=(StandardStManFile&&) noexcept = default;
StandardStManFile::~StandardStManFile() = default;

SsmResult<StandardStManFile> StandardStManFile::from_buffers(Buffer bucket_file, std::optional<Buffer> array_file,
                                                             bool big_endian, std::string array_file_name) {
    auto header = parse_meta(bucket_file.bytes(), big_endian);
    if (!header) return std::unexpected(std::move(header.error()));
    auto index = plan_index(bucket_file.bytes(), *header, big_endian);
    if (!index) return std::unexpected(std::move(index.error()));
    StandardStManFile f;
    // usable_buckets_ is computed from bucket_file before that buffer is moved into file_ on the
    // next line; swapping the two would use bucket_file after its move.
    f.usable_buckets_ = usable_buckets(bucket_file.bytes(), *header);
    f.file_ = std::move(bucket_file);
    f.array_file_ = std::move(array_file);
    f.array_file_name_ = std::move(array_file_name);
    f.big_endian_ = big_endian;
    f.header_ = *header;
    f.index_ = std::move(*index);
    return f;
}

SsmResult<StandardStManFile> StandardStManFile::open(const TableFiles& files, uint32_t seq, bool big_endian) {
    const std::string name = data_file_name(seq);
    auto file = files.map(name);
    if (!file) return std::unexpected(SsmError{SsmError::FileIo{std::move(file.error())}});
    // A mapping error of the array file becomes FileIo; otherwise its result goes on as the
    // optional array file, and the path is kept so a later ArrayFileMissing error can name it.
    auto array_file = files.map_if_present(name + "i");
    if (!array_file) return std::unexpected(SsmError{SsmError::FileIo{std::move(array_file.error())}});
    return from_buffers(std::move(*file), std::move(*array_file), big_endian, files.path(name + "i"));
}

SsmResult<StandardStManFile> StandardStManFile::open(const std::string& dir, uint32_t seq, bool big_endian) {
    return open(TableFiles(dir), seq, big_endian);
}

// ---- locating cells ----

std::optional<std::span<const uint8_t>> StandardStManFile::bucket_bytes(int64_t bucket) const {
    // Negative numbers and numbers at or past usable_buckets_ give nullopt, which string_bytes
    // turns into BadStringRef.
    if (bucket < 0 || static_cast<uint64_t>(bucket) >= usable_buckets_) return std::nullopt;
    return file_.bytes().subspan(bucket_start(static_cast<uint64_t>(bucket), header_.bucket_size),
                                 header_.bucket_size);
}

// Gives the absolute file position of cell r, counted from the bucket's first row, of a column at
// column_offset, and checks that `cells` consecutive cells stay inside that bucket; 128-bit
// arithmetic keeps the offset and product from wrapping, and the error reports them saturated to
// 64 bits.
SsmResult<uint64_t> StandardStManFile::locate(uint32_t bucket, uint32_t column_offset, uint64_t r,
                                              uint32_t cell_size, uint64_t cells) const {
    using U = unsigned __int128;
    U in_bucket, len;
    // Bit cells pack eight rows a byte: r = 13 and cells = 5 start at byte column_offset + 1 and
    // need (5 + 5 + 7) / 8 = 2 bytes, covering bits 5 through 9.
    if (cell_size == kBitCell) {
        in_bucket = U{column_offset} + r / 8;
        len = (U{r % 8} + cells + 7) / 8;
    } else {
        in_bucket = U{column_offset} + U{r} * cell_size;
        len = U{cells} * cell_size;
    }
    U at = U{kSsmHeaderSize} + U{bucket} * header_.bucket_size + in_bucket;
    if (bucket >= usable_buckets_ || in_bucket + len > header_.bucket_size)
        return std::unexpected(SsmError{SsmError::CellOutside{saturate<uint64_t>(at), saturate<uint64_t>(len), bucket}});
    return static_cast<uint64_t>(at);
}

SsmResult<SsmCell> StandardStManFile::cell_bytes(uint32_t index, uint32_t column_offset, uint64_t row,
                                                 uint32_t cell_size) const {
    if (index >= index_count()) return std::unexpected(SsmError{SsmError::IndexNotFound{index, index_count()}});
    const SsmIndex& ix = indices()[index];
    // find_bucket picks a candidate from last_rows and bucket_holds confirms it covers the row, so
    // a row past the index or in a gap gives RowNotCovered.
    size_t k = find_bucket(ix.last_rows, row);
    if (!bucket_holds(ix, k, row)) return std::unexpected(SsmError{SsmError::RowNotCovered{row}});
    uint64_t r = row - first_row_of(ix, k);
    auto at = locate(ix.bucket_numbers[k], column_offset, r, cell_size, 1);
    if (!at) return std::unexpected(std::move(at.error()));
    SsmCell c;
    // A bit cell yields its single byte plus the bit position r % 8 inside it; any other cell
    // yields cell_size bytes with bit 0.
    c.bytes = file_.bytes().subspan(*at, cell_size == kBitCell ? 1 : cell_size);
    c.bit = cell_size == kBitCell ? static_cast<uint32_t>(r % 8) : 0;
    return c;
}

SsmResult<SsmColumnLayout> StandardStManFile::column_layout(const StandardStMan& settings, size_t position,
                                                            const CellColumn& column) const {
    // A position has settings only where both the offset list and the index map have an entry.
    size_t held = std::min(settings.column_offsets.size(), settings.column_index_map.size());
    if (position >= held) return std::unexpected(SsmError{SsmError::NoColumnSettings{position, held}});
    auto bits = cell_bits(column);
    if (!bits) return std::unexpected(std::move(bits.error()));
    SsmColumnLayout l;
    l.index = settings.column_index_map[position];
    l.offset = settings.column_offsets[position];
    // One bit becomes kBitCell; any other width is counted in bytes, so 64 bits gives a cell_size
    // of 8.
    l.cell_size = *bits == 1 ? kBitCell : *bits / 8;
    if (l.index >= index_count())
        return std::unexpected(SsmError{SsmError::IndexNotFound{l.index, index_count()}});
    return l;
}

SsmResult<SsmCell> StandardStManFile::scalar_cell_raw(const StandardStMan& settings, size_t position, uint64_t row,
                                                      const CellColumn& column) const {
    auto layout = column_layout(settings, position, column);
    if (!layout) return std::unexpected(std::move(layout.error()));
    return cell(*layout, row);
}

SsmResult<SsmRunCursor> StandardStManFile::runs(const SsmColumnLayout& layout, uint64_t first_row,
                                                uint64_t count) const {
    if (layout.index >= index_count())
        return std::unexpected(SsmError{SsmError::IndexNotFound{layout.index, index_count()}});
    SsmRunCursor c;
    c.file_ = this;
    // A regular index (what writers produce) is walked without its lists.
    c.regular_ = regular(layout.index);
    if (!c.regular_) c.index_ = &indices()[layout.index];
    c.layout_ = layout;
    c.row_ = first_row;
    // end_ is computed only after this check, so first_row + count never wraps.
    if (count > UINT64_MAX - first_row) return std::unexpected(SsmError{SsmError::RowNotCovered{UINT64_MAX}});
    c.end_ = first_row + count;
    // With count 0 bucket_ is left unset, and next returns false at once because row_ equals end_;
    // a start past a regular index's rows gets bucket number `buckets`, which holds rejects.
    if (count > 0) {
        if (c.regular_) c.bucket_ = first_row < c.regular_->rows ? first_row / c.regular_->each : c.regular_->buckets;
        else c.bucket_ = find_bucket(c.index_->last_rows, first_row);
    }
    return c;
}

namespace {

// The bucket lists of an index as the cursor reads them: from the decoded
// lists, or in closed form for a regular index. Both answer alike for the
// same index.
struct ListedBuckets {
    // Borrowed only for one next() call, which builds a fresh wrapper each time.
    const SsmIndex& ix;

    size_t held() const { return std::min(ix.last_rows.size(), ix.bucket_numbers.size()); }
    uint64_t last(size_t k) const { return ix.last_rows[k]; }
    uint32_t number(size_t k) const { return ix.bucket_numbers[k]; }
    bool holds(size_t k, uint64_t row) const { return bucket_holds(ix, k, row); }
    uint64_t first_row(size_t k) const { return first_row_of(ix, k); }
    // The last bucket j >= k such that each of buckets k + 1 .. j holds
    // `full` rows, all before `end`, and is the file's bucket after the one
    // before it.
    size_t whole_buckets_from(size_t k, uint64_t full, uint64_t end) const {
        const uint64_t* last = ix.last_rows.data();
        const uint32_t* number = ix.bucket_numbers.data();
        const size_t n = held();
        // The three tests are joined with bitwise & so all run without branches; last[i + 1] >
        // last[i] keeps the difference from wrapping when it is compared with full.
        auto joins = [&](size_t i) {  // bucket i + 1 is whole and follows bucket i
            return (uint64_t{number[i]} + 1 == number[i + 1]) & (last[i + 1] > last[i]) &
                   (last[i + 1] - last[i] == full);
        };
        size_t j = k;
        // Eight at a time without a branch per bucket; the last rows grow,
        // so the eighth one's bounds them all.
        while (j + 8 < n && last[j + 8] < end) {
            const size_t ahead = std::min(j + 64, n - 1);  // the lists stream from memory
            __builtin_prefetch(last + ahead);
            __builtin_prefetch(number + ahead);
            bool all = true;
            for (size_t i = j; i < j + 8; ++i) all &= joins(i);
            if (!all) break;
            j += 8;
        }
        while (j + 1 < n && joins(j) && last[j + 1] < end) ++j;
        return j;
    }
};

// Closed form of an index whose buckets are numbered consecutively from g.first and where bucket k
// starts at row k * g.each; the last bucket holds what remains of g.rows.
struct RegularBuckets {
    const SsmRegularIndex& g;

    size_t held() const { return g.buckets; }
    uint64_t last(size_t k) const { return g.last(k); }
    uint32_t number(size_t k) const { return static_cast<uint32_t>(g.first + k); }
    // A row lies in bucket k when it comes after bucket k - 1's last row and no later than bucket
    // k's own.
    bool holds(size_t k, uint64_t row) const {
        return k < g.buckets && g.last(k) >= row && (k == 0 || g.last(k - 1) < row);
    }
    uint64_t first_row(size_t k) const { return k * g.each; }
    size_t whole_buckets_from(size_t k, uint64_t full, uint64_t end) const {
        const uint64_t n = g.buckets;
        size_t j = k;
        // Buckets 1 .. n - 2 hold d rows each; bucket i ends before `end`
        // while i < end / d.
        if (n >= 2 && g.each == full && end / g.each >= 1)
            j = std::max<uint64_t>(j, std::min<uint64_t>(n - 2, end / g.each - 1));
        // The last one joins when it is whole too and ends before `end`.
        if (n >= 2 && j == n - 2 && g.rows - (n - 1) * g.each == full && g.rows - 1 < end) j = n - 1;
        return j;
    }
};

}  // namespace

SsmResult<bool> SsmRunCursor::next(SsmRun& run) {
    // Both walks share next_in; the wrapper only decides where bucket numbers and last rows come
    // from.
    return regular_ ? next_in(RegularBuckets{*regular_}, run) : next_in(ListedBuckets{*index_}, run);
}

template <class Buckets>
SsmResult<bool> SsmRunCursor::next_in(const Buckets& ix, SsmRun& run) {
    // Returns false once the range is done; otherwise yields one run per call, starting in bucket_
    // as runs() or the previous call left it.
    if (row_ >= end_) return false;
    if (!ix.holds(bucket_, row_)) return std::unexpected(SsmError{SsmError::RowNotCovered{row_}});
    uint64_t span = ix.last(bucket_) - row_;  // rows after row_ in this bucket
    // n = min(span + 1, end_ - row_), written so neither side can overflow: row_ = 10, a last row
    // of 19 and end_ = 15 give span 9 >= 4, so n = 5.
    uint64_t n = span >= end_ - row_ - 1 ? end_ - row_ : span + 1;
    uint64_t r = row_ - ix.first_row(bucket_);
    uint32_t bucket = ix.number(bucket_);
    auto at = file_->locate(bucket, layout_.offset, r, layout_.cell_size, n);
    if (!at) return std::unexpected(std::move(at.error()));
    const bool bits = layout_.cell_size == kBitCell;
    // For bit cells the length runs from bit r % 8 of the first byte to the run's last bit,
    // rounded up to whole bytes.
    uint64_t len = bits ? (r % 8 + n + 7) / 8 : n * layout_.cell_size;
    size_t k = bucket_;
    if (!bits && layout_.offset == 0) {
        // A region at offset 0 that this bucket's cells fill to its last
        // byte continues in the next bucket of the file when that bucket is
        // the next one of the index too: such buckets are handed out as one
        // run. Each one joins only when it holds the next row, lies inside
        // the file and its cells fit it; anything else ends the run, and the
        // next call reports it.
        const uint64_t size = file_->header_.bucket_size;
        // The tests below need the cells to fill a bucket exactly: with 32768-byte buckets and
        // 12-byte cells full is 2730 and 8 bytes are left over, so no bucket joins.
        const uint64_t full = size / layout_.cell_size;  // cells that fill a bucket
        const size_t held = ix.held();
        uint64_t used = r + n;  // cells of bucket k up to the run's end
        if (used == full && full * layout_.cell_size == size && row_ + n < end_) {
            // Whole buckets before the end of the range, each the next one
            // of the file; then the file's end bounds them (the numbers only
            // grow, and bucket k is inside the file).
            size_t j = ix.whole_buckets_from(k, full, end_);
            // Clamps so the last joined bucket number stays below usable_buckets_; bucket already
            // passed locate, so usable_buckets_ - 1 - bucket cannot wrap, and joined numbers rise
            // by one per bucket.
            j = std::min<uint64_t>(j, k + (file_->usable_buckets_ - 1 - bucket));
            // Each bucket skipped over adds full rows and used stays full, so the loop below may
            // still add one more bucket, even a partial one.
            n += (j - k) * full;
            bucket = ix.number(j);
            k = j;
        }
        // The step-by-step join also accepts a final bucket holding fewer than full rows of the
        // range; used then drops below full and the loop ends.
        while (used == full && full * layout_.cell_size == size && row_ + n < end_ && k + 1 < held) {
            const uint64_t row = row_ + n;  // the first row of bucket k + 1
            const uint64_t last = ix.last(k + 1);
            // Bucket k + 1 must begin right after bucket k's last row and hold at least one row.
            if (ix.last(k) + 1 != row || last < row) break;
            if (ix.number(k + 1) != bucket + 1 || uint64_t{bucket} + 1 >= file_->usable_buckets_) break;
            const uint64_t rest = end_ - row;
            // m is the smaller of the rows bucket k + 1 has from `row` and the rows left in the
            // range, in the same overflow-free form as n above.
            const uint64_t m = last - row >= rest - 1 ? rest : last - row + 1;
            if (m > full) break;
            ++k;
            ++bucket;
            n += m;
            used = m;
        }
        // The byte count is redone from n because the joined buckets form one contiguous stretch
        // of the file.
        len = n * layout_.cell_size;
        // The joined buckets are consecutive and each inside the file.
        if (*at > file_->file_.size() || len > file_->file_.size() - *at)
            return std::unexpected(SsmError{SsmError::CellOutside{*at, len, bucket}});
    }
    run.first_row = row_;
    run.rows = n;
    run.bytes = file_->file_.bytes().subspan(*at, len);
    run.first_bit = bits ? static_cast<uint32_t>(r % 8) : 0;
    row_ += n;
    // bucket_ moves past the last bucket used, so the next call begins in the index's following
    // bucket.
    bucket_ = k + 1;
    return true;
}

// ---- string buckets ----

SsmResult<void> StandardStManFile::string_bytes(int32_t bucket, int32_t offset, int32_t length,
                                                std::string& out) const {
    // Appends `length` bytes of a string that starts at `offset` in the data area of string bucket
    // `bucket` and continues through the chain of next-bucket fields.
    auto bad = [&] { return std::unexpected(SsmError{SsmError::BadStringRef{bucket, offset, length}}); };
    if (bucket < 0 || offset < 0 || length < 0) return bad();
    if (length == 0) return {};
    // parse_meta rejected buckets smaller than kStringBucketHeader, so this subtraction does not
    // wrap.
    const uint64_t capacity = header_.bucket_size - kStringBucketHeader;
    // Never more than all buckets' data areas together: checked before the
    // reservation.
    if (static_cast<uint64_t>(length) > usable_buckets_ * capacity) return bad();
    out.reserve(out.size() + static_cast<size_t>(length));
    int64_t b = bucket;
    uint64_t pos = static_cast<uint64_t>(offset);
    uint64_t missing = static_cast<uint64_t>(length);
    // An honest chain visits each bucket once.
    for (uint64_t steps = 0;; ++steps) {
        auto bytes = bucket_bytes(b);
        // More steps than usable buckets means the chain revisited a bucket, so a cycle ends in
        // BadStringRef instead of looping.
        if (!bytes || steps >= usable_buckets_) return bad();
        // The used count at byte 4 and the next bucket at byte 12 are loaded with the flag false,
        // whatever big_endian_ is.
        uint32_t used = load_u32(bytes->data() + 4, false);
        if (used > capacity || pos > used) return bad();
        // Example: offset 30 in a bucket using 80 bytes with length 100 takes 50 bytes here, then
        // 50 from the start of the next bucket.
        uint64_t take = std::min<uint64_t>(used - pos, missing);
        out.append(reinterpret_cast<const char*>(bytes->data() + kStringBucketHeader + pos), take);
        missing -= take;
        if (missing == 0) return {};
        int32_t next = load_i32(bytes->data() + 12, false);
        // A negative next while bytes are still missing means the chain ended early.
        if (next < 0) return bad();
        b = next;
        pos = 0;
    }
}

SsmResult<std::string> StandardStManFile::read_long_string(int32_t bucket, int32_t offset, int32_t length) const {
    std::string raw;
    if (auto ok = string_bytes(bucket, offset, length, raw); !ok) return std::unexpected(std::move(ok.error()));
    return decode_text(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

SsmResult<std::string> StandardStManFile::read_string_cell(std::span<const uint8_t> cell) const {
    StringRef ref = parse_string_ref(cell, big_endian_);
    if (ref.length < 0) return std::unexpected(SsmError{SsmError::BadStringRef{ref.bucket, ref.offset, ref.length}});
    // A length of up to 8 bytes is held in the cell itself; longer text lives in the bucket chain.
    if (ref.length <= 8) return decode_text(cell.first(static_cast<size_t>(ref.length)));
    return read_long_string(ref.bucket, ref.offset, ref.length);
}

SsmResult<StringArrayContent> StandardStManFile::read_string_array(std::span<const uint8_t> cell,
                                                                   const std::vector<uint32_t>* fixed_shape) const {
    StringRef ref = parse_string_ref(cell, big_endian_);
    std::string raw;
    if (auto ok = string_bytes(ref.bucket, ref.offset, ref.length, raw); !ok)
        return std::unexpected(std::move(ok.error()));
    std::span bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    uint64_t count = 1;
    // none_of is true only when no extent overflowed the product, so count is the fixed shape's
    // element count; with no shape or on overflow only the general decoding below is tried.
    if (fixed_shape && std::ranges::none_of(*fixed_shape, [&](uint32_t e) {
            return __builtin_mul_overflow(count, uint64_t{e}, &count);
        })) {
        // Fixed-shape content is tried with the flag true, and for a little-endian file with false
        // too, before falling back to decode_string_array_content.
        if (auto strings = decode_fixed_string_array_content(bytes, count, true))
            return StringArrayContent{*fixed_shape, std::move(*strings)};
        if (!big_endian_)
            if (auto strings = decode_fixed_string_array_content(bytes, count, false))
                return StringArrayContent{*fixed_shape, std::move(*strings)};
    }
    return decode_string_array_content(bytes);
}

SsmResult<std::string> StandardStManFile::read_record_text(std::span<const uint8_t> cell) const {
    StringRef ref = parse_string_ref(cell, big_endian_);
    // Record text has no inline form and is always read from the bucket chain.
    return read_long_string(ref.bucket, ref.offset, ref.length);
}

// ---- array file ----

SsmResult<void> StandardStManFile::array_region_at(int64_t ref, DataType element, std::string_view column,
                                                   SsmArrayRegion& out) const {
    // Resolves an i64 array reference into the array's shape and its element bytes inside the
    // array file.
    if (!array_file_)
        return std::unexpected(SsmError{SsmError::ArrayFileMissing{std::string(column), array_file_name_}});
    auto file = array_file_->bytes();
    const uint64_t len = file.size();
    auto outside = [&] { return std::unexpected(SsmError{SsmError::ArrayRefOutside{ref, len}}); };
    // The word at position 0 acts as a version; a non-zero one means each array starts with a
    // 4-byte reference count before ndim.
    auto version = u32_at(file, 0, big_endian_);
    // Reference 0, negative references and positions at or past the file's end are all rejected.
    if (ref <= 0 || static_cast<uint64_t>(ref) >= len || !version) return outside();
    uint64_t pos = static_cast<uint64_t>(ref);
    if (*version != 0) pos += 4;  // the array's reference count
    auto ndim = u32_at(file, pos, big_endian_);
    if (!ndim) return outside();
    pos += 4;
    // Checks that all extents fit in the file before resizing, so a huge ndim neither allocates
    // nor lets the unchecked dereference below read past the end.
    if (*ndim > (len - pos) / 4) return outside();
    out.shape.resize(*ndim);
    uint64_t n = 1;
    for (uint32_t i = 0; i < *ndim; ++i, pos += 4) {
        uint32_t e = *u32_at(file, pos, big_endian_);
        // An extent is a signed 32-bit count in the format: the top bit set
        // is a negative extent.
        if ((e & 0x80000000u) || __builtin_mul_overflow(n, uint64_t{e}, &n)) return outside();
        // Extents are stored in reverse of shape order: file extents 3, 4 give shape {4, 3}.
        out.shape[*ndim - 1 - i] = e;
    }
    uint32_t size = element_bytes(element);
    if (size == 0) return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    uint64_t room = len - pos;
    // Bools take one bit each, rounded up to whole bytes (n = 10 needs 2); other types need n
    // times size, compared as a division so it cannot overflow.
    if (element == DataType::Bool ? n / 8 + (n % 8 != 0) > room : n > room / size) return outside();
    out.element_count = n;
    out.bytes = file.subspan(pos, element_bytes(element, n));
    return {};
}

// Precomputes, for one shape, the exact header bytes such an array has in this array file (ndim,
// then the extents reversed, in the file's byte order) and its data byte count, so array_bytes can
// check a reference with one memcmp instead of parsing.
std::optional<SsmArrayForm> StandardStManFile::array_form(std::span<const uint32_t> shape,
                                                           uint32_t element_bytes) const {
    if (!array_file_) return std::nullopt;
    auto version = u32_at(array_file_->bytes(), 0, big_endian_);
    if (!version || shape.size() > UINT32_MAX) return std::nullopt;
    SsmArrayForm form;
    form.skip = *version != 0 ? 4 : 0;
    form.header.resize(4 * (shape.size() + 1));
    store_u32(form.header.data(), static_cast<uint32_t>(shape.size()), !big_endian_);
    uint64_t n = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        const uint32_t e = shape[shape.size() - 1 - i];
        if ((e & 0x80000000u) || __builtin_mul_overflow(n, uint64_t{e}, &n)) return std::nullopt;
        store_u32(form.header.data() + 4 * (i + 1), e, !big_endian_);
    }
    if (__builtin_mul_overflow(n, uint64_t{element_bytes}, &form.data_bytes)) return std::nullopt;
    return form;
}

std::optional<std::span<const uint8_t>> StandardStManFile::array_bytes(int64_t ref, const SsmArrayForm& form) const {
    if (!array_file_ || ref <= 0) return std::nullopt;
    auto file = array_file_->bytes();
    const uint64_t at = static_cast<uint64_t>(ref);
    const uint64_t head = form.skip + form.header.size();
    // The checks are ordered so no subtraction wraps: at lies inside the file before file.size() -
    // at is formed, and the header fits before the data length is compared.
    if (at >= file.size() || head > file.size() - at || form.data_bytes > file.size() - at - head) return std::nullopt;
    // A stored array of another rank or shape fails the comparison and gives nullopt.
    if (std::memcmp(file.data() + at + form.skip, form.header.data(), form.header.size()) != 0) return std::nullopt;
    return file.subspan(at + head, form.data_bytes);
}

SsmResult<SsmArrayRegion> StandardStManFile::array_cell_region(const StandardStMan& settings, size_t position,
                                                               uint64_t row, const CellColumn& column) const {
    DataType element = element_type(column.data_type);
    if (column.kind != CellKind::Array || element == DataType::String)
        return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    auto c = scalar_cell_raw(settings, position, row, column);
    if (!c) return std::unexpected(std::move(c.error()));
    // The cell holds the array's i64 position in the array file; 0 means the row has no array.
    int64_t ref = load_i64(c->bytes.data(), !big_endian_);
    if (ref == 0) return std::unexpected(SsmError{SsmError::EmptyArrayRef{row, std::string(column.name)}});
    SsmArrayRegion region;
    if (auto ok = array_region_at(ref, element, column.name, region); !ok) return std::unexpected(std::move(ok.error()));
    return region;
}

SsmResult<RecordValue> StandardStManFile::read_cell(const StandardStMan& settings, size_t position, uint64_t row,
                                                   const CellColumn& column) const {
    DataType element = element_type(column.data_type);
    // Dispatch order: non-string arrays go through the array file; string arrays, records and
    // variable-length strings (maxlen <= 0) go through the string buckets; everything else,
    // fixed-length strings included, is decoded from the cell in place with its bit position.
    if (column.kind == CellKind::Array && element != DataType::String) {
        auto region = array_cell_region(settings, position, row, column);
        if (!region) return std::unexpected(std::move(region.error()));
        auto a = decode_array_region(*region, element, big_endian_, array_file_ ? &*array_file_ : nullptr);
        if (!a) return std::unexpected(std::move(a.error()));
        return RecordValue(std::move(*a));
    }
    auto c = scalar_cell_raw(settings, position, row, column);
    if (!c) return std::unexpected(std::move(c.error()));
    if (column.kind == CellKind::Array) {
        auto content = read_string_array(c->bytes);
        if (!content) return std::unexpected(std::move(content.error()));
        return RecordValue(ArrayValue{std::move(content->shape), ArrayData(std::move(content->strings))});
    }
    if (column.kind == CellKind::Record) {
        auto text = read_record_text(c->bytes);
        if (!text) return std::unexpected(std::move(text.error()));
        return RecordValue(std::move(*text));
    }
    if (column.data_type == DataType::String && column.maxlen <= 0) {
        auto text = read_string_cell(c->bytes);
        if (!text) return std::unexpected(std::move(text.error()));
        return RecordValue(std::move(*text));
    }
    return decode_scalar(c->bytes, column, big_endian_, c->bit);
}

void StandardStManFile::drop_pages() const {
    file_.drop_pages();
    if (array_file_) array_file_->drop_pages();
}

// ---- element decoding ----

namespace {

// Copies n elements of T into a new vector through copy_from_mapping, then swaps each element's
// bytes when the stored order (le true for little-endian) differs from the machine's.
template <class T>
std::vector<T> load_elements(std::span<const uint8_t> bytes, uint64_t n, bool le, const Buffer* source) {
    std::vector<T> v(n);
    if (n == 0) return v;
    copy_from_mapping(reinterpret_cast<uint8_t*>(v.data()), bytes.first(n * sizeof(T)), source);
    if (le != (std::endian::native == std::endian::little) && sizeof(T) > 1) {
        for (auto& e : v) {
            // Complex values swap the real and imaginary parts separately, keeping their order
            // inside the element.
            if constexpr (std::is_same_v<T, std::complex<float>>) {
                e = {std::bit_cast<float>(std::byteswap(std::bit_cast<uint32_t>(e.real()))),
                     std::bit_cast<float>(std::byteswap(std::bit_cast<uint32_t>(e.imag())))};
            } else if constexpr (std::is_same_v<T, std::complex<double>>) {
                e = {std::bit_cast<double>(std::byteswap(std::bit_cast<uint64_t>(e.real()))),
                     std::bit_cast<double>(std::byteswap(std::bit_cast<uint64_t>(e.imag())))};
            } else if constexpr (std::is_floating_point_v<T>) {
                using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
                // Floating values are swapped as unsigned integers of the same size and bit_cast
                // back, never converted numerically.
                e = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(e)));
            } else {
                e = static_cast<T>(std::byteswap(static_cast<std::make_unsigned_t<T>>(e)));
            }
        }
    }
    return v;
}

}  // namespace

// Checks that the region's bytes cover element_count elements, then decodes them by element type
// into an ArrayValue with the region's shape.
SsmResult<ArrayValue> decode_array_region(const SsmArrayRegion& region, DataType element, bool big_endian,
                                          const Buffer* source) {
    uint32_t size = element_bytes(element);
    if (size == 0) return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    uint64_t n = region.element_count;
    if (region.bytes.size() < element_bytes(element, n)) {
        // The truncation error reports how many whole elements the bytes hold: eight per byte for
        // bools, whole cells otherwise.
        uint64_t present = element == DataType::Bool ? region.bytes.size() * 8 : region.bytes.size() / size;
        return std::unexpected(SsmError{SsmError::ArrayTruncated{n, present}});
    }
    bool le = !big_endian;
    ArrayValue a;
    a.shape = region.shape;
    const auto& b = region.bytes;
    switch (element) {
        case DataType::Bool: {
            std::vector<bool> v(n);
            // Eight elements a byte. A large region goes in pieces of 8 MiB
            // elements (1 MiB), each released once read.
            const bool release = source && (n + 7) / 8 >= kReleaseMinBytes;
            constexpr uint64_t kPiece = uint64_t{8} << 20;
            for (uint64_t from = 0; from < n; from += kPiece) {
                const uint64_t to = std::min(n, from + kPiece);
                // Element i is bit i % 8 of byte i / 8, least significant bit first; pieces start
                // at multiples of kPiece, itself a multiple of 8, so from / 8 is exact and each
                // released range covers only this piece's bytes.
                for (uint64_t i = from; i < to; ++i) v[i] = (b[i / 8] >> (i % 8)) & 1;
                if (release) source->drop_range(b.subspan(from / 8, (to - from + 7) / 8));
            }
            a.data = std::move(v);
            break;
        }
        case DataType::Char:
        // Char and UChar both load into an unsigned byte vector.
        case DataType::UChar: a.data = load_elements<uint8_t>(b, n, le, source); break;
        case DataType::Short: a.data = load_elements<int16_t>(b, n, le, source); break;
        case DataType::UShort: a.data = load_elements<uint16_t>(b, n, le, source); break;
        case DataType::Int: a.data = load_elements<int32_t>(b, n, le, source); break;
        case DataType::UInt: a.data = load_elements<uint32_t>(b, n, le, source); break;
        case DataType::Int64: a.data = load_elements<int64_t>(b, n, le, source); break;
        case DataType::Float: a.data = load_elements<float>(b, n, le, source); break;
        case DataType::Double: a.data = load_elements<double>(b, n, le, source); break;
        case DataType::Complex: a.data = load_elements<std::complex<float>>(b, n, le, source); break;
        case DataType::DComplex: a.data = load_elements<std::complex<double>>(b, n, le, source); break;
        default: return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    }
    return a;
}

}  // namespace orvala
