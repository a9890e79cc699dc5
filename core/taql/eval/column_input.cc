#include "taql/eval/column_input.h"

#include <cstring>

#include "format/internal_error.h"
#include "format/result.h"
#include "table/raw_sink.h"

namespace orvala::taql {

ColType column_type(const ColumnDesc& desc) {
    if (desc.kind != ColumnKind::Scalar) return ColType::Other;
    switch (desc.data_type) {
        case DataType::Bool: return ColType::Bool;
        case DataType::Char:
        case DataType::UChar:
        case DataType::Short:
        case DataType::UShort:
        case DataType::Int:
        case DataType::UInt:
        case DataType::Int64: return ColType::Int;
        case DataType::Float:
        case DataType::Double: return ColType::Float;
        case DataType::String: return ColType::Str;
        default: return ColType::Other;
    }
}

TableColumns::TableColumns(std::shared_ptr<const Table> table) : table_(std::move(table)) {
    for (size_t c = 0; c < table_->ncolumns(); ++c) {
        const auto& d = table_->desc().columns[c];
        types_.push_back(column_type(d));
        raw_.push_back((types_.back() == ColType::Int || types_.back() == ColType::Float) &&
                       table_->raw_column_supported(c));
    }
}

namespace {

bool ascending_run(std::span<const uint64_t> rows) {
    return !rows.empty() && rows.back() >= rows.front() && rows.back() - rows.front() + 1 == rows.size();
}

template <class Stored, class Out>
void widen(const uint8_t* bytes, size_t n, Out* out) {
    for (size_t i = 0; i < n; ++i) {
        Stored s;
        std::memcpy(&s, bytes + i * sizeof(Stored), sizeof(Stored));
        out[i] = static_cast<Out>(s);
    }
}

}  // namespace

template <class Out>
TaqlResult<bool> TableColumns::read_raw(size_t col, std::span<const uint64_t> rows, Out* out) const {
    if (!raw_[col] || !ascending_run(rows)) return false;
    const DataType t = table_->desc().columns[col].data_type;
    const size_t width = Table::raw_element_bytes(t);
    const size_t n = rows.size();
    uint8_t* dst;
    if constexpr (sizeof(Out) == 8) {
        // Same width as the output: read straight into it.
        if (width == 8) {
            dst = reinterpret_cast<uint8_t*>(out);
        } else {
            scratch_.resize(n * width);
            dst = scratch_.data();
        }
    }
    BufferSink sink(dst, n * width, width, table_->raw_swap_unit(col));
    ORVALA_TRY(table_->getcol_raw(col, rows.front(), n, sink), TaqlError);
    switch (t) {
        case DataType::Char:
        case DataType::UChar: widen<uint8_t>(dst, n, out); break;
        case DataType::Short: widen<int16_t>(dst, n, out); break;
        case DataType::UShort: widen<uint16_t>(dst, n, out); break;
        case DataType::Int: widen<int32_t>(dst, n, out); break;
        case DataType::UInt: widen<uint32_t>(dst, n, out); break;
        case DataType::Float: widen<float>(dst, n, out); break;
        case DataType::Int64:
            if constexpr (std::is_same_v<Out, double>) widen<int64_t>(dst, n, out);
            break;
        case DataType::Double:
            if constexpr (std::is_same_v<Out, int64_t>) widen<double>(dst, n, out);
            break;
        default: return false;
    }
    return true;
}

TaqlResult<void> TableColumns::read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        const bool* b = std::get_if<bool>(&c);
        out[i] = b && *b;
    }
    return {};
}

TaqlResult<void> TableColumns::read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const {
    ORVALA_TRY_ASSIGN(done, read_raw(col, rows, out), [](TaqlError e) { return e; });
    if (done) return {};
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        const TqValue v = cell_value(c);
        const int64_t* x = v.get<int64_t>();
        out[i] = x ? *x : 0;
    }
    return {};
}

TaqlResult<void> TableColumns::read_float(size_t col, std::span<const uint64_t> rows, double* out) const {
    ORVALA_TRY_ASSIGN(done, read_raw(col, rows, out), [](TaqlError e) { return e; });
    if (done) return {};
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        const TqValue v = cell_value(c);
        const double* x = v.get<double>();
        out[i] = x ? *x : 0.0;
    }
    return {};
}

TaqlResult<void> TableColumns::read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        std::string* s = std::get_if<std::string>(&c);
        out[i] = s ? std::move(*s) : std::string();
    }
    return {};
}

TaqlResult<void> TableColumns::read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        out[i] = cell_value(c);
    }
    return {};
}

TaqlResult<RecordValue> TableColumns::cell(size_t col, uint64_t row) const {
    ORVALA_TRY_ASSIGN(c, table_->read_cell(col, row), TaqlError);
    return c;
}

MemoryColumns::MemoryColumns(std::vector<Column> columns, uint64_t nrow, TableRecord keywords)
    : columns_(std::move(columns)), nrow_(nrow), keywords_(std::move(keywords)) {
    for (const auto& c : columns_)
        if (c.cells.size() < nrow_) throw InternalError("memory column shorter than its table");
}

std::optional<size_t> MemoryColumns::find(std::string_view name) const {
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].name == name) return c;
    return std::nullopt;
}

TaqlResult<void> MemoryColumns::read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TqValue v = cell_value(columns_[col].cells[rows[i]]);
        out[i] = v.get<bool>() && *v.get<bool>();
    }
    return {};
}

TaqlResult<void> MemoryColumns::read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TqValue v = cell_value(columns_[col].cells[rows[i]]);
        out[i] = v.get<int64_t>() ? *v.get<int64_t>() : 0;
    }
    return {};
}

TaqlResult<void> MemoryColumns::read_float(size_t col, std::span<const uint64_t> rows, double* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TqValue v = cell_value(columns_[col].cells[rows[i]]);
        out[i] = v.get<double>() ? *v.get<double>() : 0.0;
    }
    return {};
}

TaqlResult<void> MemoryColumns::read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto* s = std::get_if<std::string>(&columns_[col].cells[rows[i]]);
        out[i] = s ? *s : std::string();
    }
    return {};
}

TaqlResult<void> MemoryColumns::read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = cell_value(columns_[col].cells[rows[i]]);
    return {};
}

TaqlResult<RecordValue> MemoryColumns::cell(size_t col, uint64_t row) const {
    if (row >= nrow_) return eval_fail("column " + columns_[col].name + " has no row " + std::to_string(row));
    return columns_[col].cells[row];
}

}  // namespace orvala::taql
