// The raw column path: stored cell bytes straight from the mapped files into
// a sink, a contiguous run at a time, without a value per cell.
#include <algorithm>
#include <cstring>

#include "format/byteorder.h"
#include "base/shape_text.h"
#include "table/column_reader.h"
#include "table/table.h"
#include "table/table_internal.h"
#include "meta/dm_kind.h"

namespace orvala {

namespace {

bool raw_element_type(DataType t) {
    switch (t) {
        case DataType::Bool:
        case DataType::UChar:
        case DataType::Short:
        case DataType::UShort:
        case DataType::Int:
        case DataType::UInt:
        case DataType::Float:
        case DataType::Double:
        case DataType::Complex:
        case DataType::DComplex:
        case DataType::Int64: return true;
        default: return false;
    }
}


// A large read's result streams past the cache (base/stream_copy.h).
Stores read_stores(uint64_t count, uint64_t cell_bytes) {
    uint64_t total;
    return __builtin_mul_overflow(count, cell_bytes, &total) ? Stores::Streaming : stores_for(total);
}

}  // namespace

uint32_t Table::raw_element_bytes(DataType element) { return element_bytes(element); }

namespace {

// Why the raw path cannot serve a column of this description and manager
// kind (`manager` names an unknown kind); none when it can.
std::optional<std::string> raw_refusal(const ColumnDesc& d, DmKind kind, std::string_view manager) {
    if (d.kind == ColumnKind::Record || !raw_element_type(d.data_type))
        return std::string("element type ") + data_type_name(d.data_type) + " has no fixed-width raw form";
    if (d.kind == ColumnKind::Array) {
        auto n = fixed_shape_elements(d);
        if (!n) return std::string("array column without a usable fixed shape");
        if (*n > UINT64_MAX / 16) return std::string("cell shape too large");
    }
    if (kind == DmKind::Standard) {
        if (d.data_type == DataType::Bool) return std::string("bit-packed StandardStMan Bool");
        return std::nullopt;
    }
    if (is_tiled(kind)) {
        if (d.kind != ColumnKind::Array) return std::string("tiled scalar column");
        return std::nullopt;
    }
    if (kind == DmKind::Incremental) {
        // Direct array columns keep their elements in the bucket, as scalars.
        if (d.kind != ColumnKind::Scalar && !(direct_cells(d) && fixed_shape_elements(d).value_or(0) > 0))
            return std::string("IncrementalStMan array column that keeps references");
        return std::nullopt;
    }
    return "data manager " + std::string(manager);
}

DmKind source_kind(const ColumnSource& source) {
    if (std::holds_alternative<ColumnSource::Standard>(source.v)) return DmKind::Standard;
    if (std::holds_alternative<ColumnSource::Incremental>(source.v)) return DmKind::Incremental;
    return DmKind::TiledColumn;
}

TableReadError raw_unsupported(const std::string& column, std::string reason) {
    return TableReadError{TableReadError::RawUnsupported{column, std::move(reason)}};
}

// Sinks may leave the column of their RawUnsupported empty.
TableReadError with_column(TableReadError e, const std::string& column) {
    if (auto* r = std::get_if<TableReadError::RawUnsupported>(&e.v))
        if (r->column.empty()) r->column = column;
    return e;
}

// Releases the table's mapped pages as a raw read advances: after every
// kRawDropRows rows, once kRawDropBytes of cells have passed since the last
// release. Releasing a whole mapping costs a walk over its page tables (and
// the next touch maps the current region again), so a release per few
// kilobytes of a narrow column would cost more than the copy itself.
class DropCadence {
public:
    DropCadence(const Table& t, uint64_t cell_bytes) : table_(t), cell_bytes_(cell_bytes) {}
    void rows(uint64_t n) {
        rows_ += n;
        bytes_ += n * cell_bytes_;
        if (rows_ >= kRawDropRows && bytes_ >= kRawDropBytes) {
            table_.drop_pages();
            rows_ = 0;
            bytes_ = 0;
        }
    }

private:
    const Table& table_;
    uint64_t cell_bytes_;
    uint64_t rows_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

bool Table::raw_column_supported(size_t column) const {
    const std::string& manager = data_manager_type(column);
    return !raw_refusal(desc().columns.at(column), dm_kind(manager), manager);
}

std::vector<uint64_t> Table::raw_cell_shape(size_t column) const {
    const ColumnDesc& d = desc().columns.at(column);
    if (d.kind != ColumnKind::Array || !d.shape) return {};
    return std::vector<uint64_t>(d.shape->rbegin(), d.shape->rend());
}

size_t Table::raw_swap_unit(size_t column) const {
    return orvala::raw_swap_unit(desc().columns.at(column).data_type, big_endian());
}

TableReadResult<std::vector<uint8_t>> Table::tsm_default_bytes(const ColumnDesc& d) const {
    auto bits = tsm_element_bits(d.data_type);
    if (!bits) return std::unexpected(TableReadError(TsmError{TsmError::UnsupportedType{d.data_type}}));
    int64_t product = 0;
    if (d.has_fixed_shape()) {
        product = 1;
        for (int64_t e : *d.shape)
            if (__builtin_mul_overflow(product, e, &product))
                return std::unexpected(TableReadError(TsmError{TsmError::Message{
                    "column " + d.name + ": a never-stored cell of its shape is too large to build"}}));
    }
    const uint64_t count = product < 0 ? 0 : static_cast<uint64_t>(product);
    const uint64_t bytes = *bits == 1 ? count / 8 + (count % 8 != 0) : count;
    const uint64_t width = *bits == 1 ? 1 : *bits / 8;
    if (bytes > kMaxSynthesizedCellBytes / width)
        return std::unexpected(TableReadError(TsmError{TsmError::Message{
            "column " + d.name + ": a never-stored cell of its shape is too large to build"}}));
    return std::vector<uint8_t>(bytes * width, 0);
}

TableReadResult<void> Table::getcol_raw(size_t column, uint64_t first, uint64_t count, RawSink& sink) const {
    auto reader = ColumnReader::open(*this, column);
    if (!reader) {
        if (const auto* nr = reader.error().get<TableReadError::NotReadable>())
            return std::unexpected(raw_unsupported(nr->column, nr->text));
        return std::unexpected(std::move(reader.error()));
    }
    return reader->raw(first, count, sink);
}

void ColumnReader::init_raw_form() {
    const ColumnDesc& d = *desc_;
    const DmKind kind = source_kind(source_);
    const bool tiled = is_tiled(kind);
    auto elements = d.kind == ColumnKind::Array ? fixed_shape_elements(d) : std::optional<uint64_t>(1);
    if (d.data_type == DataType::Bool) {
        // Bits: tiled arrays and StandardStMan scalars and arrays keep their
        // booleans packed; an IncrementalStMan keeps a byte per scalar.
        const bool array = d.kind == ColumnKind::Array;
        if (elements && ((tiled && array) || (kind == DmKind::Standard && (!array || !direct_cells(d)))))
            raw_form_ = RawForm::Bits;
        else if (!raw_refusal(d, kind, {}))
            raw_form_ = RawForm::Bytes;
    } else if (!raw_refusal(d, kind, {})) {
        raw_form_ = RawForm::Bytes;
    }
    if (raw_form_ == RawForm::None) return;
    if (d.kind == ColumnKind::Array) raw_shape_ = c_order_shape(*d.shape);
    raw_elements_ = *elements;
}

RawForm ColumnReader::raw_form() const { return raw_form_; }

uint64_t ColumnReader::raw_cell_bytes() const {
    if (raw_form_ == RawForm::Bits) return raw_elements_;
    return raw_elements_ * Table::raw_element_bytes(desc_->data_type);
}

size_t ColumnReader::raw_swap_unit() const { return orvala::raw_swap_unit(desc_->data_type, table_->big_endian()); }

TableReadResult<void> ColumnReader::raw(uint64_t first, uint64_t count, RawSink& sink) const {
    const ColumnDesc& d = *desc_;
    if (std::holds_alternative<ColumnSource::Tiled>(source_.v) && d.data_type == DataType::Bool)
        return std::unexpected(raw_unsupported(d.name, "bit-packed tiled Bool (use getcol_raw_bits)"));
    if (auto why = raw_refusal(d, source_kind(source_), {})) return std::unexpected(raw_unsupported(d.name, *why));
    if (auto ok = check_rows(first, count); !ok) return std::unexpected(std::move(ok.error()));

    TableReadResult<void> ok;
    if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v)) ok = raw_standard(*s, first, count, sink);
    else if (const auto* s = std::get_if<ColumnSource::Incremental>(&source_.v))
        ok = raw_incremental(*s, first, count, sink);
    else if (ok = check_tiled_rows(*std::get<ColumnSource::Tiled>(source_.v).file, d.name, first, count); ok)
        ok = raw_tiled(std::get<ColumnSource::Tiled>(source_.v), first, count, sink);
    release_pages();
    if (!ok) return std::unexpected(with_column(std::move(ok.error()), d.name));
    return {};
}

TableReadResult<void> ColumnReader::raw_standard(const ColumnSource::Standard& s, uint64_t first, uint64_t count,
                                                 RawSink& sink) const {
    const ColumnDesc& d = *desc_;
    auto plan = this->plan();
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto cursor = s.file->runs((*plan)->layout, first, count);
    if (!cursor) return std::unexpected(TableReadError(std::move(cursor.error())));
    const uint64_t cell_bytes = d.kind == ColumnKind::Scalar ? Table::raw_element_bytes(d.data_type)
                                : *fixed_shape_elements(d) * Table::raw_element_bytes(d.data_type);
    DropCadence cadence(*table_, cell_bytes);
    SsmRun run;
    if (d.kind == ColumnKind::Scalar || (*plan)->direct) {
        // A bucket's region holds the cells of its rows back to back; a run
        // over many buckets goes to the sink in pieces of about
        // kRawDropBytes, so that the pages behind it are released as the
        // read advances.
        const uint64_t stored = (*plan)->layout.cell_size;  // kBitCell never comes here (refused above)
        const uint64_t piece = stored == 0 ? 0 : std::max<uint64_t>(1, kRawDropBytes / stored);
        for (;;) {
            auto more = cursor->next(run);
            if (!more) return std::unexpected(TableReadError(std::move(more.error())));
            if (!*more) return {};
            if (piece == 0) {
                if (auto ok = sink.put_run(run.bytes, run.rows); !ok) return ok;
                cadence.rows(run.rows);
                continue;
            }
            for (uint64_t done = 0; done < run.rows;) {
                const uint64_t n = std::min(piece, run.rows - done);
                if (auto ok = sink.put_run(run.bytes.subspan(done * stored, n * stored), n); !ok) return ok;
                cadence.rows(n);
                done += n;
            }
        }
    }
    // Array cells: the bucket holds each row's position in the array file,
    // where every array is its own run behind its shape. A row without an
    // array reads as zeros, as on the value path. A cell stored in the
    // column's form (a few compares, see array_bytes) is copied straight
    // into the sink's window; any other is read by array_region_at, which
    // says what is wrong with it.
    const std::vector<uint32_t> shape = c_order_shape(*d.shape);
    const bool be = s.file->big_endian();
    const std::optional<SsmArrayForm> form = s.file->array_form(shape, Table::raw_element_bytes(d.data_type));
    const Stores stores = read_stores(count, cell_bytes);
    const StreamFence fence(stores);
    SsmArrayRegion region;
    auto checked = [&](int64_t ref, uint64_t row) -> TableReadResult<std::span<const uint8_t>> {
        if (auto ok = s.file->array_region_at(ref, d.data_type, d.name, region); !ok)
            return std::unexpected(TableReadError(std::move(ok.error())));
        if (region.shape != shape)
            return std::unexpected(raw_unsupported(d.name, "row " + std::to_string(row) + " holds a cell of shape " +
                                                               shape_text(region.shape) + ", expected " +
                                                               shape_text(shape)));
        return region.bytes;
    };
    auto empty_cell = [&](uint64_t row) -> TableReadResult<void> {
        if (cell_bytes > kMaxSynthesizedCellBytes)
            return std::unexpected(TableReadError(SsmError{SsmError::EmptyArrayRef{row, d.name}}));
        return {};
    };
    std::vector<uint8_t> zero;
    // A run can span many buckets (the references of a column alone in its
    // manager fill whole buckets): it is taken in pieces of at most
    // kRawDropRows cells and about kRawDropBytes, so that the pages behind
    // them are released as the read goes.
    const uint64_t piece =
        std::clamp<uint64_t>(cell_bytes ? kRawDropBytes / cell_bytes : kRawDropRows, 1, kRawDropRows);
    auto put_cells = [&](std::span<const uint8_t> refs, uint64_t first_row, uint64_t n) -> TableReadResult<void> {
        std::span<uint8_t> window = form ? sink.window(n) : std::span<uint8_t>{};
        if (!window.empty() && window.size() / n == cell_bytes && window.size() % n == 0) {
            for (uint64_t i = 0; i < n; ++i) {
                const int64_t ref = load_i64(refs.data() + i * 8, !be);
                uint8_t* out = window.data() + i * cell_bytes;
                if (auto bytes = s.file->array_bytes(ref, *form)) {
                    copy_from_mapping(out, *bytes, s.file->array_buffer(), stores);
                } else if (ref == 0) {
                    if (auto ok = empty_cell(first_row + i); !ok) return ok;
                    std::memset(out, 0, cell_bytes);
                } else {
                    auto bytes = checked(ref, first_row + i);
                    if (!bytes) return std::unexpected(std::move(bytes.error()));
                    if (bytes->size() != cell_bytes)
                        return std::unexpected(raw_unsupported(
                            d.name, "stored cell has " + std::to_string(bytes->size()) + " bytes, expected " +
                                        std::to_string(cell_bytes)));
                    copy_from_mapping(out, bytes->first(cell_bytes), s.file->array_buffer(), stores);
                }
            }
            return sink.commit(n);
        }
        for (uint64_t i = 0; i < n; ++i) {
            const int64_t ref = load_i64(refs.data() + i * 8, !be);
            if (ref == 0) {
                if (auto ok = empty_cell(first_row + i); !ok) return ok;
                if (zero.empty()) zero.assign(cell_bytes, 0);
                if (auto ok = sink.put_repeated(zero, 1); !ok) return ok;
                continue;
            }
            auto bytes = checked(ref, first_row + i);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            if (auto ok = sink.put_run(*bytes, 1); !ok) return ok;
            // A large cell's pages go now rather than at the next release.
            if (bytes->size() >= kRawDropBytes && s.file->array_buffer()) s.file->array_buffer()->drop_range(*bytes);
        }
        return {};
    };
    for (;;) {
        auto more = cursor->next(run);
        if (!more) return std::unexpected(TableReadError(std::move(more.error())));
        if (!*more) return {};
        for (uint64_t done = 0; done < run.rows;) {
            const uint64_t n = std::min(piece, run.rows - done);
            if (auto ok = put_cells(run.bytes.subspan(done * 8, n * 8), run.first_row + done, n); !ok) return ok;
            cadence.rows(n);
            done += n;
        }
    }
}

TableReadResult<void> ColumnReader::raw_incremental(const ColumnSource::Incremental& s, uint64_t first,
                                                    uint64_t count, RawSink& sink) const {
    const ColumnDesc& d = *desc_;
    const IsmColumn col = ism_column(d, s.index);
    const uint32_t expected = col.direct_bytes ? col.direct_bytes : Table::raw_element_bytes(d.data_type);
    DropCadence cadence(*table_, expected);
    auto reader = s.file->runs(col, first, count);
    if (!reader) return std::unexpected(TableReadError(std::move(reader.error())));
    for (;;) {
        auto run = reader->next();
        if (!run) return std::unexpected(TableReadError(std::move(run.error())));
        if (!*run) return {};
        std::span<const uint8_t> value = (*run)->value;
        if (value.size() != expected)
            return std::unexpected(raw_unsupported(d.name, "stored cell has " + std::to_string(value.size()) +
                                                               " bytes, expected " + std::to_string(expected)));
        // A stored Bool is true when its bit 0 is set; the raw form is 0 or 1.
        uint8_t flag;
        if (d.data_type == DataType::Bool) {
            flag = value[0] & 1;
            value = {&flag, 1};
        }
        if (auto ok = sink.put_repeated(value, (*run)->rows); !ok) return ok;
        cadence.rows((*run)->rows);
    }
}

TableReadResult<void> ColumnReader::raw_tiled(const ColumnSource::Tiled& t, uint64_t first, uint64_t count,
                                              RawSink& sink) const {
    const ColumnDesc& d = *desc_;
    const uint64_t elements = *fixed_shape_elements(d);  // checked by raw_refusal
    const uint64_t cell_bytes = elements * tsm_element_bytes(d.data_type);
    // Cells are assembled from the tiles (a run of one tile is one copy),
    // straight into the sink's window when it offers one, else through a
    // scratch buffer of about 1 MiB.
    const uint64_t chunk_rows =
        std::max<uint64_t>(1, std::min<uint64_t>(kRawDropRows, cell_bytes ? (uint64_t{1} << 20) / cell_bytes : kRawDropRows));
    std::vector<uint8_t> scratch;
    const Stores stores = read_stores(count, cell_bytes);
    const StreamFence fence(stores);
    DropCadence cadence(*table_, cell_bytes);
    for (uint64_t row = first; row - first < count;) {
        const uint64_t n = std::min(chunk_rows, count - (row - first));
        std::span<uint8_t> window = sink.window(n);
        const bool direct = !window.empty();
        if (direct && window.size() / n != cell_bytes)
            return std::unexpected(raw_unsupported(d.name, "stored cell has " + std::to_string(cell_bytes) +
                                                               " bytes, expected " + std::to_string(window.size() / n)));
        if (!direct) {
            if (cell_bytes > kMaxSynthesizedCellBytes)
                return std::unexpected(raw_unsupported(d.name, "cell of " + std::to_string(cell_bytes) +
                                                                   " bytes is too large to stage"));
            scratch.resize(n * cell_bytes);
            window = scratch;
        }
        if (auto ok = t.file->read_cells_raw(d.data_type, row, n, elements, window, static_cast<uint32_t>(t.index),
                                             direct ? stores : Stores::Cached);
            !ok)
            return std::unexpected(TableReadError(std::move(ok.error())));
        auto ok = direct ? sink.commit(n) : sink.put_run(window, n);
        if (!ok) return ok;
        row += n;
        cadence.rows(n);
    }
    return {};
}

TableReadResult<void> Table::getcol_raw_bits(size_t column, uint64_t first, uint64_t count, uint8_t* out,
                                             size_t capacity) const {
    const ColumnDesc& d = desc().columns.at(column);
    auto reader = ColumnReader::open(*this, column);
    if (!reader) {
        if (const auto* nr = reader.error().get<TableReadError::NotReadable>())
            return std::unexpected(raw_unsupported(nr->column, nr->text));
        return std::unexpected(std::move(reader.error()));
    }
    if (!std::holds_alternative<ColumnSource::Tiled>(reader->source().v) || reader->raw_form() != RawForm::Bits)
        return std::unexpected(raw_unsupported(d.name, "not a tiled Bool array column with a fixed shape"));
    return reader->raw_bools(first, count, out, capacity);
}

TableReadResult<void> ColumnReader::raw_bools(uint64_t first, uint64_t count, uint8_t* out, size_t capacity) const {
    const ColumnDesc& d = *desc_;
    if (raw_form_ != RawForm::Bits)
        return std::unexpected(raw_unsupported(d.name, "not a Bool column whose cells are kept as bits"));
    if (auto ok = check_rows(first, count); !ok) return ok;
    const uint64_t elements = raw_elements_;
    uint64_t need;
    if (__builtin_mul_overflow(count, elements, &need) || need > capacity)
        return std::unexpected(raw_unsupported(d.name, std::to_string(count) + " cells of " +
                                                           std::to_string(elements) + " bytes do not fit the " +
                                                           std::to_string(capacity) + " bytes of the buffer"));
    if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v)) {
        auto ok = bits_standard(*s, first, count, out);
        release_pages();
        if (!ok) return std::unexpected(reader_row_error(std::move(ok.error()), d.name));
        return {};
    }
    const auto& t = std::get<ColumnSource::Tiled>(source_.v);
    if (auto ok = check_tiled_rows(*t.file, d.name, first, count); !ok) return ok;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kRawDropRows, count - done);
        auto ok = t.file->read_cells_raw(DataType::Bool, first + done, n, elements,
                                         {out + done * elements, static_cast<size_t>(n * elements)},
                                         static_cast<uint32_t>(t.index));
        if (!ok) {
            table_->drop_pages();
            return std::unexpected(TableReadError(std::move(ok.error())));
        }
        done += n;
        release_pages();
    }
    return {};
}

