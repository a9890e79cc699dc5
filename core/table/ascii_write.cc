// Writing the plain-text table format (ascii_table.h).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "format/datafile.h"
#include "base/internal_error.h"
#include "base/unique_fd.h"
#include "format/value_debug.h"
#include "table/ascii_table.h"

namespace orvala {
namespace {

// Fixed notation without a precision is the shortest text in that notation
// that reads back to the same value; the longest (double denormals) is
// about 330 characters.
template <class Real>
void append_real(std::string& out, Real value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
    } else {
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        out.append(buf, res.ptr);
    }
}

template <class Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_cell(std::string& out, const RecordValue& v) {
    switch (v.kind()) {
        case RecordValue::Kind::Bool: out += std::get<bool>(v) ? '1' : '0'; break;
        case RecordValue::Kind::UChar: append_int(out, std::get<uint8_t>(v)); break;
        case RecordValue::Kind::Short: append_int(out, std::get<int16_t>(v)); break;
        case RecordValue::Kind::UShort: append_int(out, std::get<uint16_t>(v)); break;
        case RecordValue::Kind::Int: append_int(out, std::get<int32_t>(v)); break;
        case RecordValue::Kind::UInt: append_int(out, std::get<uint32_t>(v)); break;
        case RecordValue::Kind::Int64: append_int(out, std::get<int64_t>(v)); break;
        case RecordValue::Kind::Float: append_real(out, std::get<float>(v)); break;
        case RecordValue::Kind::Double: append_real(out, std::get<double>(v)); break;
        case RecordValue::Kind::Complex: {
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
        case RecordValue::Kind::String: out += std::get<std::string>(v); break;
        case RecordValue::Kind::Table: out += std::get<TableRef>(v).reference; break;
        case RecordValue::Kind::Record:
        case RecordValue::Kind::Array: out += debug_form(v); break;
    }
}

}  // namespace

char ascii_letter_of(const RecordValue* first) {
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
        default: return 'S';
    }
}

void AsciiWriter::start_column(std::string_view name) {
    Column column;
    column.name = std::string(name);
    column.ends.reserve(nrow_);
    columns_.push_back(std::move(column));
}

void AsciiWriter::add_cells(std::span<const RecordValue> cells) {
    if (columns_.empty()) throw InternalError("ascii writer: cells before a column");
    Column& column = columns_.back();
    if (cells.size() > nrow_ - column.ends.size()) throw InternalError("ascii writer: more cells than rows");
    if (column.ends.empty() && !cells.empty()) column.letter = ascii_letter_of(&cells[0]);
    for (const RecordValue& v : cells) {
        append_cell(column.tokens, v);
        column.ends.push_back(column.tokens.size());
        if (column.ends.size() == 1024 && nrow_ > 2048) {
            // Room for the rest at the rate of the first cells, so the
            // tokens are not copied on every growth.
            column.tokens.reserve(column.tokens.size() / 1024 * nrow_ * 9 / 8);
        }
    }
}

void AsciiWriter::check_complete() const {
    for (const Column& c : columns_) {
        if (c.ends.size() != nrow_) throw InternalError("ascii writer: a column of another row count");
    }
}

std::string AsciiWriter::head() const {
    std::string out;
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
            uint64_t begin = r == 0 ? 0 : c.ends[r - 1];
            out.append(c.tokens, begin, c.ends[r] - begin);
        }
        out += '\n';
    }
}

std::string AsciiWriter::text() const {
    check_complete();
    size_t size = 2 + nrow_;
    for (const Column& c : columns_) size += c.name.size() + 2 + c.tokens.size() + nrow_;
    std::string out = head();
    out.reserve(size);
    append_rows(out, 0, nrow_);
    return out;
}

AsciiResult<void> AsciiWriter::write_file(const std::string& path) const {
    check_complete();
    auto unwritable = [&]() {
        return std::unexpected(
            AsciiError(AsciiError::Unwritable{path, os_error_text(std::error_code(errno, std::generic_category()))}));
    };
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return unwritable();
    auto put = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    // Rows go out in pieces of about a megabyte: the whole text is never
    // held at once.
    std::string piece = head();
    piece.reserve(1 << 21);
    for (uint64_t r = 0; r < nrow_; ++r) {
        append_rows(piece, r, r + 1);
        if (piece.size() >= (1 << 20)) {
            if (!put(piece)) return unwritable();
            piece.clear();
        }
    }
    if (!put(piece)) return unwritable();
    if (::close(fd.release()) != 0) return unwritable();
    return {};
}

}  // namespace orvala
