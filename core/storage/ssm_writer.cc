/*
 * Builds the StandardStMan files of a table. The bucket file is laid out as a header area, then
 * data buckets (each column owns a region of 32 cells in every data bucket), then the buckets of
 * one SSMIndex stream, then string buckets for long strings, records and string arrays. The array
 * file holds other arrays behind 16 header bytes. SsmBuilder::build plans the regions and sizes
 * the bucket, writes the index buckets before the StringBuckets on the same tail vector are
 * created, encodes each column, then writes the header. Everything runs in one pass.
 */
#include "storage/ssm_writer.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "format/aipsio.h"
#include "format/byteorder.h"
#include "base/huge_pages.h"
#include "base/internal_error.h"
#include "format/quoted.h"
#include "base/shape_text.h"
#include "storage/ssm.h"

namespace orvala {

// ---- string buckets ----

StringBuckets::StringBuckets(std::vector<uint8_t>& out, uint32_t bucket_size, uint32_t first_bucket)
    : out_(out), base_(out.size()), bucket_size_(bucket_size), capacity_(bucket_size - kStringBucketHeader),
      first_(first_bucket) {
    // capacity_ is computed before this check, but the throw means no object with a wrapped
    // capacity is ever used.
    if (bucket_size <= kStringBucketHeader) throw InternalError("string bucket size too small");
}

// Appends one zero-filled bucket and fills its header: used 0 at byte 4, free equal to capacity at
// byte 8, and no next bucket (all ones) at byte 12. All are stored big-endian.
void StringBuckets::new_bucket() {
    out_.resize(out_.size() + bucket_size_, 0);
    uint8_t* h = header(count_);
    store_u32(h + 4, 0, false);
    store_u32(h + 8, capacity_, false);
    store_u32(h + 12, 0xFFFFFFFFu, false);
    ++count_;
}

// Places a value in the string buckets and returns the bucket and offset where it starts. A value
// longer than the current bucket's free space spills into new buckets, and each full bucket's next
// field links to the one that follows.
StringBuckets::Placed StringBuckets::put(std::span<const uint8_t> value) {
    if (count_ == 0) new_bucket();
    uint32_t used = load_u32(header(count_ - 1) + 4, false);
    uint64_t free = capacity_ - used;
    // A bucket with under 50 free bytes is not used to start a value that does not fit. With
    // capacity 1000 and 980 used, a 100-byte value starts at offset 0 of a new bucket. With 900
    // used, it takes the last 100 bytes there and 200 in a new bucket.
    if (free < value.size() && free < 50) {
        new_bucket();
        used = 0;
    }
    // The position is fixed before copying, so a spilled value is referenced by its first piece.
    // An empty value returns here after a zero-byte take.
    Placed placed{first_ + count_ - 1, used};
    size_t done = 0;
    for (;;) {
        // The header is looked up again on each pass because new_bucket resizes out_, and that can
        // move its storage.
        uint8_t* h = header(count_ - 1);
        used = load_u32(h + 4, false);
        size_t take = std::min<size_t>(capacity_ - used, value.size() - done);
        if (take) std::memcpy(h + kStringBucketHeader + used, value.data() + done, take);
        used += static_cast<uint32_t>(take);
        store_u32(h + 4, used, false);
        store_u32(h + 8, capacity_ - used, false);
        done += take;
        if (done == value.size()) return placed;
        new_bucket();
        // Links the bucket just filled (now second to last) to the new last bucket.
        store_u32(header(count_ - 2) + 12, first_ + count_ - 1, false);
    }
}

// ---- index stream ----

std::vector<uint8_t> build_index_stream(uint64_t rows, uint32_t rows_per_bucket, uint32_t column_count) {
    // Each list holds one value per data bucket, so the count is the rows rounded up to whole
    // buckets. For 100 rows at 32 rows per bucket that is 4 buckets with last rows 31, 63, 95 and
    // 99. No rows gives empty lists.
    if (rows_per_bucket == 0) throw InternalError("build_index_stream: zero rows per bucket");
    uint64_t buckets = rows / rows_per_bucket + (rows % rows_per_bucket != 0);
    // Last rows are written as 32-bit values (Block version 1).
    if (rows > uint64_t{UINT32_MAX} + 1) throw InternalError("build_index_stream: row count exceeds the u32 range");
    // The size hint covers the fixed objects plus two 4-byte lists.
    Writer w(true, 128 + buckets * 8);
    w.put_magic();
    w.put_object_start("SSMIndex", 1);
    w.put_u32(static_cast<uint32_t>(buckets));
    w.put_u32(rows_per_bucket);
    w.put_u32(column_count);
    // An empty free-space map: default 0, no pairs, increment 1. This is the field order that the
    // index parse reads back.
    w.put_object_start("SimpleOrderedMap", 1);
    w.put_i32(0);
    w.put_u32(0);
    w.put_u32(1);
    w.put_object_end();
    // Block version 1 is what the index parse takes as 32-bit last rows. The row check above keeps
    // every last row, at most rows - 1, within a u32.
    w.put_object_start("Block", 1);
    // The two lists are written in place, a bucket's value at a time
    // (millions of them for a large table).
    w.put_u32(static_cast<uint32_t>(buckets));
    uint8_t* at = w.append(static_cast<size_t>(buckets * 4));
    // Last row of bucket k is min(d (k + 1), rows) - 1, so every bucket but the last holds exactly
    // d rows. This is the regular form the reader can summarize.
    for (uint64_t k = 0; k < buckets; ++k)
        store_u32(at + 4 * k,
                  static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rows_per_bucket} * (k + 1), rows) - 1), true);
    w.put_object_end();
    w.put_object_start("Block", 1);
    w.put_u32(static_cast<uint32_t>(buckets));
    at = w.append(static_cast<size_t>(buckets * 4));
    // Data bucket k of the index is file bucket k, because data buckets come first in the file.
    for (uint64_t k = 0; k < buckets; ++k) store_u32(at + 4 * k, static_cast<uint32_t>(k), true);
    w.put_object_end();
    w.put_object_end();
    return w.take();
}

