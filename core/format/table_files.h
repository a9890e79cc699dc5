// The files of one table directory, opened by name ("table.dat",
// "table.lock", "table.f0", ...) for reading. Every file is opened without
// blocking and must be a regular file: anything else under one of these
// names gives not_regular_file() (datafile.h).
//
// Normally a name is the file of that name in the directory. While a commit
// is pending there and cannot be completed (pending_commit.h), the table is
// read through its journal instead: a name can stand for another file of
// the directory (the new file under its temporary name), for the file with
// patches laid over its bytes in memory, or for no file at all. The
// directory is never changed by reading.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/datafile.h"
#include "base/unique_fd.h"

namespace orvala {

// The name of a data file of a table: "table.f" followed by the data
// manager's sequence number and `suffix` ("", "i", "_TSM1", ...).
inline std::string data_file_name(uint32_t seq, std::string_view suffix = {}) {
    return "table.f" + std::to_string(seq) + std::string(suffix);
}

class TableFiles {
public:
    explicit TableFiles(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const { return dir_; }
    // `dir`/`name`: the file's path in messages.
    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

    // The file mapped read-only (Buffer). The error names the file opened.
    std::expected<Buffer, FileIoError> map(std::string_view name) const;
    // The same; none when there is no such file.
    std::expected<std::optional<Buffer>, FileIoError> map_if_present(std::string_view name) const;
    // The file read whole into memory (rather than mapped, so that the
    // bytes cannot change or vanish while they are decoded).
    std::expected<std::vector<uint8_t>, FileIoError> read(std::string_view name) const;

    // ---- reading through a pending commit ----

    // Whether any name stands for something else than its own file.
    bool reads_through() const { return !entries_.empty(); }
    // `name` is read from `actual`, another file of the directory (its
    // patches, if any, are dropped: the new file replaces the patched one).
    void replace(const std::string& name, std::string actual);
    // `name` is absent.
    void remove(const std::string& name);
    // `bytes` at `offset` of `name`, when that file has `file_size` bytes.
    void patch(const std::string& name, uint64_t file_size, uint64_t offset, std::vector<uint8_t> bytes);
    // Keeps `fd` open as long as these files are (the journal, whose lock
    // keeps the commit from being completed while it is read through).
    void hold(UniqueFd fd) { held_ = std::move(fd); }

private:
    struct Patch {
        uint64_t file_size = 0;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    struct Entry {
        std::optional<std::string> actual;  // none: the name is absent
        std::vector<Patch> patches;
    };
    // The entry of `name`, or null when it is its own file.
    const Entry* entry(std::string_view name) const;

    std::string dir_;
    std::map<std::string, Entry, std::less<>> entries_;
    UniqueFd held_;
};

}  // namespace orvala
