// The content of a file about to be written, as pieces that follow each
// other: bytes it owns, bytes it borrows (a caller's buffer, which must
// outlive the write), and runs of zero bytes. A writer copies no piece into
// one image first (it hands them to the system in one gathered write), and
// may leave a long run of zeros as a hole of the file (it reads back as
// zeros and takes no space or time to write).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvala {

class FileBytes {
public:
    struct Piece {
        const uint8_t* data = nullptr;  // null: `size` zero bytes
        uint64_t size = 0;
    };

    FileBytes() = default;
    // The whole content in one vector (implicit: an image is a FileBytes).
    FileBytes(std::vector<uint8_t> bytes) { append(std::move(bytes)); }
    FileBytes(FileBytes&&) = default;
    FileBytes& operator=(FileBytes&&) = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Owned bytes, appended.
    void append(std::vector<uint8_t> bytes);
    // Borrowed bytes, appended (they must outlive this FileBytes' writing).
    void append_view(std::span<const uint8_t> bytes);
    void append_zeros(uint64_t n);
    // Takes over `storage` without appending it, so that views into it
    // (taken before or after) stay valid as long as this FileBytes.
    void keep(std::vector<uint8_t> storage);
    // Appends the pieces of `other`, taking over what it owns.
    void append(FileBytes&& other);

    uint64_t size() const { return size_; }
    const std::vector<Piece>& pieces() const { return pieces_; }
    // Every byte in one vector.
    std::vector<uint8_t> flatten() const;
    // Drops the pieces and the memory this FileBytes owns.
    void clear();

private:
    std::vector<Piece> pieces_;
    std::vector<std::vector<uint8_t>> storage_;
    uint64_t size_ = 0;
};

}  // namespace orvala
