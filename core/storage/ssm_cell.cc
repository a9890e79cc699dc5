/*
 * Converts between the stored bytes of bucket storage manager cells and RecordValues, and computes
 * the size of those cells. Scalar writes go through the to_* converters and store_fixed. They
 * choose a target width from the column's DataType and coerce whatever value kind arrives, falling
 * back to zero. Array data is appended in one of three ways: as a single block copy when the
 * element kinds match, bit-packed for Bool, or element by element through store_fixed. String
 * arrays have two length-prefixed content forms; each encoder preallocates from its size function,
 * so the two must agree byte for byte. The decoders check every length against the bytes left
 * before reading it.
 */
#include "storage/ssm_cell.h"

#include <bit>
#include <complex>
#include <cstring>

#include "format/byteorder.h"
#include "base/internal_error.h"

namespace orvala {
namespace {

// append_same compares the requested byte order with this; when they agree, the host's bytes are
// already the stored bytes.
constexpr bool kHostLittle = std::endian::native == std::endian::little;

// ---- value conversions of the scalar writer ----

using K = RecordValue::Kind;

// Each converter accepts a fixed set of value kinds and returns 0 for any other. Narrowing casts
// keep the low bits, so an Int of 300 into a byte gives 44.
uint8_t to_u8(const RecordValue& v) {
    switch (v.kind()) {
        case K::Bool: return std::get<bool>(v) ? 1 : 0;
        case K::UChar: return std::get<uint8_t>(v);
        case K::Short: return static_cast<uint8_t>(std::get<int16_t>(v));
        case K::Int: return static_cast<uint8_t>(std::get<int32_t>(v));
        default: return 0;
    }
}

uint16_t to_u16_short(const RecordValue& v) {
    switch (v.kind()) {
        case K::Short: return static_cast<uint16_t>(std::get<int16_t>(v));
        case K::UShort: return std::get<uint16_t>(v);
        case K::Int: return static_cast<uint16_t>(std::get<int32_t>(v));
        default: return 0;
    }
}

// Extends to_u16_short with UInt, so a UInt of 70000 into a UShort cell keeps its low 16 bits,
// 4464.
uint16_t to_u16_ushort(const RecordValue& v) {
    if (v.kind() == K::UInt) return static_cast<uint16_t>(std::get<uint32_t>(v));
    return to_u16_short(v);
}

int32_t to_i32(const RecordValue& v) {
    switch (v.kind()) {
        case K::Bool: return std::get<bool>(v) ? 1 : 0;
        case K::UChar: return std::get<uint8_t>(v);
        case K::Short: return std::get<int16_t>(v);
        case K::UShort: return std::get<uint16_t>(v);
        case K::Int: return std::get<int32_t>(v);
        default: return 0;
    }
}

uint32_t to_u32(const RecordValue& v) {
    switch (v.kind()) {
        // An Int is reinterpreted rather than range-checked, so -1 stores as 0xFFFFFFFF.
        case K::Int: return static_cast<uint32_t>(std::get<int32_t>(v));
        case K::UInt: return std::get<uint32_t>(v);
        default: return 0;
    }
}

int64_t to_i64(const RecordValue& v) {
    switch (v.kind()) {
        case K::Int: return std::get<int32_t>(v);
        case K::Int64: return std::get<int64_t>(v);
        default: return 0;
    }
}

float to_f32(const RecordValue& v) {
    switch (v.kind()) {
        case K::Float: return std::get<float>(v);
        case K::Double: return static_cast<float>(std::get<double>(v));
        default: return 0;
    }
}

double to_f64(const RecordValue& v) {
    switch (v.kind()) {
        case K::Float: return std::get<float>(v);
        case K::Double: return std::get<double>(v);
        default: return 0;
    }
}

std::complex<float> to_c64(const RecordValue& v) {
    switch (v.kind()) {
        case K::Complex: return std::get<std::complex<float>>(v);
        case K::DComplex: {
            auto c = std::get<std::complex<double>>(v);
            // Each part is narrowed to float separately.
            return {static_cast<float>(c.real()), static_cast<float>(c.imag())};
        }
        default: return {};
    }
}

std::complex<double> to_c128(const RecordValue& v) {
    switch (v.kind()) {
        case K::Complex: {
            auto c = std::get<std::complex<float>>(v);
            return {c.real(), c.imag()};
        }
        case K::DComplex: return std::get<std::complex<double>>(v);
        default: return {};
    }
}

// The text of a String (or a Table reference); empty for anything else.
std::string_view text_of(const RecordValue& v) {
    // A TableRef contributes its reference text, so a table reference can be written into a String
    // cell.
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* t = std::get_if<TableRef>(&v)) return t->reference;
    return {};
}

bool bool_cell(const RecordValue& v) {
    // Only bool and uint8_t values count here; an Int of 1 reads as false.
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* u = std::get_if<uint8_t>(&v)) return *u != 0;
    return false;
}

