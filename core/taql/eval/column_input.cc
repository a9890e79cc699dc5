/*
 * Implements the two column sources the evaluator reads from: a table opened on disk and columns
 * held in memory. TableColumns resolves a type and a reader for each column once, and marks Int
 * and Float columns whose reader exposes stored bytes for the raw path. read_int and read_float
 * first try read_raw: a run of consecutive rows goes through a ConvertSink straight into the
 * output lane. Anything else falls back to a reused ColumnBatch, and Bool and String columns
 * always use the batch. Successful raw reads are counted so the table's mapped pages are released
 * every 65536 rows. MemoryColumns converts each stored cell through cell_value and writes 0, false
 * or an empty string where the cell's type does not match.
 */
#include "taql/eval/column_input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "base/internal_error.h"
#include "base/result.h"
#include "table/column_batch_read.h"
#include "table/raw_sink.h"
#include "taql/eval/eval_row.h"

namespace orvala::taql {

// Only scalar columns get a typed lane. Unsigned 32-bit and Int64 columns both map to Int, because
// each fits in an int64.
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

// A reader that fails to open is kept as its error rather than thrown; batch() reports it when the
// column is first read. raw_ needs both a successful reader and RawForm::Bytes. The batches stay
// empty until a column is first read through one.
TableColumns::TableColumns(std::shared_ptr<const Table> table) : table_(std::move(table)) {
    for (size_t c = 0; c < table_->ncolumns(); ++c) {
        const auto& d = table_->desc().columns[c];
        types_.push_back(column_type(d));
        readers_.push_back(ColumnReader::open(*table_, c));
        if (readers_.back()) readers_.back()->keep_pages(true);
        raw_.push_back((types_.back() == ColType::Int || types_.back() == ColType::Float) && readers_.back() &&
                       readers_.back()->raw_form() == RawForm::Bytes);
    }
    batches_.resize(table_->ncolumns());
}

namespace {

// Decided from the ends and the length only: rows {5, 6, 7} give 7 - 5 + 1 = 3 == size. An empty
// list is not a run, so it takes the batch path.
bool ascending_run(std::span<const uint64_t> rows) {
    return !rows.empty() && rows.back() >= rows.front() && rows.back() - rows.front() + 1 == rows.size();
}

// Wraps the reason in a RawUnsupported read error, the kind a refusing sink reports.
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

