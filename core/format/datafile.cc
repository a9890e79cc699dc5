/*
 * Gives read access to files as memory maps held in Buffer, or to byte vectors it owns, and
 * formats file errors as the path plus OS text. from_file takes ownership of the descriptor and
 * closes it on every path; open and open_if_present wrap it with the path. open_patched maps a
 * private copy and overlays only the patches recorded for the file's current size.
 * copy_from_mapping copies large slices in 1 MiB pieces and calls drop_range after each piece, so
 * resident pages of the source do not pile up; private mappings are never dropped.
 */
#include "format/datafile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvala {

namespace {

class FileKindCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "orvala file kind"; }
    std::string message(int) const override { return "not a regular file"; }
};

const FileKindCategory& file_kind_category() {
    // A single function-local instance matters because error categories compare by address, which
    // lets os_error_text recognise codes made by not_regular_file.
    static const FileKindCategory category;
    return category;
}

}  // namespace

std::error_code not_regular_file() { return std::error_code(1, file_kind_category()); }

std::string os_error_text(const std::error_code& error) {
    if (error.category() == file_kind_category()) return error.message();
    // Codes of any other category are read as errno values: the strerror text followed by "(os
    // error N)".
    return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")";
}

std::string FileIoError::message() const { return path + ": " + os_error_text(error); }

void prefault_writable(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
    // madvise takes whole pages: the pages inside the range.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // begin rounds up and end rounds down, so only pages wholly inside the range are touched.
    // Example: with 4096-byte pages, p = 100 and n = 10000 give begin 4096 and end 8192, a single
    // page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

// The descriptor is closed on every path, success included; a mapping stays valid after its
// descriptor is closed.
std::expected<Buffer, std::error_code> Buffer::from_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(ec);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular_file());
    }
    Buffer b;
    // A zero-length file cannot be mapped, so it yields an empty Buffer whose bytes() is the empty
    // owned vector.
    if (st.st_size == 0) {
        ::close(fd);
        return b;
    }
    auto len = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(ec);
    }
    (void)::madvise(p, len, MADV_SEQUENTIAL);  // only a hint
    ::close(fd);
    b.map_ = p;
    b.map_len_ = len;
    return b;
}

std::expected<Buffer, FileIoError> Buffer::open(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileIoError::make(path, std::error_code(errno, std::generic_category())));
    auto b = from_file(fd);
    if (!b) return std::unexpected(FileIoError::make(path, b.error()));
    return std::move(*b);
}

std::expected<std::optional<Buffer>, FileIoError> Buffer::open_if_present(const std::string& path) {
    auto b = open(path);
    if (b) return std::optional<Buffer>(std::move(*b));
    // Only a missing file maps to an empty optional; every other error, including a path that is
    // not a regular file, stays an error.
    if (b.error().error == std::errc::no_such_file_or_directory) return std::optional<Buffer>();
    return std::unexpected(std::move(b.error()));
}

std::expected<Buffer, FileIoError> Buffer::open_patched(const std::string& path, std::span<const BytePatch> patches) {
    auto fail = [&](std::error_code error) { return std::unexpected(FileIoError::make(path, error)); };
    auto os_error = [] { return std::error_code(errno, std::generic_category()); };
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error());
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        auto e = os_error();
        ::close(fd);
        return fail(e);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // A patch applies only when its recorded file_size equals the current size, it lies wholly
    // inside the file and it is not empty; the size - offset form avoids overflow.
    auto fits = [&](const BytePatch& p) {
        return p.file_size == size && p.offset <= size && p.bytes.size() <= size - p.offset && !p.bytes.empty();
    };
    // With no patch that fits, or with a path that is not a regular file, the plain shared mapping
    // is used, and from_file closes fd and reports the file kind.
    if (!S_ISREG(st.st_mode) || std::none_of(patches.begin(), patches.end(), fits)) {
        auto b = from_file(fd);
        if (!b) return fail(b.error());
        return std::move(*b);
    }
    // MAP_PRIVATE makes writes copy-on-write, so patches change only this process's view and never
    // the file.
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    // errno is captured before close, which could overwrite it.
    auto e = os_error();
    ::close(fd);
    if (p == MAP_FAILED) return fail(e);
    for (const BytePatch& patch : patches)
        if (fits(patch)) std::memcpy(static_cast<uint8_t*>(p) + patch.offset, patch.bytes.data(), patch.bytes.size());
    (void)::mprotect(p, static_cast<size_t>(size), PROT_READ);
    Buffer b;
    b.map_ = p;
    b.map_len_ = static_cast<size_t>(size);
    b.private_ = true;
    return b;
}