// ---- fixed-width element stores ----

void put_f32(uint8_t* p, float v, bool le) { store_u32(p, std::bit_cast<uint32_t>(v), le); }
// Floats reach the integer stores as their exact bit patterns, so signed zeros and NaN payloads
// keep their bits.
void put_f64(uint8_t* p, double v, bool le) { store_u64(p, std::bit_cast<uint64_t>(v), le); }

// Scalar cell bytes of a fixed-width (non-string) type; `p` holds them.
void store_fixed(uint8_t* p, DataType type, const RecordValue& v, bool le) {
    // The caller must supply the full width this switch writes: 1, 2, 4, 8 or 16 bytes. Complex
    // parts go real first at p, then imaginary at p plus the part width.
    switch (type) {
        case DataType::Bool: p[0] = bool_cell(v) ? 1 : 0; break;
        case DataType::Char:
        case DataType::UChar: p[0] = to_u8(v); break;
        case DataType::Short: store_u16(p, to_u16_short(v), le); break;
        case DataType::UShort: store_u16(p, to_u16_ushort(v), le); break;
        case DataType::Int: store_u32(p, static_cast<uint32_t>(to_i32(v)), le); break;
        case DataType::UInt: store_u32(p, to_u32(v), le); break;
        case DataType::Int64: store_u64(p, static_cast<uint64_t>(to_i64(v)), le); break;
        case DataType::Float: put_f32(p, to_f32(v), le); break;
        case DataType::Double: put_f64(p, to_f64(v), le); break;
        case DataType::Complex: {
            auto c = to_c64(v);
            put_f32(p, c.real(), le);
            put_f32(p + 4, c.imag(), le);
            break;
        }
        case DataType::DComplex: {
            auto c = to_c128(v);
            put_f64(p, c.real(), le);
            put_f64(p + 8, c.imag(), le);
            break;
        }
        default: throw InternalError("store_fixed: no fixed-width cell for this type");
    }
}

// Whether `data` holds exactly the element type `element` (Char as UChar).
bool same_kind(DataType element, ArrayData::Kind kind) {
    using AK = ArrayData::Kind;
    // Char maps to the UChar array kind, so char arrays also take the one-piece copy. Types
    // without a case answer false and are converted element by element.
    switch (element) {
        case DataType::Bool: return kind == AK::Bool;
        case DataType::Char:
        case DataType::UChar: return kind == AK::UChar;
        case DataType::Short: return kind == AK::Short;
        case DataType::UShort: return kind == AK::UShort;
        case DataType::Int: return kind == AK::Int;
        case DataType::UInt: return kind == AK::UInt;
        case DataType::Int64: return kind == AK::Int64;
        case DataType::Float: return kind == AK::Float;
        case DataType::Double: return kind == AK::Double;
        case DataType::Complex: return kind == AK::Complex;
        case DataType::DComplex: return kind == AK::DComplex;
        default: return false;
    }
}

