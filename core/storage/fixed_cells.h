// The cells of a column of fixed-width cells as one block of bytes, and the
// element helpers that lay values into such blocks.
//
// A block holds `rows` cells back to back, each `cell_elements` elements of
// the column's element type in the machine's byte order (a Bool element is
// one byte, 0 or 1; a complex element is its real then its imaginary part).
// Array cells keep their elements in stored order, which is C order for the
// C-order `cell_shape`. This is the layout of a NumPy array of the column
// and of the raw column path (raw_sink.h), so a whole column goes from a
// caller's buffer to a writer, or from a stored table to a writer, without
// a value object per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "format/record.h"

namespace orvala {

class FixedCells {
public:
    FixedCells() = default;
    FixedCells(FixedCells&&) = default;
    FixedCells& operator=(FixedCells&&) = default;
    FixedCells(const FixedCells&) = delete;
    FixedCells& operator=(const FixedCells&) = delete;

    // A block of its own, uninitialised: the caller fills every byte.
    static FixedCells owned(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape);
    // `rows` cells whose every byte is zero, without memory for them: data()
    // is null, and a writer lays zeros (or leaves a hole of its file).
    static FixedCells zeros(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape);
    // A view of `rows` cells at `data`, which must outlive the block.
    static FixedCells borrowed(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape,
                               const uint8_t* data);

    ArrayData::Kind kind() const { return kind_; }
    uint64_t rows() const { return rows_; }
    // C order; empty for a scalar column.
    const std::vector<uint32_t>& cell_shape() const { return cell_shape_; }
    uint64_t cell_elements() const { return cell_elements_; }
    size_t element_bytes() const;
    uint64_t cell_bytes() const { return cell_elements_ * element_bytes(); }
    bool all_zero() const { return zero_; }
    // The cells' bytes; null for a block of zeros.
    const uint8_t* data() const { return data_; }
    // Writable bytes of an owned block (null for a borrowed one).
    uint8_t* mutable_data() { return owned_.get(); }

private:
    static FixedCells shaped(ArrayData::Kind kind, uint64_t rows, std::vector<uint32_t> cell_shape);

    ArrayData::Kind kind_ = ArrayData::Kind::Double;
    uint64_t rows_ = 0;
    std::vector<uint32_t> cell_shape_;
    uint64_t cell_elements_ = 1;
    std::unique_ptr<uint8_t[]> owned_;
    const uint8_t* data_ = nullptr;
    bool zero_ = false;
};

// Bytes of one element of `kind` in a block (Bool 1; String 0).
size_t raw_element_size(ArrayData::Kind kind);
// The element kind of a column of `type` in a block; none for String and
// the types without array storage.
std::optional<ArrayData::Kind> raw_kind(DataType type);
// The element kind of a scalar value; none for strings, records, tables and
// arrays.
std::optional<ArrayData::Kind> scalar_kind(const RecordValue& v);
// Writes elements [start, start + n) of `data` at `dst` as block bytes.
void write_raw(const ArrayData& data, uint64_t start, uint64_t n, uint8_t* dst);
// Writes a scalar value (of a kind scalar_kind knows) at `dst`.
void write_raw_scalar(const RecordValue& v, uint8_t* dst);
// Copies `n` bytes of block elements of `kind` to `dst` in little-endian
// order (the order of the files this system writes): a plain copy on a
// little-endian machine.
void copy_block_le(uint8_t* dst, const uint8_t* src, size_t n, ArrayData::Kind kind);
// The bytes of a typed element vector, when they are already block bytes
// (every kind but Bool, whose vector is packed, and String); else null.
const uint8_t* raw_bytes_of(const ArrayData& data);

// The elements of an array cell as the bytes a data file of this system
// holds for them (little-endian, the column's element type `element`), when
// they are those bytes already and at least borrow_min_bytes() long: the
// writers then hand them to the file as they stand (file_bytes.h) instead of
// copying them, and the cell must outlive the file's writing. None for Bool
// (packed in files) and String elements, for elements of another type than
// the column's (they are converted), and on a big-endian machine.
std::optional<std::span<const uint8_t>> borrowable_elements(const ArrayData& data, DataType element);
// Cells of fewer bytes are copied: a copy of them costs less than a piece of
// their own in the gathered write. 64 KiB unless a test sets another size
// (0 borrows every cell that can be, UINT64_MAX none).
uint64_t borrow_min_bytes();
void set_borrow_min_bytes(uint64_t n);

}  // namespace orvala
