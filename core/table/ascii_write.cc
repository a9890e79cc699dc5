// Writing the plain-text table format (ascii_table.h).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/datafile.h"
#include "base/internal_error.h"
#include "base/unique_fd.h"
#include "format/utf8.h"
#include "format/value_debug.h"
#include "table/ascii_table.h"

namespace orvala {
namespace {

// Plain to_chars is the shortest text that reads back to the same value, in
// fixed or exponent notation, whichever is shorter (1e+21 rather than 22
// digits; 1e+100 rather than 101).
template <class Real>
void append_real(std::string& out, Real value) {
    // NaN is tested first because it compares false to everything, so the sign test on the
    // infinity branch would misroute it; the reader accepts "NaN", "inf" and "-inf" in any letter
    // case.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
    } else {
        char buf[64];
        // 64 bytes is more than the longest shortest-form double or float text needs, so to_chars
        // cannot run out of room here and res.ptr marks the end of the digits.
        auto res = std::to_chars(buf, buf + sizeof buf, value);
        out.append(buf, res.ptr);
    }
}

template <class Int>
void append_int(std::string& out, Int value) {
    // 24 bytes covers any 64-bit integer: at most 20 characters, including a minus sign.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// Integers read back through a 32-bit int column.
template <class Int>
bool fits_int32(Int value) {
    // in_range compares across signedness by value, so uint32_t 3000000000 is refused while
    // int64_t -5 passes.
    return std::in_range<int32_t>(value);
}

// Why a text is not a token that reads back as itself; null when it is.
const char* token_trouble(std::string_view text) {
    if (text.empty()) return "an empty string";
    if (!is_valid_utf8(text)) return "a string that is not UTF-8";
    if (has_white_space(text)) return "a string with white space";
    return nullptr;
}

// The cell's tokens appended to `out`; the reason it has none that read
// back equal otherwise.
const char* append_cell(std::string& out, const RecordValue& v) {
    // Every refusal returns before anything is appended, so on a non-null result `out` is exactly
    // as it was.
    switch (v.kind()) {
        case RecordValue::Kind::Bool: out += std::get<bool>(v) ? '1' : '0'; break;
        case RecordValue::Kind::UChar: append_int(out, std::get<uint8_t>(v)); break;
        case RecordValue::Kind::Short: append_int(out, std::get<int16_t>(v)); break;
        case RecordValue::Kind::UShort: append_int(out, std::get<uint16_t>(v)); break;
        case RecordValue::Kind::Int: append_int(out, std::get<int32_t>(v)); break;
        case RecordValue::Kind::UInt:
            if (!fits_int32(std::get<uint32_t>(v))) return "an integer beyond 32 bits";
            append_int(out, std::get<uint32_t>(v));
            break;
        case RecordValue::Kind::Int64:
            if (!fits_int32(std::get<int64_t>(v))) return "an integer beyond 32 bits";
            append_int(out, std::get<int64_t>(v));
            break;
        case RecordValue::Kind::Float: append_real(out, std::get<float>(v)); break;
        case RecordValue::Kind::Double: append_real(out, std::get<double>(v)); break;
        case RecordValue::Kind::Complex: {
            // Each part is formatted at float precision and separated by one space, giving the two
            // tokens an X column reads per cell.
            const auto& c = std::get<std::complex<float>>(v);
            append_real(out, c.real());
            out += ' ';
            append_real(out, c.imag());
            break;
        }
        case RecordValue::Kind::DComplex: {
            const auto& c = std::get<std::complex<double>>(v);
            append_real(out, c.real());
            out += ' ';
            append_real(out, c.imag());
            break;
        }
        case RecordValue::Kind::String: {
            const std::string& text = std::get<std::string>(v);
            // Checked before appending, so a refused string leaves `out` untouched.
            if (const char* why = token_trouble(text)) return why;
            out += text;
            break;
        }
        case RecordValue::Kind::Table: {
            const std::string& text = std::get<TableRef>(v).reference;
            if (const char* why = token_trouble(text)) return why;
            out += text;
            break;
        }
        // No tokens are written for these kinds; the cell is refused outright.
        case RecordValue::Kind::Record: return "a record";
        case RecordValue::Kind::Array: return "an array";
    }
    // Null means the cell's tokens were appended.
    return nullptr;
}

}  // namespace

char ascii_letter_of(const RecordValue* first) {
    // A column with no rows has no first cell and falls back to S.
    if (first == nullptr) return 'S';
    switch (first->kind()) {
        case RecordValue::Kind::UChar:
        case RecordValue::Kind::Short:
        case RecordValue::Kind::UShort:
        case RecordValue::Kind::Int:
        case RecordValue::Kind::UInt:
        case RecordValue::Kind::Int64: return 'I';
        case RecordValue::Kind::Float: return 'R';
        case RecordValue::Kind::Double: return 'D';
        case RecordValue::Kind::Complex:
        case RecordValue::Kind::DComplex: return 'X';
        case RecordValue::Kind::Bool: return 'B';
        // Record and Array also land here as S, but append_cell refuses them when their cells are
        // added.
        default: return 'S';
    }
}

AsciiResult<void> AsciiWriter::start_column(std::string_view name) {
    // Name troubles carry no row: has_row stays false.
    auto refuse = [&](const char* what) {
        return std::unexpected(AsciiError(AsciiError::NoTextForm{std::string(name), false, 0, what}));
    };
    if (name.empty()) return refuse("an empty name");
    if (!is_valid_utf8(name)) return refuse("a name that is not UTF-8");
    if (has_white_space(name)) return refuse("a name with white space");
    // A reader skips a byte-order mark at the start of the text.
    if (columns_.empty() && name.starts_with("\xEF\xBB\xBF")) return refuse("a name starting with a byte-order mark");
    Column column;
    column.name = std::string(name);
    // One end offset per row is the most a column ever holds, since add_cells refuses more cells
    // than rows.
    column.ends.reserve(nrow_);
    columns_.push_back(std::move(column));
    return {};
}

AsciiResult<void> AsciiWriter::add_cells(std::span<const RecordValue> cells) {
    // A broken call order is a caller bug, so it throws rather than returning an AsciiError.
    if (columns_.empty()) throw InternalError("ascii writer: cells before a column");
    Column& column = columns_.back();
    // Compares against the rows still free: with nrow_ 10 and 8 cells added, a batch of 3 throws.
    if (cells.size() > nrow_ - column.ends.size()) throw InternalError("ascii writer: more cells than rows");
    // Only the column's very first cell sets the letter; later cells are still formatted by their
    // own kind.
    if (column.ends.empty() && !cells.empty()) column.letter = ascii_letter_of(&cells[0]);
    for (const RecordValue& v : cells) {
        if (const char* why = append_cell(column.tokens, v)) {
            // The row is the zero-based index of the refused cell; cells before it in this batch
            // stay appended.
            return std::unexpected(AsciiError(AsciiError::NoTextForm{column.name, true, column.ends.size(), why}));
        }
        column.ends.push_back(column.tokens.size());
        // Fires exactly once, at the 1024th cell, and only for more than 2048 rows: 5120 bytes
        // over 1024 cells with nrow_ 4096 reserves 5 * 4096 * 9 / 8 = 23040 bytes.
        if (column.ends.size() == 1024 && nrow_ > 2048) {
            // Room for the rest at the rate of the first cells, so the
            // tokens are not copied on every growth.
            column.tokens.reserve(column.tokens.size() / 1024 * nrow_ * 9 / 8);
        }
    }
    return {};
}

void AsciiWriter::check_complete() const {
    // text() and write_file() index ends[r] for every row, so every column must have exactly nrow_
    // cells first.
    for (const Column& c : columns_) {
        if (c.ends.size() != nrow_) throw InternalError("ascii writer: a column of another row count");
    }
}

std::string AsciiWriter::head() const {
    std::string out;
    // Names, then letters, each joined by single spaces, in the order the columns were started.
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += ' ';
        out += columns_[i].name;
    }
    out += '\n';
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += ' ';
        out += columns_[i].letter;
    }
    out += '\n';
    return out;
}