// Elements whose in-memory form is the stored form when the byte orders
// agree: copied in one piece.
template <class T>
void append_same(std::vector<uint8_t>& out, const std::vector<T>& v, bool le) {
    // Grows out first and takes the pointer after the resize, since resize may move the buffer.
    size_t at = out.size();
    out.resize(at + v.size() * sizeof(T));
    uint8_t* p = out.data() + at;
    // With matching orders, for example, Int data is copied as v.size()*4 bytes at once. Otherwise
    // each element goes through the byte-order stores.
    if (le == kHostLittle) {
        if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
        return;
    }
    for (const T& e : v) {
        if constexpr (sizeof(T) == 1) {
            *p++ = static_cast<uint8_t>(e);
        } else if constexpr (std::is_same_v<T, std::complex<float>>) {
            // Complex parts are swapped as two separate floats, real then imaginary, not as one
            // 8-byte word.
            put_f32(p, e.real(), le);
            put_f32(p + 4, e.imag(), le);
            p += 8;
        } else if constexpr (std::is_same_v<T, std::complex<double>>) {
            put_f64(p, e.real(), le);
            put_f64(p + 8, e.imag(), le);
            p += 16;
        } else if constexpr (std::is_floating_point_v<T>) {
            if constexpr (sizeof(T) == 4) put_f32(p, e, le);
            else put_f64(p, e, le);
            p += sizeof(T);
        } else {
            // Signed integers go through their unsigned form so that the byte swap works on the
            // bit pattern.
            store_le_or_be(p, static_cast<std::make_unsigned_t<T>>(e), le);
            p += sizeof(T);
        }
    }
}

