/*
 * Builds FixedCells blocks in three forms through the shared shaped helper, which records kind,
 * row count and elements per cell: owned and uninitialised, all-zero with no storage, and borrowed
 * from a caller's pointer. The free functions move element values into block bytes. write_raw and
 * write_raw_scalar lay typed vectors and scalars down in native order, and copy_block_le turns
 * block bytes into little-endian file order. raw_bytes_of and borrowable_elements let a large
 * cell's own vector storage stand in for a copy, above a threshold held in one process-wide
 * variable.
 */
#include "storage/fixed_cells.h"

#include <bit>
#include <cstring>

#include "format/byteorder.h"
#include "base/huge_pages.h"
#include "base/internal_error.h"

namespace orvala {

namespace {

// An empty shape (a scalar column) gives 1, and any zero extent gives 0; a product past 64 bits
// throws.
uint64_t elements_of(const std::vector<uint32_t>& shape) {
    uint64_t n = 1;
    for (uint32_t e : shape)
        if (__builtin_mul_overflow(n, uint64_t{e}, &n)) throw InternalError("FixedCells: cell shape overflows");
    return n;
}

}  // namespace

FixedCells FixedCells::shaped(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape) {
    FixedCells f;
    f.kind_ = kind;
    f.rows_ = rows;
    // Computed before cell_shape is moved into the block.
    f.cell_elements_ = elements_of(cell_shape);
    f.cell_shape_ = std::move(cell_shape);
    return f;
}

FixedCells FixedCells::owned(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape) {
    FixedCells f = shaped(kind, rows, std::move(cell_shape));
    uint64_t bytes;
    // A String kind has no byte width and is refused here, as is a byte count past 64 bits.
    if (f.element_bytes() == 0 || __builtin_mul_overflow(rows, f.cell_bytes(), &bytes))
        throw InternalError("FixedCells: block size overflows");
    // Uninitialised on purpose: every byte is written once by the filler,
    // and pages that a zeroing allocation touched twice cost as much as the copy.
    f.owned_.reset(new uint8_t[std::max<uint64_t>(bytes, 1)]);
    // The allocation is at least one byte, so data() is non-null even with zero rows; only the
    // real byte count is advised.
    advise_huge_pages(f.owned_.get(), bytes);
    f.data_ = f.owned_.get();
    return f;
}

FixedCells FixedCells::zeros(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape) {
    FixedCells f = shaped(kind, rows, std::move(cell_shape));
    // No allocation: data_ stays null, and writers check all_zero() instead of reading bytes.
    f.zero_ = true;
    return f;
}

FixedCells FixedCells::borrowed(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape,
                                const uint8_t* data) {
    FixedCells f = shaped(kind, rows, std::move(cell_shape));
    // owned_ stays empty, so mutable_data() is null for this block.
    f.data_ = data;
    return f;
}

size_t FixedCells::element_bytes() const { return raw_element_size(kind_); }

// Complex is 8 bytes (two floats) and DComplex is 16 (two doubles). String gives 0, which owned()
// refuses. The final return is reached only by a value outside the listed enumerators.
size_t raw_element_size(ArrayData::Kind kind) {
    switch (kind) {
        case ArrayData::Kind::Bool:
        case ArrayData::Kind::UChar: return 1;
        case ArrayData::Kind::Short:
        case ArrayData::Kind::UShort: return 2;
        case ArrayData::Kind::Int:
        case ArrayData::Kind::UInt:
        case ArrayData::Kind::Float: return 4;
        case ArrayData::Kind::Int64:
        case ArrayData::Kind::Double:
        case ArrayData::Kind::Complex: return 8;
        case ArrayData::Kind::DComplex: return 16;
        case ArrayData::Kind::String: return 0;
    }
    return 0;
}

// Derives the kind by building an empty typed array for the element type, so it follows the
// mapping of ArrayData::empty_of. Types it cannot build, and String, give none.
std::optional<ArrayData::Kind> raw_kind(DataType type) {
    auto empty = ArrayData::empty_of(element_type(type));
    if (!empty || empty->kind() == ArrayData::Kind::String) return std::nullopt;
    return empty->kind();
}

// Any kind not listed falls to the default and gives none.
std::optional<ArrayData::Kind> scalar_kind(const RecordValue& v) {
    switch (v.kind()) {
        case RecordValue::Kind::Bool: return ArrayData::Kind::Bool;
        case RecordValue::Kind::UChar: return ArrayData::Kind::UChar;
        case RecordValue::Kind::Short: return ArrayData::Kind::Short;
        case RecordValue::Kind::UShort: return ArrayData::Kind::UShort;
        case RecordValue::Kind::Int: return ArrayData::Kind::Int;
        case RecordValue::Kind::UInt: return ArrayData::Kind::UInt;
        case RecordValue::Kind::Int64: return ArrayData::Kind::Int64;
        case RecordValue::Kind::Float: return ArrayData::Kind::Float;
        case RecordValue::Kind::Double: return ArrayData::Kind::Double;
        case RecordValue::Kind::Complex: return ArrayData::Kind::Complex;
        case RecordValue::Kind::DComplex: return ArrayData::Kind::DComplex;
        default: return std::nullopt;
    }
}

// Bool vectors are expanded one element at a time to a byte each; other non-string vectors are
// copied with one memcpy of n elements from start; String vectors write nothing. start + n must
// lie within data.
void write_raw(const ArrayData& data, uint64_t start, uint64_t n, uint8_t* dst) {
    std::visit(
        [&](const auto& v) {
            using E = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<E, bool>) {
                for (uint64_t i = 0; i < n; ++i) dst[i] = v[start + i] ? 1 : 0;
            } else if constexpr (!std::is_same_v<E, std::string>) {
                if (n) std::memcpy(dst, v.data() + start, n * sizeof(E));
            }
        },
        static_cast<const ArrayDataVariant&>(data));
}