    // Comparing against n_ - done_ cannot overflow, since done_ never exceeds n_. With n_ = 10 and
    // done_ = 8, a run of 3 is refused. A run of 4 Int cells must hold exactly 16 bytes.
    TableReadResult<void> put_run(std::span<const uint8_t> bytes, uint64_t ncells) override {
        if (ncells > n_ - done_ || bytes.size() != ncells * sizeof(Stored))
            return std::unexpected(unsupported("a run of " + std::to_string(ncells) + " cells holds " +
                                               std::to_string(bytes.size()) + " bytes"));
        if (swap_) convert<true>(bytes.data(), ncells, out_ + done_);
        else convert<false>(bytes.data(), ncells, out_ + done_);
        done_ += ncells;
        return {};
    }
    // The single cell is converted once and then copied ncells times.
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
    // Each cell is copied into an unsigned integer of the stored width, so unaligned file bytes
    // are never dereferenced. It is byte-swapped there if needed, then bit-cast to Stored and
    // converted to Out. For example, a stored float becomes 4 bytes, then a float, then a double.
    // Single-byte cells are never swapped.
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
TaqlExpected<bool> convert_run(const ColumnReader& r, uint64_t first, size_t n, Out* out) {
    // Bytes are swapped whenever the reader reports a nonzero swap unit, that is, when the file's
    // byte order differs.
    ConvertSink<Stored, Out> sink(out, n, r.raw_swap_unit() != 0);
    ORVALA_TRY(r.raw(first, n, sink), TaqlError);
    // A reader can return success having delivered fewer cells than asked for. This check turns
    // that into an evaluation error instead of leaving the rest of `out` unwritten.
    if (sink.done() != n)
        return std::unexpected(TaqlError::eval("column " + r.desc().name + ": " + std::to_string(sink.done()) +
                                               " of " + std::to_string(n) + " cells delivered"));
    return true;
}

// Rows read with the pages kept between releases.
constexpr uint64_t kDropRows = 1 << 16;

}  // namespace

// Integer columns go into int64 lanes; integer and floating columns into
// double lanes (an integer as arithmetic with a Float converts it).
template <class Out>
TaqlExpected<bool> TableColumns::read_raw(size_t col, std::span<const uint64_t> rows, Out* out) const {
    // Returning false is not an error: it tells the caller to fall back to the batch path.
    if (!raw_[col] || !ascending_run(rows)) return false;
    const ColumnReader& r = *readers_[col];
    const uint64_t first = rows.front();
    const size_t n = rows.size();
    constexpr bool to_float = std::is_same_v<Out, double>;
    // done stays false for Float and Double columns read into an int64 lane, because the if
    // constexpr leaves it untouched. read_int on such a column therefore uses the batch.
    TaqlExpected<bool> done = false;
    switch (r.desc().data_type) {
        case DataType::Char:  // held as unsigned bytes, as a cell reads it
        case DataType::UChar: done = convert_run<uint8_t>(r, first, n, out); break;
        case DataType::Short: done = convert_run<int16_t>(r, first, n, out); break;
        case DataType::UShort: done = convert_run<uint16_t>(r, first, n, out); break;
        case DataType::Int: done = convert_run<int32_t>(r, first, n, out); break;
        case DataType::UInt: done = convert_run<uint32_t>(r, first, n, out); break;
        case DataType::Int64: done = convert_run<int64_t>(r, first, n, out); break;
        case DataType::Float:
            if constexpr (to_float) done = convert_run<float>(r, first, n, out);
            break;
        case DataType::Double:
            if constexpr (to_float) done = convert_run<double>(r, first, n, out);
            break;
        default: break;
    }
    // Only rows actually served by the raw path count towards releasing pages.
    if (done && *done) pages_read(n);
    return done;
}

void TableColumns::pages_read(uint64_t rows) const {
    // The count accumulates across calls. For example, four reads of 20000 rows reach 80000 ≥
    // 65536, the pages are dropped, and the count restarts at 0; the excess is not carried over.
    if ((since_drop_ += rows) < kDropRows) return;
    table_->drop_pages();
    since_drop_ = 0;
}

// The batch is created on first use and cleared on each call. The returned pointer stays valid
// only until the next batch() call for the same column.
TaqlExpected<const ColumnBatch*> TableColumns::batch(size_t col, std::span<const uint64_t> rows) const {
    if (!readers_[col]) return std::unexpected(TaqlError(readers_[col].error()));
    auto& b = batches_[col];
    if (!b) b = ColumnBatch::for_column(table_->desc().columns[col]);
    if (!b) return std::unexpected(TaqlError::eval("column " + column_name(col) + " has no typed form"));
    b->clear();
    ORVALA_TRY(read_batch(*readers_[col], rows, *b), TaqlError);
    return &*b;
}

TaqlExpected<void> TableColumns::read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const {
    ORVALA_TRY_ASSIGN(b, batch(col, rows), TaqlError);
    // Relies on the batch holding one element per requested row, in the given order.
    std::copy_n(b->bools.data(), rows.size(), out);
    return {};
}

TaqlExpected<void> TableColumns::read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const {
    ORVALA_TRY_ASSIGN(done, read_raw(col, rows, out), TaqlError);
    if (done) return {};
    ORVALA_TRY_ASSIGN(b, batch(col, rows), TaqlError);
    std::copy_n(b->ints.data(), rows.size(), out);
    return {};
}

TaqlExpected<void> TableColumns::read_float(size_t col, std::span<const uint64_t> rows, double* out) const {
    ORVALA_TRY_ASSIGN(done, read_raw(col, rows, out), TaqlError);
    if (done) return {};
    ORVALA_TRY_ASSIGN(b, batch(col, rows), TaqlError);
    // read_float serves Int columns too: each batch integer is converted, since the batch fills
    // ints rather than floats for them.
    if (types_[col] == ColType::Int) {
        for (size_t i = 0; i < rows.size(); ++i) out[i] = static_cast<double>(b->ints[i]);
    } else {
        std::copy_n(b->floats.data(), rows.size(), out);
    }
    return {};
}

TaqlExpected<void> TableColumns::read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const {
    ORVALA_TRY_ASSIGN(b, batch(col, rows), TaqlError);
    // string_offsets holds n + 1 entries, and cell i spans the bytes from offsets[i] to
    // offsets[i+1].
    for (size_t i = 0; i < rows.size(); ++i)
        out[i].assign(b->string_bytes, b->string_offsets[i], b->string_offsets[i + 1] - b->string_offsets[i]);
    return {};
}

// Reads each cell through the table itself, one call per row, without going through the column's
// reader or a batch.
TaqlExpected<void> TableColumns::read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        ORVALA_TRY_ASSIGN(c, table_->read_cell(col, rows[i]), TaqlError);
        out[i] = cell_value(c);
    }
    return {};
}

