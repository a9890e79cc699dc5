/*
 * Chooses a column description for each query-result column so that storing keeps every cell.
 * result_columns first rejects repeated names, then column_desc scans each column's cells. It
 * feeds their element types into a TypeJoin, picks a record, scalar or array kind, and rewrites
 * the cells in place to the joined type through widen_cells. Table-reference cells are replaced
 * during that scan, so the caller's table is already changed when a later column fails. The
 * ResultStore mode only decides an empty column's type and whether array columns get a fixed
 * shape.
 */
#include "taql/exec/result_desc.h"

#include <algorithm>
#include <complex>
#include <set>
#include <type_traits>

#include "base/result.h"

namespace orvala::taql {
namespace {

// Integers up to this magnitude are exact as doubles.
constexpr uint64_t kExactInDouble = uint64_t{1} << 53;

// Bool is not an integer here, so a Bool beside an Int finds no join.
bool is_integer(DataType t) {
    return t == DataType::UChar || t == DataType::Short || t == DataType::UShort || t == DataType::Int ||
           t == DataType::UInt || t == DataType::Int64;
}
bool is_real(DataType t) { return t == DataType::Float || t == DataType::Double; }
bool is_complex(DataType t) { return t == DataType::Complex || t == DataType::DComplex; }

// Used only to build join error texts; every DataType outside the listed ones reads as "array".
const char* type_word(DataType t) {
    switch (t) {
        case DataType::Bool: return "Bool";
        case DataType::UChar: return "UChar";
        case DataType::Short: return "Short";
        case DataType::UShort: return "UShort";
        case DataType::Int: return "Int";
        case DataType::UInt: return "UInt";
        case DataType::Int64: return "Int64";
        case DataType::Float: return "Float";
        case DataType::Double: return "Double";
        case DataType::Complex: return "Complex";
        case DataType::DComplex: return "DComplex";
        case DataType::String: return "String";
        case DataType::Record: return "Record";
        default: return "array";
    }
}

// The element types met in one column, joined into the one type that holds
// every value.
class TypeJoin {
public:
    // The set collapses repeats, so a column of a thousand Int cells still holds one type.
    void add(DataType t) { types_.insert(t); }
    // Set when some Int64 value lies beyond ±2^53; the join then refuses Double and DComplex.
    void big_integer() { big_ = true; }

