// The IncrementalStMan writer: little-endian, 32768-byte buckets.
//
// Columns of fixed-width values (scalars, direct arrays, array references)
// get a fixed number of rows per bucket, chosen so that a bucket always fits
// even when every value differs from the one before it. A column of strings
// makes the values' widths vary, and the buckets are then filled row by row
// until the next row would not fit.
#include <algorithm>
#include <cstring>

#include "format/byteorder.h"
#include "storage/fixed_cells.h"
#include "base/internal_error.h"
#include "storage/ism.h"
#include "base/shape_text.h"
#include "storage/ssm_cell.h"
#include "storage/ssm_writer.h"

namespace orvala {

namespace {

constexpr uint32_t kBucketSize = 32768;
constexpr uint64_t kHeaderBytes = 512;

std::vector<uint8_t> ism_header(uint32_t buckets) {
    Writer w(true, kHeaderBytes);
    w.put_magic();
    w.put_object_start("IncrementalStMan", 5);
    w.put_bool(false);  // little-endian
    w.put_u32(kBucketSize);
    w.put_u32(buckets);
    w.put_u32(0);   // persistent cache size
    w.put_u32(0);   // unique number
    w.put_u32(0);   // free buckets
    w.put_i32(-1);  // first free bucket
    w.put_object_end();
    std::vector<uint8_t> out = w.take();
    out.resize(kHeaderBytes, 0);
    return out;
}

// `starts`: the first row of each bucket, then the row count.
std::vector<uint8_t> ism_index(std::span<const uint64_t> starts) {
    const uint32_t buckets = static_cast<uint32_t>(starts.size() - 1);
    Writer w(true, 64 + 8 * uint64_t{buckets});
    w.put_magic();
    w.put_object_start("ISMIndex", 1);
    w.put_u32(buckets);
    w.put_object_start("Block", 1);
    w.put_u32(buckets + 1);
    for (uint64_t s : starts) w.put_u32(static_cast<uint32_t>(s));
    w.put_object_end();
    w.put_object_start("Block", 1);
    w.put_u32(buckets);
    for (uint32_t j = 0; j < buckets; ++j) w.put_u32(j);
    w.put_object_end();
    w.put_object_end();
    return w.take();
}

// One column's stored values over all rows: fixed-width values one after
// another, or (strings) values of any width with their start offsets.
struct EncodedColumn {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> starts;  // rows + 1 offsets for values of varying width
    uint32_t width = 0;            // bytes of every value; 0 when they vary

    std::span<const uint8_t> value(uint64_t row) const {
        if (width) return {bytes.data() + row * width, width};
        return {bytes.data() + starts[row], static_cast<size_t>(starts[row + 1] - starts[row])};
    }
};

using WriteError = std::unexpected<StorageWriteError>;

WriteError encode_failure(const TableDesc& desc, const ColumnDesc& col, uint64_t row, const std::string& why) {
    return WriteError(StorageWriteError::msg("encode " + desc.name + "." + col.name + ": row " + std::to_string(row) +
                                             ": " + why));
}

// The array file of the data manager: a 16-byte header, then arrays { u32
// ndim, extents in storage order, elements }. A value refers to its array
// by byte position. Elements handed over as borrowed stay where they are
// (the file borrows them); the rest is copied into owned pieces.
class ArrayFileBuilder {
public:
    ArrayFileBuilder() : buffer_(16, 0) {}
    uint64_t add(const ArrayValue& a, std::span<const uint8_t> elements, bool borrowed) {
        const uint64_t pos = size();
        const size_t at = buffer_.size();
        buffer_.resize(at + 4 + 4 * a.shape.size());
        store_u32(buffer_.data() + at, static_cast<uint32_t>(a.shape.size()), true);
        for (size_t i = 0; i < a.shape.size(); ++i)
            store_u32(buffer_.data() + at + 4 + 4 * i, a.shape[a.shape.size() - 1 - i], true);
        if (borrowed) {
            close_buffer();
            done_.append_view(elements);
            borrows_ = true;
        } else {
            buffer_.insert(buffer_.end(), elements.begin(), elements.end());
        }
        return pos;
    }
    bool empty() const { return size() == 16; }
    bool borrows() const { return borrows_; }
    FileBytes take() {
        close_buffer();
        write_array_file_header(std::span(first_, 16), done_.size());
        return std::move(done_);
    }

private:
    uint64_t size() const { return done_.size() + buffer_.size(); }
    // The bytes copied so far become a piece of their own. The first piece
    // starts with the header, filled in once the length is known.
    void close_buffer() {
        if (buffer_.empty()) return;
        if (!first_) first_ = buffer_.data();
        done_.append(std::move(buffer_));
        buffer_ = {};
    }

