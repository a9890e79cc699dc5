/*
 * Resolves each table file name to a file of the directory, a patched file, or a no-such-file
 * error, and then maps it or reads it whole. replace, remove and patch fill entries_, and map,
 * map_if_present and read consult it through entry(); a name with no entry is simply its own file.
 * read lays the patches over the bytes itself, while map passes them to Buffer::open_patched.
 */
#include "format/table_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvala {

namespace {

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

// The whole regular file at `path`.
std::expected<std::vector<uint8_t>, std::error_code> read_whole_file(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on a FIFO or device under the name; the fstat check below
    // then turns away anything that is not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_code());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_code());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    std::vector<uint8_t> out;
    // The size from fstat only sizes the reservation; the loop reads until end of file, so a file
    // that changes size meanwhile is read as it then is.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(errno_code());
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

}  // namespace

const TableFiles::Entry* TableFiles::entry(std::string_view name) const {
    // The map's transparent std::less<> comparator lets a string_view be looked up without
    // building a std::string.
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::expected<Buffer, FileIoError> TableFiles::map(std::string_view name) const {
    const Entry* e = entry(name);
    if (!e) return Buffer::open(path(name));
    // An entry without an actual file comes from remove(): report no such file, naming the
    // requested path.
    if (!e->actual) return std::unexpected(FileIoError::make(path(name), std::make_error_code(std::errc::no_such_file_or_directory)));
    if (e->patches.empty()) return Buffer::open(path(*e->actual));
    std::vector<BytePatch> patches;
    for (const Patch& p : e->patches) patches.push_back(BytePatch{p.file_size, p.offset, p.bytes});
    return Buffer::open_patched(path(*e->actual), patches);
}

std::expected<std::optional<Buffer>, FileIoError> TableFiles::map_if_present(std::string_view name) const {
    auto b = map(name);
    if (b) return std::optional<Buffer>(std::move(*b));
    // Only a no-such-file error, whether from a removed name or a missing file, becomes an empty
    // result; every other error is passed on.
    if (b.error().error == std::errc::no_such_file_or_directory) return std::optional<Buffer>();
    return std::unexpected(std::move(b.error()));
}

std::expected<std::vector<uint8_t>, FileIoError> TableFiles::read(std::string_view name) const {
    const Entry* e = entry(name);
    const std::string file = e && e->actual ? path(*e->actual) : path(name);
    if (e && !e->actual) return std::unexpected(FileIoError::make(file, std::make_error_code(std::errc::no_such_file_or_directory)));
    auto bytes = read_whole_file(file);
    if (!bytes) return std::unexpected(FileIoError::make(file, bytes.error()));
    // A patch is applied only when the file has the size it was recorded for and lies wholly
    // inside it; testing offset first keeps size minus offset from wrapping. On a 100-byte file, 4
    // bytes at offset 96 are written, at offset 97 skipped. Patches go in the order added, so a
    // later one wins where they overlap.
    if (e)
        for (const Patch& p : e->patches)
            if (p.file_size == bytes->size() && p.offset <= bytes->size() && p.bytes.size() <= bytes->size() - p.offset)
                std::memcpy(bytes->data() + p.offset, p.bytes.data(), p.bytes.size());
    return std::move(*bytes);
}

void TableFiles::replace(const std::string& name, std::string actual) {
    Entry& e = entries_[name];
    e.actual = std::move(actual);
    e.patches.clear();
}

void TableFiles::remove(const std::string& name) {
    Entry& e = entries_[name];
    e.actual.reset();
    e.patches.clear();
}

void TableFiles::patch(const std::string& name, uint64_t file_size, uint64_t offset, std::vector<uint8_t> bytes) {
    auto [it, fresh] = entries_.try_emplace(name);
    // A new entry reads its own file; an existing one keeps its target, so a patch after replace
    // lands on the replacement file and one after remove leaves the name absent.
    if (fresh) it->second.actual = name;
    it->second.patches.push_back(Patch{file_size, offset, std::move(bytes)});
}

}  // namespace orvala