// Packs n bits LSB first, with bit i in byte i/8 at position i%8; n = 10 adds 2 bytes, and bit 9
// is mask 0x02 of the second. The zero fill keeps the unused high bits clear, which the OR loop
// relies on.
void append_bits(std::vector<uint8_t>& out, uint64_t n, auto&& bit_of) {
    size_t at = out.size();
    out.resize(at + (n + 7) / 8, 0);
    uint8_t* p = out.data() + at;
    for (uint64_t i = 0; i < n; ++i)
        if (bit_of(i)) p[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

}  // namespace

CellColumn cell_column(const ColumnDesc& desc) {
    // Any column kind other than Array or Record is treated as a scalar.
    CellKind kind = desc.kind == ColumnKind::Array    ? CellKind::Array
                    : desc.kind == ColumnKind::Record ? CellKind::Record
                                                      : CellKind::Scalar;
    // The result views desc.name, so desc must outlive it.
    return CellColumn{desc.name, desc.data_type, kind, desc.maxlen};
}

std::optional<DirectCells> direct_cells(const ColumnDesc& desc) {
    // Without option bit 1, or without a fixed shape, the array cells hold references instead.
    if (desc.kind != ColumnKind::Array || !(desc.option & 1) || !desc.has_fixed_shape()) return std::nullopt;
    const DataType element = element_type(desc.data_type);
    // Bool packs below a byte and String varies in width, so neither can sit directly in a bucket.
    if (element == DataType::Bool || element == DataType::String || !element_bytes(element)) return std::nullopt;
    DirectCells d;
    d.element_bytes = element_bytes(element);
    // Starts at 1 so that the product over the extents gives the element count; a shape with no
    // axes gives one element.
    d.elements = 1;
    d.shape.reserve(desc.shape->size());
    // The description keeps the shape in storage order, first axis first.
    for (auto it = desc.shape->rbegin(); it != desc.shape->rend(); ++it) {
        // A negative extent, one above 32 bits, or a 64-bit product overflow rejects the column.
        // Iterating in reverse yields C order: stored {4, 3} gives shape {3, 4} and 12 elements.
        if (*it < 0 || *it > int64_t{UINT32_MAX} || __builtin_mul_overflow(d.elements, static_cast<uint64_t>(*it), &d.elements))
            return std::nullopt;
        d.shape.push_back(static_cast<uint32_t>(*it));
    }
    // Keeps cell_bytes() within 32 bits; with 8-byte elements a cell holds at most 536870911 of
    // them.
    if (d.elements > UINT32_MAX / d.element_bytes) return std::nullopt;
    return d;
}

SsmResult<uint32_t> cell_bits(const CellColumn& column) {
    switch (column.kind) {
        // Record cells and string array cells hold the 12-byte bucket reference (96 bits); other
        // arrays hold an 8-byte array-file position (64 bits).
        case CellKind::Record: return 96;
        case CellKind::Array: return element_type(column.data_type) == DataType::String ? 96 : 64;
        case CellKind::Scalar: break;
    }
    if (column.data_type == DataType::Bool) return 1;
    if (column.data_type == DataType::String) {
        // A maxlen of 20 gives 160 bits; a maxlen of 0 or below means the 12-byte inline form, 96
        // bits.
        uint64_t bytes = column.maxlen > 0 ? static_cast<uint64_t>(column.maxlen) : 12;
        // A maxlen above 536870911 bytes would not fit a 32-bit bit count.
        if (bytes * 8 > UINT32_MAX) return std::unexpected(SsmError{SsmError::NotScalar{std::string(column.name), column.data_type}});
        return static_cast<uint32_t>(bytes * 8);
    }
    // A zero width means the type has no scalar cell, so it falls through to NotScalar.
    if (uint32_t s = element_bytes(column.data_type)) return s * 8;
    return std::unexpected(SsmError{SsmError::NotScalar{std::string(column.name), column.data_type}});
}


uint64_t element_bytes(DataType element, uint64_t n) {
    // Bool rounds up to whole bytes: 10 elements take 2 bytes, 8 take 1.
    if (element == DataType::Bool) return n / 8 + (n % 8 != 0);
    return n * element_bytes(element);
}

StringRef parse_string_ref(std::span<const uint8_t> cell, bool big_endian) {
    if (cell.size() < 12) throw InternalError("parse_string_ref: cell shorter than 12 bytes");
    bool le = !big_endian;
    // Three i32 fields in the file's byte order: bucket, offset, length.
    return StringRef{load_i32(cell.data(), le), load_i32(cell.data() + 4, le), load_i32(cell.data() + 8, le)};
}


SsmResult<RecordValue> decode_scalar(std::span<const uint8_t> cell, const CellColumn& column, bool big_endian,
                                     unsigned bit) {
    // The error carries the column name and the type the column holds. For arrays this is the
    // matching array type when array_type_of knows one.
    auto not_scalar = [&](DataType t) {
        return std::unexpected(SsmError{SsmError::NotScalar{std::string(column.name), t}});
    };
    if (column.kind == CellKind::Record) return not_scalar(DataType::Record);
    if (column.kind == CellKind::Array)
        return not_scalar(array_type_of(element_type(column.data_type)).value_or(column.data_type));
    bool le = !big_endian;
    DataType type = column.data_type;
    if (type == DataType::String) {
        // A fixed-length string ends at its first zero byte or at maxlen; with maxlen 8 and "ab"
        // followed by zeros, the value is "ab".
        if (column.maxlen > 0) {
            size_t n = static_cast<size_t>(column.maxlen);
            if (cell.size() < n) throw InternalError("decode_scalar: short fixed-length string cell");
            auto text = cell.first(n);
            if (const void* z = std::memchr(text.data(), 0, n))
                text = text.first(static_cast<size_t>(static_cast<const uint8_t*>(z) - text.data()));
            return RecordValue(decode_text(text));
        }
        if (cell.size() < 12) throw InternalError("decode_scalar: short string cell");
        // The length word at byte 8 decides among three cases by its sign and size.
        int32_t len = load_i32(cell.data() + 8, le);
        // A negative length cannot be inline text, so the whole cell is reported as a reference.
        if (len < 0) {
            StringRef ref = parse_string_ref(cell, big_endian);
            return std::unexpected(SsmError{SsmError::BadStringRef{ref.bucket, ref.offset, ref.length}});
        }
        // Above 8 bytes, the first word is the string bucket that holds the text.
        if (len > 8) return std::unexpected(SsmError{SsmError::StringInBuckets{load_i32(cell.data(), le), len}});
        return RecordValue(decode_text(cell.first(static_cast<size_t>(len))));
    }
    uint32_t size = element_bytes(type);
    if (size == 0) return not_scalar(type);
    if (cell.size() < size) throw InternalError("decode_scalar: cell shorter than its type");
    const uint8_t* p = cell.data();
    switch (type) {
        // Only the low three bits of bit count, so bit 9 reads mask 0x02 of p[0].
        case DataType::Bool: return RecordValue(((p[0] >> (bit & 7)) & 1) != 0);
        case DataType::Char:
        // Char reads back as a UChar value.
        case DataType::UChar: return RecordValue(p[0]);
        case DataType::Short: return RecordValue(load_i16(p, le));
        case DataType::UShort: return RecordValue(load_u16(p, le));
        case DataType::Int: return RecordValue(load_i32(p, le));
        case DataType::UInt: return RecordValue(load_u32(p, le));
        case DataType::Int64: return RecordValue(load_i64(p, le));
        case DataType::Float: return RecordValue(load_f32(p, le));
        case DataType::Double: return RecordValue(load_f64(p, le));
        case DataType::Complex: return RecordValue(std::complex<float>(load_f32(p, le), load_f32(p + 4, le)));
        case DataType::DComplex: return RecordValue(std::complex<double>(load_f64(p, le), load_f64(p + 8, le)));
        default: return not_scalar(type);
    }
}

SsmResult<void> encode_scalar_cell_into(std::span<uint8_t> out, bool big_endian, int32_t maxlen, DataType type,
                                        const RecordValue& value) {
    bool le = !big_endian;
    if (type == DataType::String) {
        // A value that is neither a string nor a TableRef gives empty text, which writes an
        // all-zero cell.
        std::string_view text = text_of(value);
        if (maxlen > 0) {
            if (out.size() != static_cast<size_t>(maxlen)) throw InternalError("encode_scalar_cell: bad cell size");
            // Longer text is cut to the cell with no terminator, so maxlen 4 with "hello" stores
            // "hell"; shorter text is zero-padded.
            size_t n = std::min(text.size(), out.size());
            if (n) std::memcpy(out.data(), text.data(), n);
            std::memset(out.data() + n, 0, out.size() - n);
            return {};
        }
        if (out.size() != 12) throw InternalError("encode_scalar_cell: bad cell size");
        // Longer text is refused before anything is written, leaving out untouched.
        if (text.size() > 8)
            return std::unexpected(SsmError{SsmError::StringInBuckets{0, static_cast<int64_t>(text.size())}});
        // Zeroing first leaves no stale bytes: "ab" stores 'a', 'b', six zeros, then the length 2
        // at byte 8.
        std::memset(out.data(), 0, 12);
        if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
        store_u32(out.data() + 8, static_cast<uint32_t>(text.size()), le);
        return {};
    }
    uint32_t size = element_bytes(type);
    // The empty column name makes the message print only the type.
    if (size == 0) return std::unexpected(SsmError{SsmError::NotScalar{"", type}});
    // Checked after the width, so a type without one returns an error instead of throwing.
    if (out.size() != size) throw InternalError("encode_scalar_cell: bad cell size");
    store_fixed(out.data(), type, value, le);
    return {};
}

SsmResult<std::vector<uint8_t>> encode_scalar_cell(bool big_endian, int32_t maxlen, DataType type,
                                                   const RecordValue& value) {
    // Computes the same width that encode_scalar_cell_into demands, so its size checks pass for
    // this buffer.
    size_t size = type == DataType::String ? (maxlen > 0 ? static_cast<size_t>(maxlen) : 12) : element_bytes(type);
    if (size == 0) return std::unexpected(SsmError{SsmError::NotScalar{"", type}});
    std::vector<uint8_t> out(size);
    auto ok = encode_scalar_cell_into(out, big_endian, maxlen, type, value);
    // Only the error is forwarded, for example StringInBuckets for long text; the buffer is
    // dropped.
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

SsmResult<void> encode_array_data(std::vector<uint8_t>& out, bool big_endian, DataType element,
                                  const ArrayData& data) {
    bool le = !big_endian;
    uint32_t size = element_bytes(element);
    // Nothing is appended when the element type has no width.
    if (size == 0) return std::unexpected(SsmError{SsmError::UnsupportedArrayElement{element}});
    if (element == DataType::Bool) {
        // A bool vector packs directly. Any other data packs from its elements, where only bool
        // and nonzero uint8_t elements set a bit.
        if (auto* bits = std::get_if<std::vector<bool>>(&data)) {
            append_bits(out, bits->size(), [&](uint64_t i) { return (*bits)[i]; });
        } else {
            std::visit(
                [&](const auto& v) {
                    append_bits(out, v.size(), [&](uint64_t i) { return bool_cell(RecordValue(v[i])); });
                },
                static_cast<const ArrayDataVariant&>(data));
        }
        return {};
    }
    if (same_kind(element, data.kind())) {
        std::visit(
            [&](const auto& v) {
                using T = typename std::decay_t<decltype(v)>::value_type;
                // The constexpr guard removes the bool and string alternatives, which append_same
                // cannot take.
                if constexpr (!std::is_same_v<T, bool> && !std::is_same_v<T, std::string>) append_same(out, v, le);
            },
            static_cast<const ArrayDataVariant&>(data));
        return {};
    }
    // Another element type: each element converts as a scalar cell would.
    std::visit(
        [&](const auto& v) {
            // Every converted element takes exactly size bytes, so the region is resized once and
            // p steps by size. Int data into a Short element, for example, writes each element's
            // low 16 bits.
            size_t at = out.size();
            out.resize(at + v.size() * size);
            uint8_t* p = out.data() + at;
            for (size_t i = 0; i < v.size(); ++i, p += size) {
                using T = typename std::decay_t<decltype(v)>::value_type;
                // Wrapping each element as a RecordValue of its own type applies the scalar
                // conversions; kinds that do not convert store the type's zero.
                store_fixed(p, element, RecordValue(static_cast<T>(v[i])), le);
            }
        },
        static_cast<const ArrayDataVariant&>(data));
    return {};
}

uint64_t string_array_content_size(std::span<const uint32_t> c_shape, const ArrayData& data) {
    // The 8 covers the ndim word and the constant word, then 4 bytes per axis and 4 per element
    // length. Shape {2, 3} of one-byte strings gives 8 + 8 + 24 + 6 = 46.
    uint64_t n = 8 + 4 * static_cast<uint64_t>(c_shape.size()) + 4 * static_cast<uint64_t>(data.size());
    if (auto* s = std::get_if<std::vector<std::string>>(&data))
        for (const auto& e : *s) n += e.size();
    return n;
}

std::vector<uint8_t> encode_string_array_content(std::span<const uint32_t> c_shape, const ArrayData& data) {
    std::vector<uint8_t> out(string_array_content_size(c_shape, data));
    uint8_t* p = out.data();
    // Every word is written big-endian regardless of the file's byte order.
    auto put = [&](uint32_t v) {
        store_u32(p, v, false);
        p += 4;
    };
    put(static_cast<uint32_t>(c_shape.size()));
    // Walks c_shape backwards, so the stored extents run first axis first.
    for (size_t i = c_shape.size(); i-- > 0;) put(c_shape[i]);
    // The constant word that decode_string_array_content skips.
    put(1);
    if (auto* s = std::get_if<std::vector<std::string>>(&data)) {
        for (const auto& e : *s) {
            put(static_cast<uint32_t>(e.size()));
            if (!e.empty()) std::memcpy(p, e.data(), e.size());
            p += e.size();
        }
    } else {
        // Non-string data keeps the element count but stores each element as a zero length,
        // matching the computed size.
        for (size_t i = 0; i < data.size(); ++i) put(0);
    }
    return out;
}

bool fixed_string_array(const ColumnDesc& desc) {
    // Option bit 4 selects the form that omits ndim and the extents.
    return desc.kind == ColumnKind::Array && element_type(desc.data_type) == DataType::String &&
           (desc.option & 4) && desc.has_fixed_shape();
}

uint64_t fixed_string_array_content_size(const ArrayData& data) {
    // The general size minus the 8-byte header and the extents.
    uint64_t n = 4 * static_cast<uint64_t>(data.size());
    if (auto* s = std::get_if<std::vector<std::string>>(&data))
        for (const auto& e : *s) n += e.size();
    return n;
}

std::vector<uint8_t> encode_fixed_string_array_content(const ArrayData& data) {
    std::vector<uint8_t> out(fixed_string_array_content_size(data));
    uint8_t* p = out.data();
    const auto* s = std::get_if<std::vector<std::string>>(&data);
    for (size_t i = 0; i < data.size(); ++i) {
        // Non-string data writes one zero length per element.
        const size_t len = s ? (*s)[i].size() : 0;
        // Lengths are always written big-endian here, while the decoder takes the byte order as a
        // parameter.
        store_u32(p, static_cast<uint32_t>(len), false);
        if (len) std::memcpy(p + 4, (*s)[i].data(), len);
        p += 4 + len;
    }
    return out;
}

std::optional<std::vector<std::string>> decode_fixed_string_array_content(std::span<const uint8_t> bytes,
                                                                          uint64_t count, bool big_endian) {
    // Each element needs at least its 4-byte length.
    if (count > bytes.size() / 4) return std::nullopt;
    // The count bound above limits this allocation to one string per 4 input bytes.
    std::vector<std::string> strings(count);
    uint64_t pos = 0;
    for (auto& s : strings) {
        auto len = u32_at(bytes, pos, big_endian);
        // Rejects a short read, a top-bit length, or a string past the end. The subtraction cannot
        // wrap, because u32_at found 4 bytes after pos.
        if (!len || (*len & 0x80000000u) || *len > bytes.size() - pos - 4) return std::nullopt;
        s = decode_text(bytes.subspan(pos + 4, *len));
        pos += 4 + *len;
    }
    // Leftover bytes mean the content is not in this form, so nothing is returned.
    if (pos != bytes.size()) return std::nullopt;
    return strings;
}

std::optional<uint32_t> u32_at(std::span<const uint8_t> bytes, uint64_t pos, bool big_endian) {
    // Testing pos against the size first keeps size - pos from wrapping when pos is past the end.
    if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
    return load_u32(bytes.data() + pos, !big_endian);
}

SsmResult<StringArrayContent> decode_string_array_content(std::span<const uint8_t> bytes) {
    uint64_t pos = 0;
    // Errors report bucket 0, the position reached and the value read there.
    auto bad = [&](int64_t value) {
        return std::unexpected(SsmError{SsmError::BadStringRef{0, static_cast<int64_t>(pos), value}});
    };
    // A count or length: big-endian, top bit clear.
    auto word = [&](uint32_t& out) -> bool {
        auto w = u32_at(bytes, pos, true);
        if (!w) {
            out = 0;
            return false;
        }
        out = *w;
        return (*w & 0x80000000u) == 0;
    };
    // Shows a top-bit word as negative in the error, so 0xFFFFFFFF reports -1.
    auto signed_of = [](uint32_t w) { return static_cast<int64_t>(static_cast<int32_t>(w)); };
    uint32_t ndim;
    // A short read leaves ndim at 0, so the error value is 0.
    if (!word(ndim)) return bad(signed_of(ndim));
    // Each extent needs 4 bytes after the ndim word, so a larger ndim is rejected before the shape
    // is resized.
    if (ndim > (bytes.size() - pos - 4) / 4) return bad(ndim);
    pos += 4;
    StringArrayContent c;
    c.shape.resize(ndim);
    uint64_t count = 1;
    for (uint32_t i = 0; i < ndim; ++i) {
        uint32_t e;
        if (!word(e)) return bad(signed_of(e));
        // The running product is the element count, so extents 2 and 3 give 6; overflow past 64
        // bits is an error.
        if (__builtin_mul_overflow(count, uint64_t{e}, &count)) return bad(e);
        // Filling from the back turns the stored order into C order, so stored {2, 3} becomes
        // shape {3, 2}.
        c.shape[ndim - 1 - i] = e;
        pos += 4;
    }
    // The word after the extents is not used.
    if (!u32_at(bytes, pos, true)) return bad(0);
    pos += 4;
    // Each element needs at least its 4-byte length.
    if (count > (bytes.size() - pos) / 4) return bad(0);
    c.strings.resize(count);
    for (auto& s : c.strings) {
        uint32_t len;
        if (!word(len)) return bad(signed_of(len));
        // word succeeded, so at least 4 bytes follow pos and the subtraction cannot wrap.
        if (len > bytes.size() - pos - 4) return bad(len);
        pos += 4;
        s = decode_text(bytes.subspan(pos, len));
        pos += len;
    }
    return c;
}

}  // namespace orvala