// ---- the data manager's files ----

namespace {

// The size of the buffer of zero cells that a new table's array file is
// written from, again and again (small enough to stay in the cache).
constexpr uint64_t kZeroCellsBuffer = 256 * 1024;

// Tries 1 to 17 significant digits and stops at the first text that reads back as the same double.
// Seventeen digits are always enough for that. A float argument is widened to double first, so its
// digits are those of the widened value.
std::string shortest(double v) {
    char buf[40];
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // Integral results get ".0" so that 5.0 shows as "5.0". Exponent forms and the lowercase "inf"
    // and "nan" that %g prints already contain one of these letters and are left alone.
    if (s.find_first_of(".enEN") == std::string::npos) s += ".0";
    return s;
}

// "Int(5)", "String(\"x\")", ...: how messages show a value.
std::string debug_form(const RecordValue& v) {
    using K = RecordValue::Kind;
    switch (v.kind()) {
        case K::Bool: return std::string("Bool(") + (std::get<bool>(v) ? "true" : "false") + ")";
        case K::UChar: return "UChar(" + std::to_string(std::get<uint8_t>(v)) + ")";
        case K::Short: return "Short(" + std::to_string(std::get<int16_t>(v)) + ")";
        case K::UShort: return "UShort(" + std::to_string(std::get<uint16_t>(v)) + ")";
        case K::Int: return "Int(" + std::to_string(std::get<int32_t>(v)) + ")";
        case K::UInt: return "UInt(" + std::to_string(std::get<uint32_t>(v)) + ")";
        case K::Int64: return "Int64(" + std::to_string(std::get<int64_t>(v)) + ")";
        case K::Float: return "Float(" + shortest(std::get<float>(v)) + ")";
        case K::Double: return "Double(" + shortest(std::get<double>(v)) + ")";
        case K::Complex: {
            auto c = std::get<std::complex<float>>(v);
            return "Complex((" + shortest(c.real()) + ", " + shortest(c.imag()) + "))";
        }
        case K::DComplex: {
            auto c = std::get<std::complex<double>>(v);
            return "DComplex((" + shortest(c.real()) + ", " + shortest(c.imag()) + "))";
        }
        case K::String: return "String(" + quoted_form(std::get<std::string>(v)) + ")";
        case K::Table: return "Table(" + quoted_form(std::get<TableRef>(v).reference) + ")";
        case K::Record: return "Record(" + std::get<TableRecord>(v).to_json_string_ctx() + ")";
        case K::Array: {
            const auto& a = std::get<ArrayValue>(v);
            return "Array(shape " + shape_text(a.shape) + ", " + data_type_name(a.data.array_type()) + ")";
        }
    }
    // Reached only for a kind the switch does not list.
    return "?";
}

// Elements that a C-order shape promises; none when the product overflows.
std::optional<uint64_t> shape_elements(std::span<const uint32_t> shape) {
    // An empty shape is a scalar-like cell of one element. Shape {3, 4} gives 12.
    uint64_t n = 1;
    for (uint32_t e : shape)
        if (__builtin_mul_overflow(n, uint64_t{e}, &n)) return std::nullopt;
    return n;
}

// A block holds `rows` cells of the column's element type: one element
// per cell for a scalar column, an array of a fixed shape per cell for an
// array column of a fixed-width element type.
bool block_fits(const SsmWriteColumn& c, uint64_t rows) {
    // The block must have a cell for every row. Record columns never take a block, and the block's
    // raw element kind must match the column's type.
    const FixedCells& b = *c.block;
    if (b.rows() < rows || c.column.kind == CellKind::Record) return false;
    if (raw_kind(c.column.data_type) != b.kind()) return false;
    // A scalar column needs cells with no shape, and Char is refused.
    if (c.column.kind == CellKind::Scalar) return b.cell_shape().empty() && c.column.data_type != DataType::Char;
    // An array column with references takes any cell shape. A direct column needs the exact fixed
    // shape, because its cells have a fixed size in the bucket region.
    return !c.direct || std::ranges::equal(b.cell_shape(), c.direct->shape);
}

// Whether the column's cells lie whole in its data-bucket region: scalars
// and direct arrays, as opposed to references to strings or arrays.
bool cells_in_buckets(const SsmWriteColumn& c) { return c.column.kind == CellKind::Scalar || c.direct; }

// offset is the start of the column's region within every data bucket.
struct ColumnPlan {
    const SsmWriteColumn* col;
    uint32_t offset;
    uint32_t cell_bytes;  // 0 for a bit cell
};

class SsmBuilder {
public:
    SsmBuilder(std::string_view table, uint64_t rows) : table_(table), rows_(rows) {}