void AsciiWriter::append_rows(std::string& out, uint64_t first, uint64_t end) const {
    for (uint64_t r = first; r < end; ++r) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (i) out += ' ';
            // ends holds end offsets only, so a cell starts where the previous one ended: tokens
            // "1.522" with ends {3, 5} give row 1 the range [3, 5), "22".
            uint64_t begin = r == 0 ? 0 : c.ends[r - 1];
            out.append(c.tokens, begin, c.ends[r] - begin);
        }
        out += '\n';
    }
}

std::string AsciiWriter::text() const {
    check_complete();
    // An estimate: the two header line feeds plus one per row, and per column its name, letter,
    // separators and every cell's tokens.
    size_t size = 2 + nrow_;
    for (const Column& c : columns_) size += c.name.size() + 2 + c.tokens.size() + nrow_;
    std::string out = head();
    out.reserve(size);
    append_rows(out, 0, nrow_);
    return out;
}

namespace {

std::string errno_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop resends the rest, and an interrupted
        // call is retried.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A new file next to `target` under a name nobody else holds: the open
// descriptor and the name.
std::pair<UniqueFd, std::string> create_temp_beside(const std::string& target) {
    // dir keeps its trailing slash, so "out/t.txt" gives names like "out/.t.txt.tmp-<pid>-0"; with
    // no slash the temporary goes in the current directory.
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The counter is shared by every call in the process, and together with the process id it
    // varies the name; O_EXCL refuses a name already taken, so the loop moves on to the next
    // number.
    static std::atomic<uint64_t> counter{0};
    for (;;) {
        std::string name = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Any open failure other than EEXIST returns an empty descriptor with errno still set for
        // the caller.
        if (fd || errno != EEXIST) return {std::move(fd), std::move(name)};
    }
}

}  // namespace

