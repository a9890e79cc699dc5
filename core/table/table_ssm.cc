// StandardStMan cells as the table reads them: the column's layout (with
// direct array columns), and a cell's bytes turned into a value.
#include "format/byteorder.h"
#include "format/json.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace orvala {

namespace {

// A record cell holds the record's JSON text; an empty text is an empty
// record (a cell that was never given one).
TableReadResult<RecordValue> record_from_text(const std::string& text) {
    // An empty text gives an empty record. Otherwise the JSON must parse as a record, and a parse
    // failure becomes a Record error.
    if (text.empty()) return RecordValue(TableRecord{});
    auto r = parse_json_record(text);
    if (!r) return std::unexpected(TableReadError(std::move(r.error())));
    restore_json_arrays(*r);
    return RecordValue(std::move(*r));
}

}  // namespace

// Builds the value read for an array cell that has no stored array. A fixed-shape column gets its
// full shape filled with default elements; any other column gets zero extent on each of its ndim
// axes, or on one axis when ndim is not positive. Returns nullopt when no such value can be made.
std::optional<RecordValue> undefined_array_cell(const ColumnDesc& d) {
    ArrayValue a;
    uint64_t n = 0;
    if (d.has_fixed_shape()) {
        auto count = fixed_shape_elements(d);
        // Strings and bits count as one byte each: only the count matters here.
        const uint64_t width = std::max<uint32_t>(1, Table::raw_element_bytes(d.data_type));
        // The size cap is compared by division so that count times width cannot overflow: with
        // 8-byte elements, count may be at most the cap divided by 8.
        if (!count || *count > kMaxSynthesizedCellBytes / width) return std::nullopt;
        a.shape = c_order_shape(*d.shape);
        n = *count;
    } else {
        a.shape.assign(d.ndim > 0 ? static_cast<size_t>(d.ndim) : 1, 0);
    }
    auto data = ArrayData::empty_of(d.data_type);
    if (!data) return std::nullopt;
    std::visit([&](auto& v) { v.resize(n); }, static_cast<ArrayDataVariant&>(*data));
    a.data = std::move(*data);
    return RecordValue(std::move(a));
}

// Decides how a column's cells are located. A direct array column is read in place when its cells
// fit in the room its region has in each bucket; otherwise the layout comes from the file's
// column_layout.
SsmResult<SsmPlan> ssm_plan(const StandardStManFile& f, const StandardStMan& settings, size_t position,
                            const ColumnDesc& d) {
    SsmPlan p;
    p.col = cell_column(d);
    if (d.kind == ColumnKind::Array && d.data_type == DataType::String && fixed_shape_elements(d))
        p.string_shape = c_order_shape(*d.shape);
    auto direct = direct_cells(d);
    if (direct && position < settings.column_offsets.size() && position < settings.column_index_map.size()) {
        const uint32_t index = settings.column_index_map[position];
        const uint32_t offset = settings.column_offsets[position];
        const uint64_t cell = direct->cell_bytes();
        if (index < f.indices().size()) {
            // The region runs to the next region of the same index, or to
            // the end of the bucket.
            uint64_t next = f.header().bucket_size;
            // Example: bucket size 32768, this region at offset 100, another region of the same
            // index at 900, and 50 rows per bucket. Each row then has 800 / 50 = 16 bytes, so a
            // 16-byte cell is direct and a 24-byte cell is not.
            for (size_t j = 0; j < settings.column_offsets.size() && j < settings.column_index_map.size(); ++j)
                if (settings.column_index_map[j] == index && settings.column_offsets[j] > offset)
                    next = std::min<uint64_t>(next, settings.column_offsets[j]);
            const uint64_t rows = f.indices()[index].rows_per_bucket;
            // next >= offset keeps the subtraction from wrapping when the bucket is smaller than
            // the offset, and rows > 0 keeps the division defined.
            if (next >= offset && rows > 0 && cell <= (next - offset) / rows) {
                p.direct = true;
                p.layout = SsmColumnLayout{index, offset, static_cast<uint32_t>(cell)};
                p.shape = std::move(direct->shape);
                p.elements = direct->elements;
                return p;
            }
        }
    }
    auto layout = f.column_layout(settings, position, p.col);
    if (!layout) return std::unexpected(std::move(layout.error()));
    p.layout = *layout;
    return p;
}

