// A data file as a read-only byte view: the whole file mapped shared and
// read-only (an empty file, which cannot be mapped, is an owned empty
// buffer). The mapping lives as long as the Buffer; readers borrow spans of it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/stream_copy.h"

namespace orvala {

// The operating system's text for an error number followed by
// " (os error N)", e.g. "Permission denied (os error 13)"; for
// not_regular_file(), "not a regular file".
std::string os_error_text(const std::error_code& error);

// The error of a name that is there but is not a regular file (a FIFO, a
// device, a directory). A table's files are opened without blocking and
// such an entry is refused: a FIFO would otherwise hold the open for ever.
std::error_code not_regular_file();

// A file that could not be opened or mapped.
struct FileIoError {
    std::string path;
    std::error_code error;

    static FileIoError make(std::string_view path, std::error_code error) {
        return FileIoError{std::string(path), error};
    }
    // "<path>: <os_error_text>"
    std::string message() const;
};

// Asks the kernel to map the pages of [p, p + n) writable now, in one call,
// instead of taking a fault per page on first write: for large buffers that
// are about to be written whole. Only a hint; the contents do not change.
void prefault_writable(void* p, size_t n);

// Bytes laid over a file's own where the file is mapped (a pending commit
// read through, table_files.h).
struct BytePatch {
    uint64_t file_size = 0;  // the size the file must have for the patch to apply
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
};

class Buffer;

// Reads of at least this many bytes out of a mapping release its pages.
inline constexpr size_t kReleaseMinBytes = size_t{4} << 20;

// Copies `src` to `dst` (n bytes, no overlap). When `src` is a large part of
// `source`'s mapping (kReleaseMinBytes or more: a big cell), the copy goes
// in pieces and the mapped
// pages behind each piece are released once it is copied, so that the
// stored bytes do not stay resident beside their copy. `source` may be null.
// `stores` says whether the copy streams past the cache (a large read).
void copy_from_mapping(uint8_t* dst, std::span<const uint8_t> src, const Buffer* source,
                       Stores stores = Stores::Cached);

class Buffer {
public:
    // Takes ownership of the open descriptor `fd`, maps the whole file and
    // closes the descriptor (also on failure). A descriptor of anything but
    // a regular file gives not_regular_file().
    static std::expected<Buffer, std::error_code> from_file(int fd);
    // Opens `path` read-only without blocking and maps it.
    static std::expected<Buffer, FileIoError> open(const std::string& path);
    // The same; none when nothing has that name.
    static std::expected<std::optional<Buffer>, FileIoError> open_if_present(const std::string& path);
    // Opens `path` as open does and lays each patch over the mapped bytes,
    // in a private copy of the pages it touches: the file is not changed. A
    // patch is skipped when the file is not file_size bytes long or the
    // patch does not lie inside it. Such a buffer keeps its pages
    // (drop_pages does nothing, since the copies cannot be read again).
    static std::expected<Buffer, FileIoError> open_patched(const std::string& path,
                                                           std::span<const BytePatch> patches);
    // An owned buffer over the given bytes (tests, and data built in memory).
    static Buffer from_bytes(std::vector<uint8_t> bytes);

    Buffer() = default;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    std::span<const uint8_t> bytes() const;
    size_t size() const { return bytes().size(); }
    bool is_mapped() const { return map_ != nullptr; }

    // Tells the kernel the mapped pages are no longer needed (they are read
    // again from the file on the next touch). Nothing for an owned buffer.
    // Returns whether the advice was taken; callers need not look.
    bool drop_pages() const;
    // The same for the pages behind `part`, bytes of this buffer (pages
    // only partly inside it go too: they hold file bytes like the rest and
    // are read again when touched). Nothing for an owned buffer, a patched
    // private mapping, or bytes outside the mapping.
    void drop_range(std::span<const uint8_t> part) const;

private:
    void release();

    void* map_ = nullptr;
    size_t map_len_ = 0;
    bool private_ = false;  // a private mapping holding patched pages
    std::vector<uint8_t> owned_;
};

}  // namespace orvala