// A bool becomes one byte, 0 or 1. Arithmetic and complex values are copied at their native size
// and byte order. Any other alternative writes nothing.
void write_raw_scalar(const RecordValue& v, uint8_t* dst) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                dst[0] = x ? 1 : 0;
            } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::complex<float>> ||
                                 std::is_same_v<T, std::complex<double>>) {
                std::memcpy(dst, &x, sizeof x);
            }
        },
        static_cast<const RecordValueVariant&>(v));
}

// The branch is chosen at compile time. On a big-endian machine the swap unit is one part of a
// complex number, so a Complex element is swapped as two 4-byte halves and a DComplex element as
// two 8-byte halves.
void copy_block_le(uint8_t* dst, const uint8_t* src, size_t n, ArrayData::Kind kind) {
    if (n == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, src, n);
    } else {
        // Each part of a complex number is swapped on its own.
        size_t unit = raw_element_size(kind);
        if (kind == ArrayData::Kind::Complex || kind == ArrayData::Kind::DComplex) unit /= 2;
        copy_swapped(dst, src, n, unit);
    }
}

// Bool and String give null because their vectors do not hold block bytes; every other kind points
// at the vector's contiguous storage.
const uint8_t* raw_bytes_of(const ArrayData& data) {
    return std::visit(
        [](const auto& v) -> const uint8_t* {
            using E = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<E, bool> || std::is_same_v<E, std::string>) {
                return nullptr;
            } else {
                return reinterpret_cast<const uint8_t*>(v.data());
            }
        },
        static_cast<const ArrayDataVariant&>(data));
}

namespace {
// One process-wide value: a change through set_borrow_min_bytes affects every later
// borrowable_elements call.
uint64_t g_borrow_min = uint64_t{64} << 10;
}  // namespace

uint64_t borrow_min_bytes() { return g_borrow_min; }
void set_borrow_min_bytes(uint64_t n) { g_borrow_min = n; }

// Refuses a cell whose array kind differs from the column's element kind, so a cell that needs
// conversion is copied. For example, a Double cell of 10000 elements is 80000 bytes, at least
// 65536, and is borrowed. An empty cell is never borrowed, even with the threshold at 0.
std::optional<std::span<const uint8_t>> borrowable_elements(const ArrayData& data, DataType element) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    const auto kind = raw_kind(element);
    if (!kind || *kind != data.kind() || *kind == ArrayData::Kind::Bool) return std::nullopt;
    const uint8_t* bytes = raw_bytes_of(data);
    const uint64_t n = uint64_t{data.size()} * raw_element_size(*kind);
    if (!bytes || n == 0 || n < g_borrow_min) return std::nullopt;
    return std::span<const uint8_t>(bytes, static_cast<size_t>(n));
}

}  // namespace orvala