    SsmResult<SsmFiles> build(std::span<const SsmWriteColumn> columns, std::string name);

private:
    SsmError encode_error(const SsmWriteColumn& c, const SsmError& inner) const {
        return SsmError{SsmError::Encode{std::string(table_), std::string(c.column.name), inner.message()}};
    }
    // Row r sits in data bucket r / 32 at slot r % 32 of the column's region. Row 70 of a 4-byte
    // column is bucket 2, region offset + 24.
    uint8_t* cell_at(const ColumnPlan& p, uint64_t row) {
        return data_.data() + (row / kSsmRowsPerBucket) * bucket_size_ + p.offset + (row % kSsmRowsPerBucket) * p.cell_bytes;
    }
    // A reference cell is 12 bytes little-endian: string bucket, offset in it, length. The length
    // fits because put_string_value refuses anything over INT32_MAX.
    void put_ref(const ColumnPlan& p, uint64_t row, StringBuckets::Placed at, uint64_t length) {
        uint8_t* cell = cell_at(p, row);
        store_u32(cell, at.bucket, true);
        store_u32(cell + 4, at.offset, true);
        store_u32(cell + 8, static_cast<uint32_t>(length), true);
    }
    SsmResult<void> put_string_value(const ColumnPlan& p, uint64_t row, std::span<const uint8_t> bytes);
    SsmResult<void> write_column(const ColumnPlan& p);
    void write_block(const ColumnPlan& p);
    SsmResult<void> write_array(const ColumnPlan& p, uint64_t row, const ArrayValue& a);
    uint64_t string_estimate(std::span<const SsmWriteColumn> columns) const;
    uint64_t array_file_size(std::span<const SsmWriteColumn> columns) const;