// StandardStMan booleans: scalars are bits of the data buckets, row after
// row; array cells are packed bits in the array file, each behind its shape.
TableReadResult<void> ColumnReader::bits_standard(const ColumnSource::Standard& s, uint64_t first, uint64_t count,
                                                  uint8_t* out) const {
    const ColumnDesc& d = *desc_;
    auto plan = this->plan();
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto cursor = s.file->runs((*plan)->layout, first, count);
    if (!cursor) return std::unexpected(TableReadError(std::move(cursor.error())));
    const bool be = s.file->big_endian();
    const uint64_t elements = raw_elements_;
    SsmArrayRegion region;
    SsmRun run;
    for (;;) {
        auto more = cursor->next(run);
        if (!more) return std::unexpected(TableReadError(std::move(more.error())));
        if (!*more) return {};
        uint8_t* at = out + (run.first_row - first) * elements;
        if (d.kind == ColumnKind::Scalar) {
            for (uint64_t i = 0; i < run.rows; ++i) {
                const uint64_t b = run.first_bit + i;
                at[i] = (run.bytes[b >> 3] >> (b & 7)) & 1;
            }
            continue;
        }
        for (uint64_t i = 0; i < run.rows; ++i, at += elements) {
            const int64_t ref = load_i64(run.bytes.data() + i * 8, !be);
            if (ref == 0) {
                // A cell never written reads as falses of the column's shape
                // (refused, as by the value path, beyond what may be built).
                if (elements > kMaxSynthesizedCellBytes)
                    return std::unexpected(TableReadError(SsmError{SsmError::EmptyArrayRef{run.first_row + i, d.name}}));
                std::memset(at, 0, elements);
                continue;
            }
            if (auto ok = s.file->array_region_at(ref, DataType::Bool, d.name, region); !ok)
                return std::unexpected(TableReadError(std::move(ok.error())));
            if (region.shape != raw_shape_)
                return std::unexpected(raw_unsupported(
                    d.name, "row " + std::to_string(run.first_row + i) + " holds a cell of shape " +
                                shape_text(region.shape) + ", expected " + shape_text(raw_shape_)));
            for (uint64_t j = 0; j < elements; ++j) at[j] = (region.bytes[j >> 3] >> (j & 7)) & 1;
        }
    }
}

}  // namespace orvala