std::pair<std::span<const uint8_t>, unsigned> ssm_run_cell(const SsmRun& run, const SsmColumnLayout& layout,
                                                           uint64_t i) {
    // For bit cells with first_bit 6, cell 3 is bit 9, found in byte 1 at bit 1. Other cells are
    // cell_size bytes each, counted from the start of the run.
    if (layout.cell_size == kBitCell) {
        const uint64_t b = run.first_bit + i;
        return {run.bytes.subspan(b / 8, 1), static_cast<unsigned>(b % 8)};
    }
    return {run.bytes.subspan(i * layout.cell_size, layout.cell_size), 0};
}

TableReadResult<std::optional<SsmArrayRegion>> ssm_array_region(const StandardStManFile& f, const SsmPlan& plan,
                                                                std::span<const uint8_t> cell) {
    // A direct cell is itself the array's bytes. Otherwise the cell holds a 64-bit reference, and
    // 0 means no array was stored.
    if (plan.direct) return SsmArrayRegion{plan.shape, plan.elements, cell};
    const int64_t ref = load_i64(cell.data(), !f.big_endian());
    if (ref == 0) return std::optional<SsmArrayRegion>{};
    SsmArrayRegion region;
    if (auto ok = f.array_region_at(ref, plan.col.data_type, plan.col.name, region); !ok)
        return std::unexpected(TableReadError(std::move(ok.error())));
    return region;
}

TableReadResult<RecordValue> ssm_cell_value(const StandardStManFile& f, const SsmPlan& plan, const ColumnDesc& d,
                                            std::span<const uint8_t> cell, unsigned bit, uint64_t row) {
    const bool be = f.big_endian();
    const CellColumn& col = plan.col;
    auto fail = [](SsmError e) { return std::unexpected(TableReadError(std::move(e))); };
    // An absent array reads as the column's synthesized undefined cell, or as EmptyArrayRef when
    // no such cell can be built.
    auto undefined = [&]() -> TableReadResult<RecordValue> {
        if (auto v = undefined_array_cell(d)) return std::move(*v);
        return fail(SsmError{SsmError::EmptyArrayRef{row, d.name}});
    };
    // The cases are tried in order: numeric or direct arrays, string arrays, records, String
    // columns without a positive maxlen, and finally fixed-length strings and other scalars
    // decoded from the cell bytes and bit.
    if (plan.direct || (col.kind == CellKind::Array && col.data_type != DataType::String)) {
        auto region = ssm_array_region(f, plan, cell);
        if (!region) return std::unexpected(std::move(region.error()));
        if (!*region) return undefined();
        auto a = decode_array_region(**region, col.data_type, be, plan.direct ? &f.bucket_buffer() : f.array_buffer());
        if (!a) return fail(a.error());
        return RecordValue(std::move(*a));
    }
    if (col.kind == CellKind::Array) {
        // A string array whose reference has length 0 was never given a value and reads as
        // undefined, as a record of length 0 reads as empty below.
        if (parse_string_ref(cell, be).length == 0) return undefined();
        auto content = f.read_string_array(cell, plan.string_shape ? &*plan.string_shape : nullptr);
        if (!content) return fail(content.error());
        return RecordValue(ArrayValue{std::move(content->shape), ArrayData(std::move(content->strings))});
    }
    if (col.kind == CellKind::Record) {
        if (parse_string_ref(cell, be).length == 0) return RecordValue(TableRecord{});
        auto text = f.read_record_text(cell);
        if (!text) return fail(text.error());
        return record_from_text(*text);
    }
    if (col.data_type == DataType::String && col.maxlen <= 0) {
        auto text = f.read_string_cell(cell);
        if (!text) return fail(text.error());
        return RecordValue(std::move(*text));
    }
    auto v = decode_scalar(cell, col, be, bit);
    if (!v) return fail(v.error());
    return std::move(*v);
}

}  // namespace orvala