TaqlExpected<RecordValue> TableColumns::cell(size_t col, uint64_t row) const {
    // Rows are bounds-checked before either reader is used.
    if (row >= nrow()) return std::unexpected(row_past_end(column_name(col), row));
    // Through the column's reader, found once, rather than a new one per cell.
    if (readers_[col]) {
        ORVALA_TRY_ASSIGN(c, readers_[col]->cell(row), TaqlError);
        return c;
    }
    // This path is reached only when the column's reader failed to open.
    ORVALA_TRY_ASSIGN(c, table_->read_cell(col, row), TaqlError);
    return c;
}

MemoryColumns::MemoryColumns(std::vector<Column> columns, uint64_t nrow, TableRecord keywords)
    : columns_(std::move(columns)), nrow_(nrow), keywords_(std::move(keywords)) {
    // Columns longer than nrow are accepted, but rows at or beyond nrow cannot be reached through
    // cell().
    for (const auto& c : columns_)
        if (c.cells.size() < nrow_) throw InternalError("memory column shorter than its table");
}

// With duplicate names, the first column wins.
std::optional<size_t> MemoryColumns::find(std::string_view name) const {
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].name == name) return c;
    return std::nullopt;
}

TaqlExpected<void> MemoryColumns::read_bool(size_t col, std::span<const uint64_t> rows, uint8_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TqValue v = cell_value(columns_[col].cells[rows[i]]);
        // A cell that is not a Bool reads as 0.
        out[i] = v.get<bool>() && *v.get<bool>();
    }
    return {};
}

TaqlExpected<void> MemoryColumns::read_int(size_t col, std::span<const uint64_t> rows, int64_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        const TqValue v = cell_value(columns_[col].cells[rows[i]]);
        // A non-Int cell, including a Float one, reads as 0 rather than being truncated.
        out[i] = v.get<int64_t>() ? *v.get<int64_t>() : 0;
    }
    return {};
}

TaqlExpected<void> MemoryColumns::read_float(size_t col, std::span<const uint64_t> rows, double* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        // Unlike read_int, Int cells are converted here; any other cell type reads as 0.0.
        out[i] = as_double(cell_value(columns_[col].cells[rows[i]]));
    }
    return {};
}

TaqlExpected<void> MemoryColumns::read_str(size_t col, std::span<const uint64_t> rows, std::string* out) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        // A non-string cell reads as an empty string.
        const auto* s = std::get_if<std::string>(&columns_[col].cells[rows[i]]);
        out[i] = s ? *s : std::string();
    }
    return {};
}

TaqlExpected<void> MemoryColumns::read_values(size_t col, std::span<const uint64_t> rows, TqValue* out) const {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = cell_value(columns_[col].cells[rows[i]]);
    return {};
}

TaqlExpected<RecordValue> MemoryColumns::cell(size_t col, uint64_t row) const {
    // Rows at or beyond nrow_ fail even when the column stores more cells.
    if (row >= nrow_) return eval_fail("column " + columns_[col].name + " has no row " + std::to_string(row));
    return columns_[col].cells[row];
}

}  // namespace orvala::taql
