// Cutting a rectangular part out of an array cell: out of a cell in hand,
// or out of a stored cell, reading only the elements of the part.
#include <cstring>

#include "table/column_reader.h"
#include "table/table.h"
#include "base/internal_error.h"
#include "table/table_internal.h"
#include "storage/ism_values.h"

namespace orvala {

namespace {

// Copies the caller's corners into the error as given, together with the shape they were checked
// against; slice_runs and the tiled branch of ColumnReader::cell_slice report rejected slices
// through it.
TableReadError out_of_shape(std::span<const int64_t> start, std::span<const int64_t> end,
                            const std::vector<uint32_t>& shape) {
    return TableReadError{TableReadError::SliceOutOfShape{std::vector<int64_t>(start.begin(), start.end()),
                                                          std::vector<int64_t>(end.begin(), end.end()), shape}};
}

// The elements of `runs` of an array region, as a cell of `shape`: their
// stored bytes gathered (Bool bits from bit 0), then decoded as a region.
TableReadResult<ArrayValue> gather_region(const SsmArrayRegion& region, DataType element, bool big_endian,
                                          const SliceRuns& box) {
    // A width of 0 from element_bytes is treated as an unsupported element and reported before any
    // byte is read.
    const uint32_t size = element_bytes(element);
    if (size == 0) return std::unexpected(TableReadError(SsmError{SsmError::UnsupportedArrayElement{element}}));
    std::vector<uint8_t> raw;
    if (element == DataType::Bool) {
        // Bool elements are packed one bit each: element j of the region is bit j%8 of byte j/8,
        // and the out-th gathered element goes to the same position in raw, so a run starting at
        // bit 5 lands at bit 0 of the first output byte; raw starts zeroed so only set bits need
        // writing.
        raw.assign((box.count + 7) / 8, 0);
        uint64_t out = 0;
        for (const auto& [first, n] : box.runs)
            for (uint64_t j = first; j < first + n; ++j, ++out)
                if ((region.bytes[j >> 3] >> (j & 7)) & 1) raw[out >> 3] |= static_cast<uint8_t>(1u << (out & 7));
    } else {
        // Other types copy each run as one block: with 4-byte elements and runs (5, 2) and (9, 2),
        // stored bytes 20..27 and 36..43 become raw bytes 0..15.
        raw.resize(box.count * size);
        uint64_t out = 0;
        for (const auto& [first, n] : box.runs) {
            std::memcpy(raw.data() + out, region.bytes.data() + first * size, n * size);
            out += n * size;
        }
    }
    // The packed bytes are decoded as a region of their own, with the slice's shape and count and
    // the file's byte order, so the result holds just the part.
    auto a = decode_array_region(SsmArrayRegion{box.shape, box.count, raw}, element, big_endian);
    if (!a) return std::unexpected(TableReadError(std::move(a.error())));
    return std::move(*a);
}

// The part of a stored array region: the region must hold all its elements,
// as for a read of the whole cell.
TableReadResult<ArrayValue> slice_region(const SsmArrayRegion& region, DataType element, bool big_endian,
                                         std::span<const int64_t> start, std::span<const int64_t> end) {
    const uint64_t n = region.element_count;
    if (element_bytes(element) == 0)
        return std::unexpected(TableReadError(SsmError{SsmError::UnsupportedArrayElement{element}}));
    // Run offsets index into the whole array, so the region must hold every element of the cell.
    // For Bool the present count is the number of bits; otherwise it is whole elements, so 10
    // bytes of 4-byte elements report 2 present.
    if (region.bytes.size() < element_bytes(element, n)) {
        const uint64_t present =
            element == DataType::Bool ? region.bytes.size() * 8 : region.bytes.size() / element_bytes(element);
        return std::unexpected(TableReadError(SsmError{SsmError::ArrayTruncated{n, present}}));
    }
    // Runs are built against the region's own shape and element count, so a region whose shape and
    // count disagree is rejected as out of shape.
    auto box = slice_runs(region.shape, n, start, end);
    if (!box) return std::unexpected(std::move(box.error()));
    return gather_region(region, element, big_endian, *box);
}

}  // namespace

// Turns a box with inclusive corners [start, end] in the C-order shape d into runs of consecutive
// flat element offsets, one run per last-axis row of the box. Ranks must match, and each start
// must lie in 0..end with each end below its extent, so an axis of extent 0 rejects every slice.
TableReadResult<SliceRuns> slice_runs(const std::vector<uint32_t>& d, uint64_t elements,
                                      std::span<const int64_t> start, std::span<const int64_t> end) {
    const size_t ndim = d.size();
    if (start.size() != ndim || end.size() != ndim) return std::unexpected(out_of_shape(start, end, d));
    for (size_t i = 0; i < ndim; ++i)
        if (start[i] < 0 || start[i] > end[i] || end[i] >= int64_t{d[i]}) return std::unexpected(out_of_shape(start, end, d));
    std::vector<uint64_t> stride(ndim, 1);
    uint64_t total = 1;
    // Strides are row-major with the last axis at 1; building them from the last axis outward also
    // multiplies out the total, and an overflow there is reported as out of shape.
    for (size_t i = ndim; i-- > 0;) {
        stride[i] = total;
        if (__builtin_mul_overflow(total, uint64_t{d[i]}, &total)) return std::unexpected(out_of_shape(start, end, d));
    }
    // The shape must account for exactly the given element count; with d = [3, 4] that count must
    // be 12.
    if (total != elements) return std::unexpected(out_of_shape(start, end, d));
    SliceRuns box;
    box.shape.resize(ndim);
    box.count = 1;
    // Each box extent is at most its axis extent, so the box count cannot exceed the total that
    // was already checked for overflow.
    for (size_t i = 0; i < ndim; ++i) {
        box.shape[i] = static_cast<uint32_t>(end[i] - start[i] + 1);
        box.count *= box.shape[i];
    }
    // base is the flat offset of the box's first corner: start [0, 1] in d = [3, 4] with strides
    // [4, 1] gives 1.
    uint64_t base = 0;
    for (size_t i = 0; i < ndim; ++i) base += static_cast<uint64_t>(start[i]) * stride[i];
    // A zero-rank shape has one element, and the run (0, 1) covers it.
    if (ndim == 0) {
        box.runs.emplace_back(0, 1);
        return box;
    }
    // One run along the last axis for each index of the axes before it,
    // the first axis outermost.
    const uint64_t last = box.shape[ndim - 1];
    // Each run covers one full last-axis extent of the box, so there are exactly count / last
    // runs.
    box.runs.reserve(box.count / last);
    std::vector<uint32_t> k(ndim, 0);
    // Worked through for d = [3, 4], start [0, 1], end [1, 2]: base 1, last 2, runs (1, 2) and
    // then (5, 2), after which done reaches the count 4.
    for (uint64_t done = 0; done < box.count; done += last) {
        uint64_t at = base;
        for (size_t i = 0; i + 1 < ndim; ++i) at += k[i] * stride[i];
        box.runs.emplace_back(at, last);
        // k counts through the box's indices on every axis except the last, like an odometer with
        // the axis before last turning fastest; with one axis there is nothing to turn, and the
        // single run ends the walk.
        for (size_t i = ndim - 1; i-- > 0;) {
            if (++k[i] < box.shape[i]) break;
            k[i] = 0;
        }
    }
    return box;
}

// Cuts the same inclusive box out of an array held in memory. The checks are those of slice_runs,
// made against the array's own data size, and the elements are copied directly instead of being
// turned into runs.
TableReadResult<ArrayValue> slice_array_value(const ArrayValue& array, std::span<const int64_t> start,
                                              std::span<const int64_t> end) {
    const std::vector<uint32_t>& d = array.shape;
    auto out_of_shape = [&] {
        return std::unexpected(TableReadError{TableReadError::SliceOutOfShape{
            std::vector<int64_t>(start.begin(), start.end()), std::vector<int64_t>(end.begin(), end.end()), d}});
    };
    const size_t ndim = d.size();
    if (start.size() != ndim || end.size() != ndim) return out_of_shape();
    for (size_t i = 0; i < ndim; ++i)
        if (start[i] < 0 || start[i] > end[i] || end[i] >= int64_t{d[i]}) return out_of_shape();

    // Row-major strides of d; the element count is that of the stored array.
    std::vector<uint64_t> stride(ndim, 1);
    uint64_t total = 1;
    for (size_t i = ndim; i-- > 0;) {
        stride[i] = total;
        if (__builtin_mul_overflow(total, uint64_t{d[i]}, &total)) return out_of_shape();
    }
    // A shape that does not match the number of stored elements is rejected as out of shape
    // instead of being used to index past the data.
    if (total != array.data.size()) return out_of_shape();

    ArrayValue out;
    out.shape.resize(ndim);
    uint64_t count = 1;
    for (size_t i = 0; i < ndim; ++i) {
        out.shape[i] = static_cast<uint32_t>(end[i] - start[i] + 1);
        count *= out.shape[i];
    }
    // Whatever element vector the array holds, dst is a vector of that same type, so the slice
    // keeps the source's element type.
    std::visit(
        [&](const auto& src) {
            std::remove_cvref_t<decltype(src)> dst;
            dst.reserve(count);
            // Walk the result's index k (first axis outermost), carrying the
            // source offset along.
            std::vector<uint32_t> k(ndim, 0);
            uint64_t base = 0;
            for (size_t i = 0; i < ndim; ++i) base += static_cast<uint64_t>(start[i]) * stride[i];
            // A zero-rank array holds its only element at 0.
            if (ndim == 0) {
                dst.push_back(src[0]);
            } else {
                const uint64_t last = out.shape[ndim - 1];
                for (uint64_t done = 0; done < count; done += last) {
                    uint64_t at = base;
                    for (size_t i = 0; i + 1 < ndim; ++i) at += k[i] * stride[i];
                    // Each pass copies one last-axis row of the box: last elements starting at the
                    // flat offset of the row's first element.
                    for (uint64_t j = 0; j < last; ++j) dst.push_back(src[at + j]);
                    for (size_t i = ndim - 1; i-- > 0;) {
                        if (++k[i] < out.shape[i]) break;
                        k[i] = 0;
                    }
                }
            }
            out.data = ArrayData(std::move(dst));
        },
        static_cast<const ArrayDataVariant&>(array.data));
    return out;
}

// Opens a reader on the column for this call only and leaves every check to
// ColumnReader::cell_slice.
TableReadResult<RecordValue> Table::getcellslice(size_t column, uint64_t row, std::span<const int64_t> start,
                                                 std::span<const int64_t> end) const {
    auto reader = ColumnReader::open(*this, column);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return reader->cell_slice(row, start, end);
}

// Returns the part of one cell given by the inclusive corners start and end. Numeric array cells
// are cut from storage when the source can locate the stored array; any other cell is read whole
// and then cut in memory.
TableReadResult<RecordValue> ColumnReader::cell_slice(uint64_t row, std::span<const int64_t> start,
                                                      std::span<const int64_t> end) const {
    const ColumnDesc& d = *desc_;
    const ColumnSource* src = &source_;
    if (row >= table_->nrow()) return std::unexpected(TableReadError{TableReadError::RowOutOfRange{row, d.name}});
    const DataType element = element_type(d.data_type);
    // The stored cell's elements are located and only the part's are read;
    // cells that hold no stored array (never written, not stored by any
    // tiled cube), strings and scalars are read whole.
    if (d.kind == ColumnKind::Array && element != DataType::String) {
        // For StandardStMan, the cell's bytes locate the array region. An absent region falls
        // through to the whole-cell read below.
        if (const auto* s = std::get_if<ColumnSource::Standard>(&src->v)) {
            auto plan = this->plan();
            if (!plan) return std::unexpected(std::move(plan.error()));
            auto cell = s->file->cell((*plan)->layout, row);
            if (!cell) return std::unexpected(TableReadError(std::move(cell.error())));
            auto region = ssm_array_region(*s->file, **plan, cell->bytes);
            if (!region) return std::unexpected(std::move(region.error()));
            if (*region) {
                auto a = slice_region(**region, element, s->file->big_endian(), start, end);
                if (!a) return std::unexpected(std::move(a.error()));
                return RecordValue(std::move(*a));
            }
        } else if (const auto* s = std::get_if<ColumnSource::Incremental>(&src->v)) {
            // The walker is asked for a run of one row starting at row. The row was already
            // checked against nrow, so getting no run at all is treated as an internal error, not
            // as a read error.
            IsmValueWalker walker(*s->file, static_cast<uint32_t>(s->index), d.name, row, 1);
            auto run = walker.next();
            if (!run) return std::unexpected(TableReadError(std::move(run.error())));
            if (!*run) throw InternalError("IsmValueWalker gave no run for a row in range");
            auto region = ism_array_region(*s, d, (*run)->value);
            if (!region) return std::unexpected(std::move(region.error()));
            if (*region) {
                auto a = slice_region(**region, element, s->file->big_endian(), start, end);
                if (!a) return std::unexpected(std::move(a.error()));
                return RecordValue(std::move(*a));
            }
        } else {
            const auto& t = std::get<ColumnSource::Tiled>(src->v);
            // For a tiled source, the row's cell shape gives the element count, and only the
            // elements in the box's runs are read from the file.
            if (auto ok = check_tiled_rows(*t.file, d.name, row, 1); !ok) return std::unexpected(std::move(ok.error()));
            auto shape = t.file->cell_shape(row);
            if (!shape) return std::unexpected(TableReadError(std::move(shape.error())));
            if (*shape) {
                // The element count is the product of the cell shape; an overflow is reported as
                // the slice not fitting that shape.
                uint64_t elements = 1;
                for (uint32_t e : **shape)
                    if (__builtin_mul_overflow(elements, uint64_t{e}, &elements))
                        return std::unexpected(out_of_shape(start, end, **shape));
                auto box = slice_runs(**shape, elements, start, end);
                if (!box) return std::unexpected(std::move(box.error()));
                auto data = t.file->read_cell_elements(row, d.data_type, static_cast<uint32_t>(t.index), box->runs);
                if (!data) return std::unexpected(TableReadError(std::move(data.error())));
                // An empty optional from read_cell_elements falls through to the whole-cell read,
                // like an absent region above.
                if (*data) return RecordValue(ArrayValue{std::move(box->shape), std::move(**data)});
            }
        }
    }
    // The fallback reads the whole cell. A cell that is not an array, such as a scalar or a
    // record, is returned whole, and start and end are not checked against it.
    auto cell = this->cell(row);
    if (!cell) return std::unexpected(std::move(cell.error()));
    auto* a = std::get_if<ArrayValue>(&*cell);
    if (!a) return cell;
    auto s = slice_array_value(*a, start, end);
    if (!s) return std::unexpected(std::move(s.error()));
    return RecordValue(std::move(*s));
}

}  // namespace orvala
