/*
 * Reads IncrementalStMan values that are not fixed-width numbers. IsmValueWalker searches the
 * index once per bucket, taking the bucket's slot, the column's entry list and the entry covering
 * the current row; later calls inside that bucket step through the entries in order. Each run ends
 * at the next entry's row, the bucket's end or the range end, and its bytes reach to the end of
 * the value area. ism_string_value and ism_array_ref decode those bytes, and array_file_region
 * follows an array reference into the array file, checking each read against the file length.
 */
#include "storage/ism_values.h"

#include "format/byteorder.h"
#include "storage/ssm_cell.h"

namespace orvala {

namespace {

// Buckets start right after the fixed header area.
constexpr uint64_t kIsmHeaderBytes = 512;
// The low 28 bits of a bucket's first word give the offset of its index part; the top four flag
// wide row numbers.
constexpr uint32_t kIsmIndexOffsetMask = 0x0FFFFFFF;

IsmError corrupt(std::string text) { return IsmError{IsmError::Corrupt{std::move(text)}}; }

}  // namespace

IsmValueWalker::IsmValueWalker(const IsmFile& file, uint32_t position, std::string_view column, uint64_t first,
                               uint64_t count)
    : file_(&file), position_(position), column_(column), row_(first), end_(first + count) {
    // If first + count wraps, the range is open-ended: first 5 with count UINT64_MAX gives 4, so
    // end becomes UINT64_MAX.
    if (end_ < first) end_ = UINT64_MAX;
}

IsmResult<std::optional<IsmValueRun>> IsmValueWalker::next() {
    if (row_ >= end_) return std::optional<IsmValueRun>{};
    const IsmFile& f = *file_;
    // The index is searched only on the first call or on leaving the current bucket.
    if (bucket_ == nullptr || row_ >= bucket_end_) {
        auto slot = f.index().bucket_for(row_);
        if (!slot) return std::unexpected(IsmError{IsmError::RowNotCovered{row_}});
        // Checks the bucket number and that the index part lies in the bucket.
        auto ci = f.column_index(slot->bucket, position_);
        if (!ci) return std::unexpected(ci.error());
        auto entry = ci->entry_for(slot->offset);
        if (!entry) return std::unexpected(IsmError{IsmError::NoData{std::string(column_), row_}});
        // Whole buckets lie before the index, inside the file (checked at open).
        const uint32_t size = f.header().bucket_size;
        bucket_ = f.buffer().bytes().data() + kIsmHeaderBytes + uint64_t{slot->bucket} * size;
        bucket_nr_ = slot->bucket;
        // The slot offset is the row's place inside the bucket: row 105 at offset 5 with 20 rows
        // gives start 100 and end 120.
        bucket_start_ = row_ - slot->offset;
        bucket_end_ = bucket_start_ + slot->rows;
        // data_end_ counts the leading 4-byte word, while value offsets count from byte 4, hence
        // the offset + 4 test below.
        data_end_ = load_u32(bucket_, !f.big_endian()) & kIsmIndexOffsetMask;
        entries_ = *ci;
        entry_ = *entry;
    }
    const uint32_t offset = entries_.offset(entry_);
    if (uint64_t{offset} + 4 > data_end_)
        return std::unexpected(corrupt("IncrementalStMan bucket " + std::to_string(bucket_nr_) + ": value at offset " +
                                       std::to_string(offset) + " lies outside the value area (" +
                                       std::to_string(data_end_ - 4) + " bytes)"));
    uint64_t stop = bucket_end_;
    if (entry_ + 1 < entries_.count) {
        const uint64_t next_rel = entries_.row(entry_ + 1);
        // A next entry at or before the current row is rejected, which also keeps every run at
        // least one row long.
        if (next_rel <= row_ - bucket_start_)
            return std::unexpected(corrupt("IncrementalStMan bucket " + std::to_string(bucket_nr_) + ": column " +
                                           std::string(column_) + " has entries out of row order"));
        // An entry row beyond the bucket's rows does not end the run; the bucket end does.
        if (next_rel < bucket_end_ - bucket_start_) stop = bucket_start_ + next_rel;
    }
    stop = std::min(stop, end_);
    IsmValueRun run{row_, stop - row_, {bucket_ + 4 + offset, static_cast<size_t>(data_end_ - 4 - offset)}};
    row_ = stop;
    // Moves to the next entry only when the run stopped exactly at its row, not when it stopped at
    // the range end.
    if (row_ < bucket_end_ && entry_ + 1 < entries_.count && row_ - bucket_start_ == entries_.row(entry_ + 1))
        ++entry_;
    return run;
}

IsmResult<std::string> ism_string_value(std::span<const uint8_t> value, bool big_endian) {
    if (value.size() < 4) return std::unexpected(corrupt("IncrementalStMan string value runs past its bucket"));
    const uint32_t length = load_u32(value.data(), !big_endian);
    // The length counts its own 4 bytes, so it is at least 4 and fits within the span.
    if (length < 4 || length > value.size())
        return std::unexpected(corrupt("IncrementalStMan string value of length " + std::to_string(length) +
                                       " does not fit the " + std::to_string(value.size()) +
                                       " bytes left in its bucket"));
    return decode_text(value.subspan(4, length - 4));
}

IsmResult<int64_t> ism_array_ref(std::span<const uint8_t> value, bool big_endian) {
    if (value.size() < 8) return std::unexpected(corrupt("IncrementalStMan array reference runs past its bucket"));
    return load_i64(value.data(), !big_endian);
}

SsmResult<SsmArrayRegion> array_file_region(std::span<const uint8_t> file, bool big_endian, int64_t ref,
                                            DataType element) {
    const uint64_t len = file.size();
    auto outside = [&] { return std::unexpected(SsmError{SsmError::ArrayRefOutside{ref, len}}); };
    auto version = u32_at(file, 0, big_endian);
    // Ref 0 (no array) is reported as outside, and a file too short for the version word fails
    // here.
    if (ref <= 0 || static_cast<uint64_t>(ref) >= len || !version) return outside();
    uint64_t pos = static_cast<uint64_t>(ref);
    if (*version != 0) pos += 4;  // the array's reference count
    auto ndim = u32_at(file, pos, big_endian);
    if (!ndim) return outside();
    pos += 4;
    // Bounding ndim by the remaining bytes before resizing keeps the shape allocation within the
    // file size.
    if (*ndim > (len - pos) / 4) return outside();
    SsmArrayRegion region;
    region.shape.resize(*ndim);
    uint64_t n = 1;
    for (uint32_t i = 0; i < *ndim; ++i, pos += 4) {
        const uint32_t e = *u32_at(file, pos, big_endian);
        // Extents are signed 32-bit counts: the top bit set is negative.
        if ((e & 0x80000000u) || __builtin_mul_overflow(n, uint64_t{e}, &n)) return outside();
        // Extents are stored first axis first and placed in reverse: stored [3, 4] gives shape [4,
        // 3].
        region.shape[*ndim - 1 - i] = e;
    }
    const uint32_t size = element_bytes(element);
    if (size == 0) return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    const uint64_t room = len - pos;
    // Bool elements take one bit each, rounded up: 10 elements need 2 bytes.
    if (element == DataType::Bool ? n / 8 + (n % 8 != 0) > room : n > room / size) return outside();
    region.element_count = n;
    region.bytes = file.subspan(pos, element_bytes(element, n));
    return region;
}

}  // namespace orvala
