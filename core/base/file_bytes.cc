/*
 * Builds a file's content as a list of pieces, each either bytes at a pointer or a run of zeros.
 * Vectors it owns are kept in storage_, so the pieces that point into them stay valid. Appending
 * one FileBytes to another re-appends each piece and takes over the other's storage. flatten
 * copies every piece into one vector of size_ bytes.
 */
#include "base/file_bytes.h"

namespace orvala {

void FileBytes::append(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    // The vector's buffer stays where it is when the vector is moved.
    append_view(bytes);
    storage_.push_back(std::move(bytes));
}

void FileBytes::append_view(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    size_ += bytes.size();
    pieces_.push_back({bytes.data(), bytes.size()});
}

// Consecutive zero runs merge into one piece: 10 zeros and then 6 zeros give one null piece of
// size 16.
void FileBytes::append_zeros(uint64_t n) {
    if (n == 0) return;
    size_ += n;
    if (!pieces_.empty() && !pieces_.back().data) {
        pieces_.back().size += n;
        return;
    }
    pieces_.push_back({nullptr, n});
}

void FileBytes::keep(std::vector<uint8_t> storage) { storage_.push_back(std::move(storage)); }

// Moving the owned vectors does not move their bytes, so the views just appended stay valid; other
// is left empty.
void FileBytes::append(FileBytes&& other) {
    for (const auto& p : other.pieces_) {
        if (p.data) append_view({p.data, static_cast<size_t>(p.size)});
        else append_zeros(p.size);
    }
    for (auto& s : other.storage_) storage_.push_back(std::move(s));
    other.clear();
}

std::vector<uint8_t> FileBytes::flatten() const {
    std::vector<uint8_t> out;
    out.reserve(size_);
    for (const auto& p : pieces_) {
        // A null piece adds its size in zero bytes.
        if (!p.data) out.resize(out.size() + p.size, 0);
        else out.insert(out.end(), p.data, p.data + p.size);
    }
    return out;
}

void FileBytes::clear() {
    pieces_ = {};
    storage_ = {};
    size_ = 0;
}

}  // namespace orvala
