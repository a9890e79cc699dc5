#include "taql/eval/column_input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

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

TableReadError unsupported(std::string reason) {
    return TableReadError{TableReadError::RawUnsupported{std::string(), std::move(reason)}};
}

// Receives the stored elements of a run of rows and converts them, straight
// out of the file's bytes, into the evaluator's lane (int64 or double):
// one pass, no intermediate copy, bytes swapped for files of the other
// order. Runs of the wrong cell size or beyond the rows asked for are
// refused, as a BufferSink refuses them.
template <class Stored, class Out>
class ConvertSink final : public RawSink {
public:
    ConvertSink(Out* out, size_t n, bool swap) : out_(out), n_(n), swap_(swap) {}

    TableReadResult<void> put_run(std::span<const uint8_t> bytes, uint64_t ncells) override {
        if (ncells > n_ - done_ || bytes.size() != ncells * sizeof(Stored))
            return std::unexpected(unsupported("a run of " + std::to_string(ncells) + " cells holds " +
                                               std::to_string(bytes.size()) + " bytes"));
        if (swap_) convert<true>(bytes.data(), ncells, out_ + done_);
        else convert<false>(bytes.data(), ncells, out_ + done_);
        done_ += ncells;
        return {};
    }
    TableReadResult<void> put_repeated(std::span<const uint8_t> cell, uint64_t ncells) override {
        if (ncells > n_ - done_ || cell.size() != sizeof(Stored))
            return std::unexpected(unsupported("a repeated cell of " + std::to_string(cell.size()) + " bytes"));
        Out v;
        if (swap_) convert<true>(cell.data(), 1, &v);
        else convert<false>(cell.data(), 1, &v);
        std::fill_n(out_ + done_, ncells, v);
        done_ += ncells;
        return {};
    }
    size_t done() const { return done_; }

private:
    template <bool Swap>
    static void convert(const uint8_t* p, size_t n, Out* out) {
        using Bits = std::conditional_t<sizeof(Stored) == 1, uint8_t,
                     std::conditional_t<sizeof(Stored) == 2, uint16_t,
                     std::conditional_t<sizeof(Stored) == 4, uint32_t, uint64_t>>>;
        for (size_t i = 0; i < n; ++i) {
            Bits b;
            std::memcpy(&b, p + i * sizeof(Stored), sizeof(Stored));
            if constexpr (Swap && sizeof(Stored) > 1) b = std::byteswap(b);
            out[i] = static_cast<Out>(std::bit_cast<Stored>(b));
        }
    }

    Out* out_;
    size_t n_;
    bool swap_;
    size_t done_ = 0;
};

// A Float cell, or an Int one converted; 0 for anything else.
double as_double(const TqValue& v) {
    if (const double* x = v.get<double>()) return *x;
    if (const int64_t* x = v.get<int64_t>()) return static_cast<double>(*x);
    return 0.0;
}

template <class Stored, class Out>
TaqlResult<bool> convert_run(const Table& t, size_t col, uint64_t first, size_t n, Out* out) {
    ConvertSink<Stored, Out> sink(out, n, t.raw_swap_unit(col) != 0);
    ORVALA_TRY(t.getcol_raw(col, first, n, sink), TaqlError);
    if (sink.done() != n)
        return std::unexpected(TaqlError::eval("column " + t.desc().columns[col].name + ": " +
                                               std::to_string(sink.done()) + " of " + std::to_string(n) +
                                               " cells delivered"));
    return true;
}

}  // namespace

// Integer columns go into int64 lanes; integer and floating columns into
// double lanes (an integer as arithmetic with a Float converts it).
template <class Out>
TaqlResult<bool> TableColumns::read_raw(size_t col, std::span<const uint64_t> rows, Out* out) const {
    if (!raw_[col] || !ascending_run(rows)) return false;
    const Table& t = *table_;
    const uint64_t first = rows.front();
    const size_t n = rows.size();
    constexpr bool to_float = std::is_same_v<Out, double>;
    switch (t.desc().columns[col].data_type) {
        case DataType::Char:  // held as unsigned bytes, as a cell reads it
        case DataType::UChar: return convert_run<uint8_t>(t, col, first, n, out);
        case DataType::Short: return convert_run<int16_t>(t, col, first, n, out);
        case DataType::UShort: return convert_run<uint16_t>(t, col, first, n, out);
        case DataType::Int: return convert_run<int32_t>(t, col, first, n, out);
        case DataType::UInt: return convert_run<uint32_t>(t, col, first, n, out);
        case DataType::Int64: return convert_run<int64_t>(t, col, first, n, out);
        case DataType::Float:
            if constexpr (to_float) return convert_run<float>(t, col, first, n, out);
            return false;
        case DataType::Double:
            if constexpr (to_float) return convert_run<double>(t, col, first, n, out);
            return false;
        default: return false;
    }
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
        out[i] = as_double(cell_value(c));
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
        out[i] = as_double(cell_value(columns_[col].cells[rows[i]]));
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