    // The joined type, or the two types that have none, as text.
    std::expected<DataType, std::string> joined() const {
        // Needs a non-empty set. column_desc calls this only with at least one cell and no record
        // cells, and every other cell adds a type. first is the lowest DataType in the set's
        // order.
        const DataType first = *types_.begin();
        // A single type needs no conversion even with big_ set, so an Int64-only column with huge
        // values stays Int64.
        if (types_.size() == 1) return first;
        // Each test widens the last: ints implies reals, and reals implies complexes.
        const bool ints = std::ranges::all_of(types_, is_integer);
        const bool reals = std::ranges::all_of(types_, [](DataType t) { return is_integer(t) || is_real(t); });
        const bool complexes =
            std::ranges::all_of(types_, [](DataType t) { return is_integer(t) || is_real(t) || is_complex(t); });
        // Integers only: Int64 holds each of them, e.g. {Short, UInt} gives Int64.
        if (ints) return DataType::Int64;
        // e.g. {Int, Float} gives Double and {Int64, Complex} gives DComplex, provided no integer
        // beyond 2^53 was seen.
        if ((reals || complexes) && !big_) return reals ? DataType::Double : DataType::DComplex;
        // A numeric mix with a big integer has no exact type; the text names Double or DComplex as
        // the join it would have needed.
        if (reals || complexes) return std::unexpected(std::string("Int64 beyond 2^53 and ") + (reals ? "Double" : "DComplex"));
        // Name one type that does not fit beside the first.
        for (DataType t : types_)
            if (t != first && !(is_integer(t) && is_integer(first)))
                return std::unexpected(std::string(type_word(first)) + " and " + type_word(t));
        return std::unexpected(std::string(type_word(first)) + " and " + type_word(*types_.rbegin()));
    }

private:
    // Ordered set: duplicates collapse and begin() is the lowest DataType.
    std::set<DataType> types_;
    bool big_ = false;
};

// Strictly beyond: 2^53 = 9007199254740992 itself passes, while 9007199254740993 marks the join.
bool beyond_double(int64_t v) { return v > static_cast<int64_t>(kExactInDouble) || v < -static_cast<int64_t>(kExactInDouble); }

// Builds an error such as "cannot store column x: its cells have no common type (array and
// scalar)".
std::unexpected<TaqlError> no_common_type(const std::string& column, const std::string& types) {
    return eval_fail("cannot store column " + column + ": its cells have no common type (" + types + ")");
}

// A number or an array of numbers as the (wider) type `to`: the writers
// store each cell in its column's type and would zero one of another type.
template <class To>
To widen(const auto& v) {
    if constexpr (requires { v.imag(); }) {
        // Only a complex type holds a complex number (the join says so).
        if constexpr (std::is_same_v<To, std::complex<double>>) return To(v.real(), v.imag());
        else return To{};
    } else {
        // Integer and real sources convert by static_cast, e.g. Int 3 becomes 3.0 for Double, and
        // Float 2.5 becomes (2.5, 0) for DComplex.
        return static_cast<To>(v);
    }
}

// Rewrites one cell in place as To. An array's element vector is rebuilt in To with its shape left
// as it was, a scalar is replaced, and cells already of type To are left alone.
template <class To>
void widen_cell(RecordValue& cell) {
    if (auto* a = std::get_if<ArrayValue>(&cell)) {
        // Already of the target element type: return early and avoid a copy.
        if (std::holds_alternative<std::vector<To>>(a->data)) return;
        std::vector<To> out;
        std::visit(
            [&](const auto& elems) {
                using E = typename std::decay_t<decltype(elems)>::value_type;
                // Non-numeric element vectors leave out empty. The join never pairs them with a
                // widened type, so this branch is not reached for them.
                if constexpr (std::is_arithmetic_v<E> || requires(E e) { e.imag(); }) {
                    out.reserve(elems.size());
                    for (const auto& e : elems) out.push_back(widen<To>(e));
                }
            },
            static_cast<const ArrayDataVariant&>(a->data));
        a->data = ArrayData(std::move(out));
        return;
    }
    if (std::holds_alternative<To>(cell)) return;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Bool cells are never turned into numbers; strings and other non-numeric cells are
            // left as they are.
            if constexpr ((std::is_arithmetic_v<V> && !std::is_same_v<V, bool>) || requires(V x) { x.imag(); })
                cell = RecordValue(widen<To>(v));
        },
        static_cast<const RecordValueVariant&>(cell));
}

// Every cell of a column joined to `type` as a value of that type.
void widen_cells(std::vector<RecordValue>& cells, DataType type) {
    for (auto& cell : cells) {
        // A single-type Int64, Double or DComplex column also reaches these cases, but widen_cell
        // finds each cell already of that type.
        switch (type) {
            case DataType::Int64: widen_cell<int64_t>(cell); break;
            case DataType::Double: widen_cell<double>(cell); break;
            case DataType::DComplex: widen_cell<std::complex<double>>(cell); break;
            default: break;  // one type throughout: nothing to convert
        }
    }
}

ColumnDesc base_desc(const std::string& name) {
    ColumnDesc d;
    d.name = name;
    d.data_manager_type = "StandardStMan";
    d.data_manager_group = "StandardStMan";
    d.option = 0;
    d.maxlen = 0;
    return d;
}

// Scalars carry ndim -1 and a default of zero in the column's type.
ColumnDesc scalar_desc(const std::string& name, DataType type) {
    ColumnDesc d = base_desc(name);
    d.kind = ColumnKind::Scalar;
    d.data_type = type;
    d.ndim = -1;
    d.default_value = zero_value(type);
    return d;
}