    std::string_view table_;
    uint64_t rows_;
    uint32_t bucket_size_ = 0;
    std::vector<uint8_t> data_;  // the data buckets, when built here
    std::vector<uint8_t> tail_;  // the index buckets, then the string buckets
    std::optional<StringBuckets> strings_;
    // The array file after its 16-byte header: finished pieces, then the
    // bytes still being encoded. A cell's position counts the header.
    uint64_t array_pos() const { return 16 + array_written_ + array_buffer_.size(); }
    // Moves the pending bytes into array_rest_ as a finished piece. array_pos() is unchanged, and
    // any appended view then follows them in file order.
    void flush_array_buffer() {
        array_written_ += array_buffer_.size();
        array_rest_.append(std::move(array_buffer_));
        array_buffer_ = {};
    }
    FileBytes array_rest_;
    uint64_t array_written_ = 0;
    std::vector<uint8_t> array_buffer_;
    std::vector<uint8_t> scratch_;
    // Set once any array cell's elements are placed as a view of the caller's values. It is
    // reported in SsmFiles::borrows_values.
    bool borrows_values_ = false;
};

// Only a reserve estimate for tail_: scalar strings of variable-length columns longer than 8
// bytes, plus string array content. Block columns and records are not counted.
uint64_t SsmBuilder::string_estimate(std::span<const SsmWriteColumn> columns) const {
    uint64_t n = 0;
    for (const auto& c : columns) {
        if (c.block) continue;
        bool strings = c.column.data_type == DataType::String;
        for (uint64_t r = 0; r < rows_; ++r) {
            const RecordValue& v = c.values[r];
            if (c.column.kind == CellKind::Scalar && strings && c.column.maxlen <= 0) {
                if (auto* s = std::get_if<std::string>(&v); s && s->size() > 8) n += s->size();
            } else if (c.column.kind == CellKind::Array && strings) {
                if (auto* a = std::get_if<ArrayValue>(&v)) n += string_array_content_size(a->shape, a->data);
            }
        }
    }
    return n;
}

// Bytes that will go through array_buffer_: the 16-byte header and each non-direct, non-string
// array cell's shape header. Elements are counted only when they must be encoded, since borrowed
// elements are appended as views instead.
uint64_t SsmBuilder::array_file_size(std::span<const SsmWriteColumn> columns) const {
    uint64_t n = 16;
    for (const auto& c : columns) {
        if (c.column.kind != CellKind::Array || element_type(c.column.data_type) == DataType::String) continue;
        if (c.block || c.direct) continue;  // gathered from the block, or encoded into a buffer of its own size
        for (uint64_t r = 0; r < rows_; ++r)
            if (auto* a = std::get_if<ArrayValue>(&c.values[r])) {
                n += 4 + 4 * a->shape.size();
                if (!borrowable_elements(a->data, c.column.data_type))
                    n += element_bytes(element_type(c.column.data_type), a->data.size());
            }
    }
    return n;
}

// Strings, record JSON and string arrays all reach the string buckets through here.
SsmResult<void> SsmBuilder::put_string_value(const ColumnPlan& p, uint64_t row, std::span<const uint8_t> bytes) {
    // References hold 32-bit signed lengths.
    if (bytes.size() > INT32_MAX)
        return std::unexpected(encode_error(*p.col, SsmError{SsmError::StringInBuckets{0, static_cast<int64_t>(bytes.size())}}));
    put_ref(p, row, strings_->put(bytes), bytes.size());
    return {};
}

SsmResult<void> SsmBuilder::write_array(const ColumnPlan& p, uint64_t row, const ArrayValue& a) {
    // A shape whose product overflows is reported as UINT64_MAX promised elements.
    auto promised = shape_elements(a.shape);
    if (!promised || *promised != a.data.size()) {
        SsmError e{SsmError::ShapeMismatch{promised.value_or(UINT64_MAX), a.data.size()}};
        return std::unexpected(encode_error(*p.col, e));
    }
    DataType element = element_type(p.col->column.data_type);
    if (const auto& direct = p.col->direct) {
        // The elements go into the cell itself, in storage order.
        if (!std::ranges::equal(a.shape, direct->shape)) {
            SsmError e{SsmError::Encode{std::string(table_), std::string(p.col->column.name),
                                        "cell of shape " + shape_text(a.shape) + " in a column of fixed shape " +
                                            shape_text(direct->shape)}};
            return std::unexpected(std::move(e));
        }
        // The encoded cell must fill the planned cell exactly. A mismatch is a planning error, not
        // bad input, so it throws.
        scratch_.clear();
        if (auto ok = encode_array_data(scratch_, false, element, a.data); !ok)
            return std::unexpected(encode_error(*p.col, ok.error()));
        if (scratch_.size() != p.cell_bytes) throw InternalError("build_ssm_data: a direct cell of the wrong size");
        std::memcpy(cell_at(p, row), scratch_.data(), scratch_.size());
        return {};
    }
    // String arrays go to the string buckets as one value and the cell holds a reference. A column
    // with a fixed string shape stores the content without a shape.
    if (element == DataType::String) {
        if (const auto& fixed = p.col->string_shape) {
            // The fixed form keeps no shape: a cell of another shape would
            // read back wrong.
            if (!std::ranges::equal(a.shape, *fixed)) {
                SsmError e{SsmError::Encode{std::string(table_), std::string(p.col->column.name),
                                            "cell of shape " + shape_text(a.shape) + " in a column of fixed shape " +
                                                shape_text(*fixed)}};
                return std::unexpected(std::move(e));
            }
            scratch_ = encode_fixed_string_array_content(a.data);
        } else {
            scratch_ = encode_string_array_content(a.shape, a.data);
        }
        return put_string_value(p, row, scratch_);
    }
    // The cell stores the position of the shape header, so the position is taken before anything
    // is appended. Shape {2, 3} writes ndim 2, then 3 and 2: 12 bytes.
    uint64_t pos = array_pos();
    size_t at = array_buffer_.size();
    array_buffer_.resize(at + 4 + 4 * a.shape.size());
    store_u32(array_buffer_.data() + at, static_cast<uint32_t>(a.shape.size()), true);
    // Extents in storage order: the C-order shape reversed.
    for (size_t i = 0; i < a.shape.size(); ++i)
        store_u32(array_buffer_.data() + at + 4 + 4 * i, a.shape[a.shape.size() - 1 - i], true);
    // Borrowed elements need the pending bytes flushed first, or the view would land before them
    // in the file.
    if (auto bytes = borrowable_elements(a.data, element)) {
        // The file takes the cell's own elements.
        flush_array_buffer();
        array_rest_.append_view(*bytes);
        array_written_ += bytes->size();
        borrows_values_ = true;
    } else if (auto ok = encode_array_data(array_buffer_, false, element, a.data); !ok) {
        return std::unexpected(encode_error(*p.col, ok.error()));
    }
    // The cell is an 8-byte little-endian file position.
    store_u64(cell_at(p, row), pos, true);
    return {};
}

// A block of cells: a scalar or direct column's cells go to its bucket
// regions a bucket's worth (32 cells) at a time, other array cells to the
// array file each behind its shape; no value is decoded or converted on the
// way.
void SsmBuilder::write_block(const ColumnPlan& p) {
    // cell is the block's own bytes per cell. stored is what the array file holds per cell, which
    // is packed for Bool.
    const FixedCells& b = *p.col->block;
    const uint64_t cell = b.cell_bytes();
    if (!cells_in_buckets(*p.col)) {
        const DataType element = element_type(p.col->column.data_type);
        const auto& shape = b.cell_shape();
        const uint64_t stored = element_bytes(element, b.cell_elements());
        const uint64_t head = 4 + 4 * shape.size();
        // Every cell's shape header, once: ndim, then the extents in storage
        // order (the C-order shape reversed).
        std::vector<uint8_t> header(head);
        store_u32(header.data(), static_cast<uint32_t>(shape.size()), true);
        for (size_t i = 0; i < shape.size(); ++i) store_u32(header.data() + 4 + 4 * i, shape[shape.size() - 1 - i], true);
        // The file takes the cells' own bytes behind their headers, unless
        // they must be packed (Bool) or swapped (a big-endian machine).
        const bool gathered = element != DataType::Bool && std::endian::native == std::endian::little;
        if (b.all_zero()) {
            // Cells of zeros (a new table): every cell is the same bytes, so
            // the file takes one buffer of a few hundred cells, each its
            // header and zeros, as many times as the rows need. Large pieces
            // of one warm buffer instead of two small pieces per cell.
            flush_array_buffer();
            // per is one cell in the file. For 10 doubles that is 8 + 80 = 88 bytes, so group is
            // 262144 / 88 = 2978 cells. 10000 rows are then appended as pieces of 2978, 2978, 2978
            // and 1066 cells.
            const uint64_t per = head + stored;
            const uint64_t group = std::clamp<uint64_t>(kZeroCellsBuffer / std::max<uint64_t>(per, 1), 1, rows_);
            std::vector<uint8_t> cells(static_cast<size_t>(group * per), 0);
            for (uint64_t r = 0; r < group; ++r) std::memcpy(cells.data() + r * per, header.data(), head);
            // array_written_ grows only after the loop, so array_pos() stays the start of the run
            // and row r points r * per past it.
            for (uint64_t r = 0; r < rows_; ++r) store_u64(cell_at(p, r), array_pos() + r * per, true);
            for (uint64_t r = 0; r < rows_; r += group) {
                const uint64_t k = std::min(group, rows_ - r);
                array_rest_.append_view({cells.data(), static_cast<size_t>(k * per)});
            }
            array_written_ += rows_ * per;
            // Moving the vector keeps its bytes where the appended views point.
            array_rest_.keep(std::move(cells));
            return;
        }
        if (gathered) {
            flush_array_buffer();
            // All headers are allocated before any view is taken, so later writes never move them.
            // Here stored equals cell, since neither packing nor swapping applies.
            std::vector<uint8_t> headers(rows_ * head);
            for (uint64_t r = 0; r < rows_; ++r) {
                std::memcpy(headers.data() + r * head, header.data(), head);
                store_u64(cell_at(p, r), array_pos(), true);
                array_rest_.append_view({headers.data() + r * head, static_cast<size_t>(head)});
                array_rest_.append_view({b.data() + r * cell, static_cast<size_t>(cell)});
                array_written_ += head + stored;
            }
            array_rest_.keep(std::move(headers));
            return;
        }
        // Bool or big-endian path: each cell is encoded into array_buffer_. The buffer grows
        // zero-filled, so Bool only sets bits, element i going to bit i % 8 of byte i / 8.
        for (uint64_t r = 0; r < rows_; ++r) {
            store_u64(cell_at(p, r), array_pos(), true);
            const size_t at = array_buffer_.size();
            array_buffer_.resize(at + head + stored, 0);
            std::memcpy(array_buffer_.data() + at, header.data(), head);
            uint8_t* dst = array_buffer_.data() + at + head;
            const uint8_t* src = b.data() + r * cell;
            if (element == DataType::Bool) {
                for (uint64_t i = 0; i < b.cell_elements(); ++i)
                    if (src[i]) dst[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
            } else {
                copy_block_le(dst, src, cell, b.kind());
            }
        }
        return;
    }
    // A zero block needs nothing written, since the data buckets start zero-filled.
    if (b.all_zero()) return;  // the data buckets start zero-filled
    // Bit cells take 4 bytes per bucket region, and row r is bit (r % 32) % 8 of byte (r % 32) /
    // 8.
    if (p.cell_bytes == 0) {  // Bool: one bit per row
        for (uint64_t r = 0; r < rows_; ++r) {
            if (!b.data()[r]) continue;
            uint64_t i = r % kSsmRowsPerBucket;
            data_[(r / kSsmRowsPerBucket) * bucket_size_ + p.offset + i / 8] |=
                static_cast<uint8_t>(1u << (i % 8));
        }
        return;
    }
    if (cell != p.cell_bytes) throw InternalError("build_ssm_data: block cells do not match the column's cells");
    // Copies one bucket's cells at a time, since a region holds only 32 consecutive rows. For 70
    // rows the copies are 32, 32 and 6 cells.
    for (uint64_t first = 0; first < rows_; first += kSsmRowsPerBucket) {
        const uint64_t n = std::min<uint64_t>(kSsmRowsPerBucket, rows_ - first);
        copy_block_le(cell_at(p, first), b.data() + first * cell, n * cell, b.kind());
    }
}

// Blocks bypass value encoding. Otherwise each row's RecordValue is checked against the column
// kind, and the first bad row ends the column with an error.
SsmResult<void> SsmBuilder::write_column(const ColumnPlan& p) {
    if (p.col->block) {
        write_block(p);
        return {};
    }
    const CellColumn& col = p.col->column;
    auto values = p.col->values;
    // Records are stored as their JSON text in the string buckets.
    if (col.kind == CellKind::Record) {
        for (uint64_t r = 0; r < rows_; ++r) {
            auto* rec = std::get_if<TableRecord>(&values[r]);
            if (!rec)
                return std::unexpected(SsmError{
                    SsmError::ExpectedRecord{std::string(table_), std::string(col.name), debug_form(values[r])}});
            std::string json = rec->to_json_string_ctx();
            if (auto ok = put_string_value(p, r, std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
                !ok)
                return ok;
        }
        return {};
    }
    if (col.kind == CellKind::Array) {
        for (uint64_t r = 0; r < rows_; ++r) {
            auto* a = std::get_if<ArrayValue>(&values[r]);
            if (!a) return std::unexpected(SsmError{SsmError::ExpectedArray{std::string(table_), std::string(col.name)}});
            if (auto ok = write_array(p, r, *a); !ok) return ok;
        }
        return {};
    }
    // Bool scalars are encoded to one byte first, and any nonzero byte sets the row's bit.
    if (p.cell_bytes == 0) {  // Bool: one bit per row
        for (uint64_t r = 0; r < rows_; ++r) {
            uint8_t byte;
            if (auto ok = encode_scalar_cell_into({&byte, 1}, false, col.maxlen, col.data_type, values[r]); !ok)
                return std::unexpected(encode_error(*p.col, ok.error()));
            uint64_t i = r % kSsmRowsPerBucket;
            uint8_t* dst = data_.data() + (r / kSsmRowsPerBucket) * bucket_size_ + p.offset + i / 8;
            if (byte) *dst |= static_cast<uint8_t>(1u << (i % 8));
        }
        return {};
    }
    for (uint64_t r = 0; r < rows_; ++r) {
        auto ok = encode_scalar_cell_into({cell_at(p, r), p.cell_bytes}, false, col.maxlen, col.data_type, values[r]);
        if (ok) continue;
        // The encoder reports a text too long for the cell this way. The value is then a Table
        // reference or a string, so its text goes to the string buckets and the cell becomes a
        // reference.
        if (ok.error().is<SsmError::StringInBuckets>()) {
            const RecordValue& v = values[r];
            std::string_view text = v.kind() == RecordValue::Kind::Table ? std::string_view(std::get<TableRef>(v).reference)
                                                                         : std::string_view(std::get<std::string>(v));
            if (auto put = put_string_value(p, r, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
                !put)
                return put;
            continue;
        }
        return std::unexpected(encode_error(*p.col, ok.error()));
    }
    return {};
}

// Order matters here. The plan fixes bucket_size_, which sizes the index pieces, and the index
// bucket count sets where string buckets begin. The index buckets must be in tail_ before
// StringBuckets records tail_'s size as its base.
SsmResult<SsmFiles> SsmBuilder::build(std::span<const SsmWriteColumn> columns, std::string name) {
    // Column regions: 32 cells each, one after the other.
    std::vector<ColumnPlan> plan;
    plan.reserve(columns.size());
    uint64_t sum = 0;
    for (const auto& c : columns) {
        if (c.block ? !block_fits(c, rows_) : c.values.size() < rows_)
            throw InternalError("build_ssm_data: fewer values than rows, or a block that does not match its column");
        // Bits per cell; a Bool scalar is 1 bit, and its region is 32 * 1 / 8 = 4 bytes.
        uint64_t bits = 0;
        if (c.direct) {
            bits = c.direct->cell_bytes() * 8;
        } else {
            auto b = cell_bits(c.column);
            if (!b) return std::unexpected(encode_error(c, b.error()));
            bits = *b;
        }
        // An Int column and a Bool column give regions of 128 bytes at offset 0 and 4 bytes at
        // offset 128. That is 132 bytes, raised to kSsmMinBucketSize if smaller.
        uint64_t region = uint64_t{kSsmRowsPerBucket} * bits / 8;
        if (sum + region > UINT32_MAX)
            return std::unexpected(SsmError{SsmError::Encode{std::string(table_), std::string(c.column.name),
                                                             "cells of " + std::to_string(bits / 8) +
                                                                 " bytes do not fit in a bucket"}});
        plan.push_back({&c, static_cast<uint32_t>(sum), bits == 1 ? 0 : static_cast<uint32_t>(bits / 8)});
        sum += region;
    }
    bucket_size_ = static_cast<uint32_t>(std::max<uint64_t>(sum, kSsmMinBucketSize));
    // Recomputes each region from its planned cell size and checks it stays within the chosen
    // bucket.
    for (size_t i = 0; i < plan.size(); ++i) {
        uint64_t region = uint64_t{kSsmRowsPerBucket} * (plan[i].cell_bytes ? plan[i].cell_bytes * 8 : 1) / 8;
        if (plan[i].offset + region > bucket_size_)
            throw InternalError("bucket column region of column " + std::to_string(i) + " exceeds the bucket");
    }

    uint64_t data_buckets = rows_ / kSsmRowsPerBucket + (rows_ % kSsmRowsPerBucket != 0);
    std::vector<uint8_t> index = build_index_stream(rows_, kSsmRowsPerBucket, static_cast<uint32_t>(columns.size()));
    // Each index bucket starts with 8 bytes (a -1 word and the next link), so it carries
    // bucket_size - 8 stream bytes. The stream is never empty, so there is at least one index
    // bucket.
    uint64_t piece = bucket_size_ - 8;
    uint64_t index_buckets = index.size() / piece + (index.size() % piece != 0);
    // File buckets are ordered data, index, then strings, so string bucket numbers start here.
    uint64_t first_string = data_buckets + index_buckets;
    if (first_string > INT32_MAX) throw InternalError("build_ssm_data: too many buckets");

    // The data buckets are built here, unless they are a block as it stands
    // (one column of cells of at least 2 bytes fills each bucket, so the
    // buckets are its cells back to back) or all zeros.
    const uint64_t data_bytes = data_buckets * bucket_size_;
    // With no columns, all_zero stays true and the data part is only zeros (none when there are no
    // rows).
    bool all_zero = true;
    for (const auto& c : columns) all_zero &= c.block && c.block->all_zero() && cells_in_buckets(c);
    // Needs one little-endian block column of at least 2-byte cells whose 32 cells exactly fill
    // the bucket. The file's data buckets are then the block's bytes, with zeros padding the last
    // bucket.
    const bool as_block = std::endian::native == std::endian::little && plan.size() == 1 && columns[0].block &&
                          !columns[0].block->all_zero() && cells_in_buckets(columns[0]) &&
                          plan[0].cell_bytes != 0 && uint64_t{plan[0].cell_bytes} * kSsmRowsPerBucket == bucket_size_;
    if (!all_zero && !as_block) {
        data_.reserve(data_bytes);
        advise_huge_pages(data_.data(), data_bytes);
        data_.resize(data_bytes, 0);
    }

    // Reserves the index buckets, the string estimate with an eighth more, and one spare bucket.
    const uint64_t strings = string_estimate(columns);
    tail_.reserve(index_buckets * bucket_size_ + strings + strings / 8 + bucket_size_);
    tail_.resize(index_buckets * bucket_size_, 0);
    // Index buckets: -1, the next index bucket (big-endian) or -1, a piece.
    for (uint64_t k = 0; k < index_buckets; ++k) {
        uint8_t* b = tail_.data() + k * bucket_size_;
        store_u32(b, 0xFFFFFFFFu, false);
        // Index bucket k is file bucket data_buckets + k, so the next link is data_buckets + k +
        // 1.
        store_u32(b + 4, k + 1 < index_buckets ? static_cast<uint32_t>(data_buckets + k + 1) : 0xFFFFFFFFu, false);
        uint64_t from = k * piece, n = std::min<uint64_t>(piece, index.size() - from);
        if (8 + n > bucket_size_) throw InternalError("bucket copy off the end of index bucket");
        std::memcpy(b + 8, index.data() + from, n);
    }

    // Created only now, so string buckets go after the index buckets and are numbered from
    // first_string.
    strings_.emplace(tail_, bucket_size_, static_cast<uint32_t>(first_string));
    bool has_arrays = false;
    for (const auto& c : columns)
        has_arrays |= c.column.kind == CellKind::Array && element_type(c.column.data_type) != DataType::String && !c.direct;
    if (has_arrays) {
        array_buffer_.reserve(array_file_size(columns));
        advise_huge_pages(array_buffer_.data(), array_buffer_.capacity());
    }

    // In the all-zero and as-block cases no column is encoded: the bucket file takes the zeros or
    // the block directly.
    if (!all_zero && !as_block)
        for (const auto& p : plan)
            if (auto ok = write_column(p); !ok) return std::unexpected(std::move(ok.error()));

    uint64_t nr_buckets = first_string + strings_->count();
    if (nr_buckets > INT32_MAX) throw InternalError("build_ssm_data: too many buckets");
    // StandardStMan version 3 header. The first index bucket is the one after the data buckets,
    // and the last string bucket is the highest bucket number, or -1 with none.
    Writer w(true, 128);
    w.put_magic();
    w.put_object_start("StandardStMan", 3);
    w.put_bool(false);
    w.put_u32(bucket_size_);
    w.put_u32(static_cast<uint32_t>(nr_buckets));
    w.put_u32(0);   // persistent cache size
    w.put_u32(0);   // free buckets
    w.put_i32(-1);  // first free bucket
    w.put_u32(static_cast<uint32_t>(index_buckets));
    w.put_i32(index_buckets ? static_cast<int32_t>(data_buckets) : -1);
    // The index offset is 8 only for a single index bucket. The index parse reads 8 for any offset
    // that is not positive, so both cases start after the 8 link bytes.
    w.put_i32(index_buckets == 1 ? 8 : 0);
    w.put_i32(strings_->count() ? static_cast<int32_t>(nr_buckets - 1) : -1);
    w.put_u32(static_cast<uint32_t>(index.size()));
    w.put_u32(1);
    w.put_object_end();
    auto header = w.take();
    if (header.size() > kSsmHeaderSize) throw InternalError("bucket copy off the header area");
    // Padded to kSsmHeaderSize, where bucket 0 begins.
    header.resize(kSsmHeaderSize, 0);

    SsmFiles out;
    out.bucket_file.append(std::move(header));
    if (as_block) {
        const uint64_t used = rows_ * plan[0].cell_bytes;
        out.bucket_file.append_view({columns[0].block->data(), static_cast<size_t>(used)});
        out.bucket_file.append_zeros(data_bytes - used);
    } else if (all_zero) {
        out.bucket_file.append_zeros(data_bytes);
    } else {
        out.bucket_file.append(std::move(data_));
    }
    out.bucket_file.append(std::move(tail_));
    if (has_arrays) {
        flush_array_buffer();
        std::vector<uint8_t> head(16);
        // The header records the array file's full length, its own 16 bytes included.
        write_array_file_header(head, 16 + array_rest_.size());
        out.array_file = FileBytes(std::move(head));
        out.array_file->append(std::move(array_rest_));
    }
    for (const auto& p : plan) out.column_offsets.push_back(p.offset);
    // Every column maps to index 0, the one index written.
    out.column_index_map.assign(columns.size(), 0);
    out.name = std::move(name);
    out.borrows_values = borrows_values_;
    return out;
}

}  // namespace

void write_array_file_header(std::span<uint8_t> head, uint64_t file_length) {
    if (head.size() != 16) throw InternalError("write_array_file_header: a header is 16 bytes");
    std::memset(head.data(), 0, head.size());
    // The array file header is zeros except an 8-byte little-endian file length at byte 4.
    store_u64(head.data() + 4, file_length, true);
}

// Builds a column's write description. A column of fixed-width arrays is direct unless its cells
// hold no elements. A fixed-shape string array gets its shape in C order.
SsmWriteColumn ssm_write_column(const ColumnDesc& desc, CellsView values, const FixedCells* block) {
    SsmWriteColumn c{cell_column(desc), values, block, direct_cells(desc)};
    // Cells of no elements keep their references: a region of no bytes
    // would leave nothing to tell the cells apart by.
    if (c.direct && c.direct->elements == 0) c.direct.reset();
    if (fixed_string_array(desc)) {
        std::vector<uint32_t> shape;
        // The description keeps the shape in storage order, first axis first.
        for (auto it = desc.shape->rbegin(); it != desc.shape->rend(); ++it) {
            // An extent outside the u32 range leaves string_shape unset, so cells keep the form
            // that carries each shape.
            if (*it < 0 || *it > int64_t{UINT32_MAX}) return c;
            shape.push_back(static_cast<uint32_t>(*it));
        }
        c.string_shape = std::move(shape);
    }
    return c;
}

SsmResult<SsmFiles> build_ssm_files(std::string_view table, std::span<const SsmWriteColumn> columns, uint64_t rows,
                                    std::string name) {
    SsmBuilder b(table, rows);
    return b.build(columns, std::move(name));
}

SsmResult<SsmData> build_ssm_data(std::string_view table, std::span<const SsmWriteColumn> columns, uint64_t rows,
                                  std::string name) {
    // Builds the pieces, then flattens each file into one contiguous buffer.
    auto files = build_ssm_files(table, columns, rows, std::move(name));
    if (!files) return std::unexpected(std::move(files.error()));
    SsmData out;
    out.bucket_file = files->bucket_file.flatten();
    if (files->array_file) out.array_file = files->array_file->flatten();
    out.column_offsets = std::move(files->column_offsets);
    out.column_index_map = std::move(files->column_index_map);
    out.name = std::move(files->name);
    return out;
}

SsmResult<SsmData> build_ssm_data(const TableDesc& desc, std::span<const size_t> positions,
                                  std::span<const std::vector<RecordValue>> lists, uint64_t rows, std::string name) {
    std::vector<SsmWriteColumn> columns;
    columns.reserve(positions.size());
    // Each position picks both a column description and its value list; a position outside either
    // throws.
    for (size_t p : positions) {
        if (p >= desc.columns.size() || p >= lists.size()) throw InternalError("build_ssm_data: no such column");
        columns.push_back(ssm_write_column(desc.columns[p], lists[p]));
    }
    return build_ssm_data(desc.name, columns, rows, std::move(name));
}

}  // namespace orvala