    std::vector<uint8_t> buffer_;
    FileBytes done_;
    uint8_t* first_ = nullptr;
    bool borrows_ = false;
};

std::expected<EncodedColumn, StorageWriteError> encode_scalars(const ColumnDesc& col,
                                                               CellsView values, uint32_t size) {
    EncodedColumn out;
    out.width = size;
    Writer w(true, values.size() * size);
    for (size_t row = 0; row < values.size(); ++row) write_scalar_value(w, col.data_type, values[row]);
    out.bytes = w.take();
    if (out.bytes.size() != values.size() * size)
        throw InternalError("build_ism_data: encoded " + std::to_string(out.bytes.size()) + " bytes for column " +
                            col.name);
    return out;
}

// A string value: u32 length counting these 4 bytes, then the text.
std::expected<EncodedColumn, StorageWriteError> encode_strings(const TableDesc& desc, const ColumnDesc& col,
                                                               CellsView values) {
    EncodedColumn out;
    out.starts.reserve(values.size() + 1);
    for (size_t row = 0; row < values.size(); ++row) {
        const auto* s = std::get_if<std::string>(&values[row]);
        if (!s) return encode_failure(desc, col, row, "expected a string value");
        if (s->size() > kBucketSize)
            return encode_failure(desc, col, row, "a string of " + std::to_string(s->size()) +
                                                      " bytes does not fit an IncrementalStMan bucket");
        out.starts.push_back(out.bytes.size());
        const size_t at = out.bytes.size();
        out.bytes.resize(at + 4);
        store_u32(out.bytes.data() + at, static_cast<uint32_t>(4 + s->size()), true);
        out.bytes.insert(out.bytes.end(), s->begin(), s->end());
    }
    out.starts.push_back(out.bytes.size());
    return out;
}

// A direct array column: each value is the cell's elements.
std::expected<EncodedColumn, StorageWriteError> encode_direct(const TableDesc& desc, const ColumnDesc& col,
                                                              const DirectCells& direct,
                                                              CellsView values) {
    EncodedColumn out;
    out.width = static_cast<uint32_t>(direct.cell_bytes());
    out.bytes.reserve(values.size() * out.width);
    for (size_t row = 0; row < values.size(); ++row) {
        const auto* a = std::get_if<ArrayValue>(&values[row]);
        if (!a) return encode_failure(desc, col, row, "expected an array value");
        if (a->shape != direct.shape || a->data.size() != direct.elements)
            return encode_failure(desc, col, row, "cell of shape " + shape_text(a->shape) +
                                                      " in a column of fixed shape " + shape_text(direct.shape));
        if (auto ok = encode_array_data(out.bytes, false, col.data_type, a->data); !ok)
            return encode_failure(desc, col, row, ok.error().message());
    }
    if (out.bytes.size() != values.size() * out.width)
        throw InternalError("build_ism_data: direct cells of the wrong size in column " + col.name);
    return out;
}

// Any other array column: each value is the i64 position of the cell's
// array in the array file. A cell without elements is stored as no array
// (position 0); rows that repeat the previous row's array share it.
std::expected<EncodedColumn, StorageWriteError> encode_references(const TableDesc& desc, const ColumnDesc& col,
                                                                  CellsView values,
                                                                  ArrayFileBuilder& arrays) {
    EncodedColumn out;
    out.width = 8;
    out.bytes.resize(values.size() * 8);
    std::vector<uint8_t> elements, previous;
    std::span<const uint8_t> previous_bytes;
    const ArrayValue* previous_array = nullptr;
    uint64_t previous_ref = 0;
    for (size_t row = 0; row < values.size(); ++row) {
        const auto* a = std::get_if<ArrayValue>(&values[row]);
        if (!a) return encode_failure(desc, col, row, "expected an array value");
        uint64_t elements_promised = 1;
        bool overflow = false;
        for (uint32_t e : a->shape) overflow = overflow || __builtin_mul_overflow(elements_promised, uint64_t{e}, &elements_promised);
        if (overflow || elements_promised != a->data.size())
            return encode_failure(desc, col, row, "array of shape " + shape_text(a->shape) + " holds " +
                                                      std::to_string(a->data.size()) + " elements");
        uint64_t ref = 0;
        if (a->data.size() > 0) {
            // The stored bytes: the cell's own elements when they are those
            // bytes already (the file then borrows them), else encoded.
            auto borrowed = borrowable_elements(a->data, col.data_type);
            std::span<const uint8_t> bytes;
            if (borrowed) {
                bytes = *borrowed;
            } else {
                elements.clear();
                if (auto ok = encode_array_data(elements, false, col.data_type, a->data); !ok)
                    return encode_failure(desc, col, row, ok.error().message());
                bytes = elements;
            }
            // Compared as stored bytes: -0.0 and 0.0 stay apart, NaNs match.
            if (previous_array && previous_array->shape == a->shape && std::ranges::equal(previous_bytes, bytes)) {
                ref = previous_ref;
            } else {
                ref = arrays.add(*a, bytes, borrowed.has_value());
                if (borrowed) {
                    previous_bytes = bytes;
                } else {
                    std::swap(previous, elements);
                    previous_bytes = previous;
                }
            }
            previous_array = a;
        } else {
            previous_array = nullptr;
        }
        previous_ref = ref;
        store_u64(out.bytes.data() + row * 8, ref, true);
    }
    return out;
}

// The first row of each bucket, then the row count. Fixed-width values: m
// rows per bucket, m = (32764 - 4v) div (t + 8v) for v columns of t bytes of
// values per row, which fits a bucket whatever the values. Otherwise each
// bucket takes rows while its values, entries and count words fit.
std::expected<std::vector<uint64_t>, StorageWriteError> bucket_starts(std::span<const EncodedColumn> columns,
                                                                      uint64_t rows) {
    const uint64_t v = columns.size();
    std::vector<uint64_t> starts;
    bool fixed = true;
    uint64_t row_bytes = 0;
    for (const auto& c : columns) {
        fixed = fixed && c.width != 0;
        row_bytes += c.width;
    }
    if (fixed) {
        // One bucket must hold its leading word, a count per column and, for
        // a row whose every value is new, per column an entry of 8 bytes and
        // the value.
        if (4 + 12 * v + row_bytes > kBucketSize)
            return std::unexpected(StorageWriteError::msg(
                "IncrementalStMan row of " + std::to_string(v) + " columns (" + std::to_string(row_bytes) +
                " bytes of values) does not fit a bucket of " + std::to_string(kBucketSize) + " bytes"));
        uint64_t per_bucket = std::max<uint64_t>(1, rows);
        if (v > 0) {
            int64_t room = 32764 - 4 * static_cast<int64_t>(v);
            per_bucket = room > 0 ? std::max<uint64_t>(1, static_cast<uint64_t>(room) / (row_bytes + 8 * v)) : 1;
        }
        for (uint64_t r = 0; r < rows; r += per_bucket) starts.push_back(r);
        starts.push_back(rows);
        return starts;
    }
    uint64_t used = 0;  // leading word, counts, values and entries of the bucket being filled
    for (uint64_t r = 0; r < rows; ++r) {
        // What this row adds when it opens a bucket, and when it extends one.
        uint64_t opening = 4 + 4 * v, extending = 0;
        for (const auto& c : columns) {
            const auto value = c.value(r);
            opening += value.size() + 8;
            if (starts.empty() || starts.back() == r) continue;
            const auto before = c.value(r - 1);
            if (!std::ranges::equal(value, before)) extending += value.size() + 8;
        }
        if (opening > kBucketSize)
            return std::unexpected(StorageWriteError::msg("IncrementalStMan row " + std::to_string(r) + " needs " +
                                                          std::to_string(opening) + " bytes, more than a bucket of " +
                                                          std::to_string(kBucketSize)));
        if (starts.empty() || used + extending > kBucketSize) {
            starts.push_back(r);
            used = opening;
        } else {
            used += extending;
        }
    }
    starts.push_back(rows);
    return starts;
}

}  // namespace

std::expected<IsmFiles, StorageWriteError> build_ism_files(const TableDesc& desc, std::span<const uint32_t> positions,
                                                           std::span<const CellsView> values, uint64_t rows) {
    if (values.size() != positions.size())
        throw InternalError("build_ism_data: " + std::to_string(values.size()) + " value lists for " +
                            std::to_string(positions.size()) + " columns");
    if (rows > UINT32_MAX)
        return std::unexpected(StorageWriteError::msg("IncrementalStMan cannot store " + std::to_string(rows) +
                                                      " rows (at most 4294967295)"));
    const size_t v = positions.size();
    ArrayFileBuilder arrays;
    std::vector<EncodedColumn> columns;
    columns.reserve(v);
    for (size_t c = 0; c < v; ++c) {
        if (positions[c] >= desc.columns.size())
            throw InternalError("build_ism_data: no column " + std::to_string(positions[c]));
        const ColumnDesc& col = desc.columns[positions[c]];
        if (values[c].size() != rows)
            throw InternalError("build_ism_data: column " + col.name + " has " + std::to_string(values[c].size()) +
                                " values for " + std::to_string(rows) + " rows");
        std::expected<EncodedColumn, StorageWriteError> encoded;
        if (col.kind == ColumnKind::Array) {
            if (col.data_type == DataType::String || ((col.option & 1) && col.has_fixed_shape() && col.data_type == DataType::Bool))
                return std::unexpected(StorageWriteError::msg("IncrementalStMan array column " + col.name + " of " +
                                                              data_type_name(col.data_type) +
                                                              " cells is not writable"));
            auto direct = direct_cells(col);
            encoded = direct && direct->elements > 0 ? encode_direct(desc, col, *direct, values[c])
                                                     : encode_references(desc, col, values[c], arrays);
        } else if (col.kind == ColumnKind::Scalar && col.data_type == DataType::String) {
            encoded = encode_strings(desc, col, values[c]);
        } else {
            auto size = col.kind == ColumnKind::Scalar ? ism_cell_size(col.data_type) : std::nullopt;
            if (!size)
                return std::unexpected(StorageWriteError::msg("encode " + desc.name + "." + col.name +
                                                              ": values of type " + data_type_name(col.data_type) +
                                                              " cannot be stored by an IncrementalStMan"));
            encoded = encode_scalars(col, values[c], *size);
        }
        if (!encoded) return std::unexpected(encoded.error());
        columns.push_back(std::move(*encoded));
    }

    auto starts = bucket_starts(columns, rows);
    if (!starts) return std::unexpected(starts.error());
    const uint32_t buckets = static_cast<uint32_t>(starts->size() - 1);
    std::vector<uint8_t> header = ism_header(buckets);
    std::vector<uint8_t> index = ism_index(*starts);
    IsmFiles out;
    out.file.assign(kHeaderBytes + uint64_t{buckets} * kBucketSize + index.size(), 0);
    std::memcpy(out.file.data(), header.data(), kHeaderBytes);
    std::memcpy(out.file.data() + kHeaderBytes + uint64_t{buckets} * kBucketSize, index.data(), index.size());

    // Per column, the entries of the current bucket (reused between buckets).
    std::vector<std::vector<uint32_t>> entry_rows(v), entry_offsets(v);
    for (uint32_t j = 0; j < buckets; ++j) {
        uint8_t* b = out.file.data() + kHeaderBytes + uint64_t{j} * kBucketSize;
        const uint64_t first = (*starts)[j];
        const uint64_t last = (*starts)[j + 1];
        uint64_t data_len = 0;
        for (size_t c = 0; c < v; ++c) {
            entry_rows[c].clear();
            entry_offsets[c].clear();
            for (uint64_t row = first; row < last; ++row) {
                const auto value = columns[c].value(row);
                // A value is stored where it differs from the row before; the
                // first row of a bucket always gets one.
                if (row != first && std::ranges::equal(value, columns[c].value(row - 1))) continue;
                entry_rows[c].push_back(static_cast<uint32_t>(row - first));
                entry_offsets[c].push_back(static_cast<uint32_t>(data_len));
                if (4 + data_len + value.size() > kBucketSize) throw InternalError("build_ism_data: bucket overflow");
                if (!value.empty()) std::memcpy(b + 4 + data_len, value.data(), value.size());
                data_len += value.size();
            }
        }
        uint64_t at = 4 + data_len;
        store_u32(b, static_cast<uint32_t>(at), true);
        for (size_t c = 0; c < v; ++c) {
            const uint64_t k = entry_rows[c].size();
            if (at + 4 + 8 * k > kBucketSize) throw InternalError("build_ism_data: bucket index overflow");
            store_u32(b + at, static_cast<uint32_t>(k), true);
            at += 4;
            for (uint32_t r : entry_rows[c]) store_u32(b + at, r, true), at += 4;
            for (uint32_t o : entry_offsets[c]) store_u32(b + at, o, true), at += 4;
        }
    }
    if (!arrays.empty() || std::ranges::any_of(positions, [&](uint32_t p) {
            const ColumnDesc& col = desc.columns[p];
            return col.kind == ColumnKind::Array && !direct_cells(col);
        }))
        out.array_file = arrays.take();
    out.borrows_values = arrays.borrows();
    return out;
}

std::expected<IsmData, StorageWriteError> build_ism_data(const TableDesc& desc, std::span<const uint32_t> positions,
                                                         std::span<const std::vector<RecordValue>> values,
                                                         uint64_t rows) {
    std::vector<CellsView> views(values.begin(), values.end());
    auto files = build_ism_files(desc, positions, views, rows);
    if (!files) return std::unexpected(files.error());
    IsmData out;
    out.file = std::move(files->file);
    if (files->array_file) out.array_file = files->array_file->flatten();
    return out;
}

}  // namespace orvala