AsciiResult<void> AsciiWriter::write_file(const std::string& path) const {
    check_complete();
    auto unwritable = [&](int err) {
        return std::unexpected(AsciiError(AsciiError::Unwritable{path, errno_text(err)}));
    };
    // The file replaced is the one a link at `path` leads to; a device or a
    // pipe cannot be replaced and is written as it is.
    std::string target = path;
    struct stat st {};
    // stat follows links, so st describes the file a link leads to, while lstat tells whether
    // `path` itself is a link.
    bool exists = ::stat(path.c_str(), &st) == 0;
    struct stat lst {};
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // The resolved path puts the temporary beside the real file, so the rename replaces that
        // file rather than the link.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return unwritable(errno);
        target = real;
        std::free(real);
    }
    // A missing path is not in place: it is created through a temporary like a regular file.
    bool in_place = exists && !S_ISREG(st.st_mode);

    UniqueFd fd;
    std::string temp;
    if (in_place) {
        fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    } else {
        std::tie(fd, temp) = create_temp_beside(target);
    }
    if (!fd) return unwritable(errno);
    auto fail = [&]() {
        // errno is saved before unlink can change it.
        int err = errno;
        if (!temp.empty()) ::unlink(temp.c_str());
        return unwritable(err);
    };
    // A replaced file keeps its permission bits.
    if (exists && !in_place && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail();

    // Rows go out in pieces of about a megabyte: the whole text is never
    // held at once.
    std::string piece = head();
    // Twice the flush threshold, since one row appended after the piece is almost full may push it
    // past a megabyte.
    piece.reserve(1 << 21);
    for (uint64_t r = 0; r < nrow_; ++r) {
        append_rows(piece, r, r + 1);
        if (piece.size() >= (1 << 20)) {
            if (!write_all(fd.get(), piece)) return fail();
            piece.clear();
        }
    }
    // The remainder, which for a short table is the whole text including the header.
    if (!write_all(fd.get(), piece)) return fail();
    if (in_place) {
        // Written in place there is no temporary to remove and no fsync.
        if (::close(fd.release()) != 0) return unwritable(errno);
        return {};
    }
    // The data reaches disk before the rename makes it visible under `target`.
    if (::fsync(fd.get()) != 0) return fail();
    if (::close(fd.release()) != 0) return fail();
    // The temporary sits in the target's own directory, so the rename replaces the old file in one
    // step; on failure the temporary is unlinked.
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail();
    return {};
}

}  // namespace orvala