Buffer Buffer::from_bytes(std::vector<uint8_t> bytes) {
    Buffer b;
    b.owned_ = std::move(bytes);
    return b;
}

// exchange leaves the source empty, so its destructor unmaps nothing.
Buffer::Buffer(Buffer&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_len_(std::exchange(other.map_len_, 0)),
      private_(std::exchange(other.private_, false)),
      owned_(std::move(other.owned_)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        // The current mapping is released before being replaced; the self-check keeps a buffer
        // from unmapping its own pages.
        release();
        map_ = std::exchange(other.map_, nullptr);
        map_len_ = std::exchange(other.map_len_, 0);
        private_ = std::exchange(other.private_, false);
        owned_ = std::move(other.owned_);
    }
    return *this;
}

Buffer::~Buffer() { release(); }

void Buffer::release() {
    if (map_) ::munmap(map_, map_len_);
    map_ = nullptr;
    map_len_ = 0;
    private_ = false;
}

std::span<const uint8_t> Buffer::bytes() const {
    if (map_) return {static_cast<const uint8_t*>(map_), map_len_};
    return owned_;
}

void Buffer::drop_range(std::span<const uint8_t> part) const {
    // A private mapping's patched pages would come back as the file's old bytes.
    if (!map_ || private_ || part.empty()) return;
    const auto base = reinterpret_cast<uintptr_t>(map_);
    auto lo = reinterpret_cast<uintptr_t>(part.data());
    auto hi = lo + part.size();
    // Ranges outside this mapping are ignored.
    if (lo < base || hi > base + map_len_) return;
    // madvise takes whole pages; the mapping starts on a page.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    lo &= ~(page - 1);
    // Example: with 4096-byte pages, a part at base + 5000 of 3000 bytes drops base + 4096 up to
    // base + 8192. The upper bound is clamped to the mapping's page-rounded end.
    hi = std::min<uintptr_t>((hi + page - 1) & ~(page - 1), base + ((map_len_ + page - 1) & ~(page - 1)));
    (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

namespace {
// Large copies out of a mapping release its pages in pieces of this size as
// they go: a release costs a walk over the piece's page tables, little
// beside the copy of a MiB.
constexpr size_t kReleasePiece = size_t{1} << 20;
}  // namespace

void copy_from_mapping(uint8_t* dst, std::span<const uint8_t> src, const Buffer* source, Stores stores) {
    if (src.empty()) return;
    auto copy = [stores](uint8_t* to, const uint8_t* from, size_t n) {
        if (stores == Stores::Streaming)
            stream_copy(to, from, n);
        else
            std::memcpy(to, from, n);
    };
    // Small copies, owned buffers and slices below kReleaseMinBytes are copied in one go with no
    // page release.
    if (!source || !source->is_mapped() || src.size() < kReleaseMinBytes) {
        copy(dst, src.data(), src.size());
        return;
    }
    // Example: a 2.5 MiB slice is copied and released in pieces of 1, 1 and 0.5 MiB.
    for (size_t done = 0; done < src.size();) {
        const size_t n = std::min(kReleasePiece, src.size() - done);
        copy(dst + done, src.data() + done, n);
        source->drop_range(src.subspan(done, n));
        done += n;
    }
}

bool Buffer::drop_pages() const {
    // It returns false for owned and private buffers, otherwise whether madvise succeeded over the
    // whole mapping.
    if (!map_ || private_) return false;
    return ::madvise(map_, map_len_, MADV_DONTNEED) == 0;
}

}  // namespace orvala
