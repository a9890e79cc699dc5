/*
 * Appends raw column cells behind one another in a caller's buffer, byte-swapping each unit on the
 * way when the file's byte order differs from the machine's. put_run, put_repeated and commit
 * first ask room_for whether the cells have the sink's cell size and fit behind written_, then
 * copy and advance written_. window and commit split one delivery in two: window hands out the
 * next free bytes, and commit swaps them in place once the producer has filled them. raw_swap_unit
 * picks the unit width a sink is built with.
 */
#include "table/raw_sink.h"

#include <bit>
#include <cstring>
#include <string>

#include "format/byteorder.h"

namespace orvala {

namespace {

// Wraps a reason as RawUnsupported, leaving its first field empty.
TableReadError unsupported(std::string reason) {
    return TableReadError{TableReadError::RawUnsupported{std::string(), std::move(reason)}};
}

}  // namespace

size_t raw_swap_unit(DataType element, bool file_big_endian) {
    // When file and memory share a byte order there is nothing to swap, whatever the type;
    // unlisted types such as the single-byte ones also give 0.
    if (file_big_endian == (std::endian::native == std::endian::big)) return 0;
    switch (element) {
        case DataType::Short:
        case DataType::UShort: return 2;
        case DataType::Int:
        case DataType::UInt:
        case DataType::Float:
        case DataType::Complex: return 4;
        case DataType::Double:
        case DataType::Int64:
        case DataType::DComplex: return 8;
        default: return 0;
    }
}

BufferSink::BufferSink(void* dst, size_t capacity, size_t cell_bytes, size_t swap_unit)
    : dst_(static_cast<uint8_t*>(dst)), capacity_(capacity), cell_bytes_(cell_bytes), swap_unit_(swap_unit) {}

TableReadResult<uint64_t> BufferSink::room_for(uint64_t cell_len, uint64_t ncells) const {
    if (cell_len != cell_bytes_)
        return std::unexpected(unsupported("stored cell has " + std::to_string(cell_len) + " bytes, expected " +
                                           std::to_string(cell_bytes_)));
    const uint64_t left = capacity_ - written_;
    // The checks cell_len <= left and ncells <= left / cell_len mean ncells * cell_len is never
    // formed beyond left. For example, with 10 bytes left and 4-byte cells, 2 cells fit and 3 do
    // not. A zero cell_len divides by 1.
    if (ncells > 0 && (cell_len > left || ncells > left / (cell_len == 0 ? 1 : cell_len)))
        return std::unexpected(unsupported(std::to_string(ncells) + " cells of " + std::to_string(cell_len) +
                                           " bytes do not fit the " + std::to_string(left) +
                                           " bytes left in the buffer"));
    return ncells * cell_len;
}

TableReadResult<void> BufferSink::put_run(std::span<const uint8_t> bytes, uint64_t ncells) {
    // The common case without a division: exactly ncells cells of our size
    // that fit the space left.
    uint64_t want;
    if (__builtin_mul_overflow(ncells, uint64_t{cell_bytes_}, &want) || want != bytes.size() ||
        want > capacity_ - written_) {
        // This is reached only when the fast check fails, and it works out which rule was broken
        // so that the error can name it.
        if (ncells == 0)
            return std::unexpected(unsupported("a run of no cells holds " + std::to_string(bytes.size()) + " bytes"));
        if (bytes.size() % ncells != 0)
            return std::unexpected(unsupported("a run of " + std::to_string(ncells) + " cells holds " +
                                               std::to_string(bytes.size()) + " bytes"));
        auto n = room_for(bytes.size() / ncells, ncells);
        if (!n) return std::unexpected(n.error());
    }
    copy_swapped(dst_ + written_, bytes.data(), want, swap_unit_);
    written_ += want;
    return {};
}

TableReadResult<void> BufferSink::put_repeated(std::span<const uint8_t> cell, uint64_t ncells) {
    auto n = room_for(cell.size(), ncells);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    uint8_t* out = dst_ + written_;
    // Only the first copy is swapped; the doubling below duplicates bytes that are already
    // swapped.
    copy_swapped(out, cell.data(), cell.size(), swap_unit_);
    // Double the filled part until the run is complete.
    for (size_t done = cell.size(); done < *n;) {
        // For example, a 4-byte cell repeated over 5 rows (20 bytes) copies 4, then 8, then 4
        // bytes.
        const size_t step = done < *n - done ? done : *n - done;
        std::memcpy(out + done, out, step);
        done += step;
    }
    written_ += *n;
    return {};
}

std::span<uint8_t> BufferSink::window(uint64_t ncells) {
    auto n = room_for(cell_bytes_, ncells);
    // A failed check gives an empty span, which sends the producer to put_run, where the same
    // check reports the error.
    if (!n || *n == 0) return {};
    return {dst_ + written_, static_cast<size_t>(*n)};
}

TableReadResult<void> BufferSink::commit(uint64_t ncells) {
    auto n = room_for(cell_bytes_, ncells);
    if (!n) return std::unexpected(n.error());
    // The producer filled the window in the file's byte order, and swapping in place converts it
    // before written_ moves past it.
    copy_swapped(dst_ + written_, dst_ + written_, *n, swap_unit_);
    written_ += *n;
    return {};
}

}  // namespace orvala