// Describes one column and converts its cells in place to match. `cells` can already be modified
// when an error is returned.
TaqlExpected<ColumnDesc> column_desc(const std::string& name, std::vector<RecordValue>& cells, ResultStore store) {
    // An empty column has nothing to type: Int64 for SELECT INTO, Int for scratch tables.
    if (cells.empty()) return scalar_desc(name, store == ResultStore::Into ? DataType::Int64 : DataType::Int);
    size_t arrays = 0, records = 0;
    TypeJoin join;
    for (auto& cell : cells) {
        // A table reference is replaced by its reference value before typing, so it joins like
        // that value, and the column keeps the replacement.
        if (const auto* ref = std::get_if<TableRef>(&cell)) cell = RecordValue(ref->reference);
        switch (cell.kind()) {
            case RecordValue::Kind::Array: {
                const auto& a = std::get<ArrayValue>(cell);
                join.add(a.data.element_type());
                // Only an Int64 element vector can hold a value beyond 2^53; one such element
                // marks the whole join.
                if (const auto* v = std::get_if<std::vector<int64_t>>(&a.data))
                    if (std::ranges::any_of(*v, beyond_double)) join.big_integer();
                ++arrays;
                break;
            }
            case RecordValue::Kind::Record: ++records; break;
            default:
                join.add(cell.data_type());
                if (const auto* i = std::get_if<int64_t>(&cell); i && beyond_double(*i)) join.big_integer();
        }
    }
    // All cells are records: a record column with no element type or shape to choose.
    if (records == cells.size()) {
        ColumnDesc d = base_desc(name);
        d.kind = ColumnKind::Record;
        d.data_type = DataType::Record;
        return d;
    }
    // Records beside anything else fail; the text says "array" when any array cell was seen, e.g.
    // "Record and scalar".
    if (records) return no_common_type(name, "Record and " + std::string(arrays ? "array" : "scalar"));
    // Arrays must be all or none, e.g. three arrays among four cells fail.
    if (arrays && arrays != cells.size()) return no_common_type(name, "array and scalar");
    auto type = join.joined();
    if (!type) return no_common_type(name, type.error());
    // Widening runs only after every check has passed.
    widen_cells(cells, *type);
    if (!arrays) return scalar_desc(name, *type);

    ColumnDesc d = base_desc(name);
    d.kind = ColumnKind::Array;
    d.data_type = *type;
    // Cell shapes are in C order; a description's in storage order.
    const auto& first = std::get<ArrayValue>(cells.front()).shape;
    // Both flags are checked over every cell, the first included; same_shape implies same_ndim.
    bool same_shape = true, same_ndim = true;
    for (const auto& cell : cells) {
        const auto& s = std::get<ArrayValue>(cell).shape;
        same_shape = same_shape && s == first;
        same_ndim = same_ndim && s.size() == first.size();
    }
    // e.g. shapes [2,3] and [4,5] give ndim 2 with no fixed shape; [2] and [2,3] give ndim -1.
    d.ndim = same_ndim ? static_cast<int32_t>(first.size()) : -1;
    // Only scratch tables fix a shape, and only when every cell has the same non-empty shape with
    // no zero-length axis.
    const bool fixed = store == ResultStore::Scratch && same_shape && !first.empty() &&
                       std::ranges::none_of(first, [](uint32_t e) { return e == 0; });
    // Reversed into storage order: a cell shape [2, 3] becomes [3, 2].
    if (fixed) d.shape = std::vector<int64_t>(first.rbegin(), first.rend());
    return d;
}

}  // namespace

// A repeated name fails before any cell is touched. Columns are then described in order, and the
// first failing column stops the loop, leaving earlier columns' cells converted.
TaqlExpected<std::vector<ColumnDesc>> result_columns(TaqlTable& table, ResultStore store) {
    std::set<std::string> names;
    for (const auto& name : table.colnames)
        if (!names.insert(name).second) return eval_fail("column " + clipped(name) + " already exists");
    std::vector<ColumnDesc> out;
    for (size_t c = 0; c < table.colnames.size(); ++c) {
        ORVALA_TRY_ASSIGN(d, column_desc(table.colnames[c], table.columns[c], store), TaqlError);
        out.push_back(std::move(d));
    }
    return out;
}

TaqlExpected<std::vector<ColumnDesc>> desc_of_result(TaqlTable& table) { return result_columns(table, ResultStore::Into); }

}  // namespace orvala::taql
