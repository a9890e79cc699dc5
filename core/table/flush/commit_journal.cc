/*
 * Serializes commit steps into the journal byte format and reads them back with full validation.
 * Encoding appends fixed-width fields and length-prefixed names to a growing chunk, splitting off
 * a piece whenever a large patch's bytes are borrowed rather than copied, then hashes every piece
 * in order and appends that hash. Decoding goes through a bounds-checked Cursor, so every field
 * read fails instead of overrunning. The checked decoder verifies the trailing hash before
 * parsing. The unchecked one skips the hash but runs the same step checks.
 */
#include "table/flush/commit_journal.h"

#include <cstring>

#include "format/byteorder.h"

namespace orvala {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'C', 'M', 'T', '0', '1'};

// Must match the running hash in encode_commit_journal_pieces byte for byte, since decode compares
// the stored value against this over the same bytes.
uint64_t fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Grows the vector first, then stores into its new tail, using the journal's little-endian order.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.resize(out.size() + 2);
    store_u16(out.data() + out.size() - 2, v, true);
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    store_u32(out.data() + out.size() - 4, v, true);
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    out.resize(out.size() + 8);
    store_u64(out.data() + out.size() - 8, v, true);
}
void put_bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    // resize and copy rather than insert: g++ 12 warns falsely about an
    // overlap in vector::insert of a char range.
    const size_t at = out.size();
    out.resize(at + n);
    if (n) std::memcpy(out.data() + at, p, n);
}
// Read back by Cursor::name as a u16 length followed by that many bytes.
void put_name(std::vector<uint8_t>& out, const std::string& name) {
    put_u16(out, static_cast<uint16_t>(name.size()));
    put_bytes(out, name.data(), name.size());
}

// A cursor that refuses to read past the end.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> b) : b_(b) {}
    size_t remaining() const { return b_.size() - pos_; }
    // On a short read nothing moves, so a failed field leaves pos_ where it was and the caller
    // only reports the failure.
    bool take(size_t n, const uint8_t*& p) {
        if (n > remaining()) return false;
        p = b_.data() + pos_;
        pos_ += n;
        return true;
    }
    bool u8(uint8_t& v) {
        const uint8_t* p;
        if (!take(1, p)) return false;
        v = *p;
        return true;
    }
    bool u16(uint16_t& v) {
        const uint8_t* p;
        if (!take(2, p)) return false;
        v = load_u16(p, true);
        return true;
    }
    bool u32(uint32_t& v) {
        const uint8_t* p;
        if (!take(4, p)) return false;
        v = load_u32(p, true);
        return true;
    }
    bool u64(uint64_t& v) {
        const uint8_t* p;
        if (!take(8, p)) return false;
        v = load_u64(p, true);
        return true;
    }
    bool name(std::string& s) {
        uint16_t n;
        const uint8_t* p;
        if (!u16(n) || !take(n, p)) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }

private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

}  // namespace

bool is_commit_file_name(std::string_view name, bool patch) {
    // With patch false, "table.lock" is refused and "table.f3i" passes through the prefix rule. An
    // empty name, or one over 255 bytes, is refused before any other check.
    if (name.empty() || name.size() > 255) return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    if (name == "table.dat") return true;
    if (patch && name == "table.lock") return true;
    return name.starts_with("table.f");
}

// Pieces come out in file order. A 5000-byte patch ends the current chunk just after its length
// field, then appears as a borrowed view, and the bytes after it start a fresh chunk.
FileBytes encode_commit_journal_pieces(std::span<const CommitStep> steps) {
    // Patch bytes of at least this size are borrowed; the rest is copied.
    constexpr size_t kBorrow = 4096;
    FileBytes out;
    std::vector<uint8_t> chunk;
    chunk.insert(chunk.end(), kMagic, kMagic + 8);
    put_u32(chunk, static_cast<uint32_t>(steps.size()));
    for (const auto& s : steps) {
        chunk.push_back(static_cast<uint8_t>(s.kind));
        put_name(chunk, s.name);
        if (s.kind != CommitStep::Kind::Patch) continue;
        put_u64(chunk, s.file_size);
        put_u64(chunk, s.offset);
        put_u64(chunk, s.bytes.size());
        if (s.bytes.size() < kBorrow) {
            chunk.insert(chunk.end(), s.bytes.begin(), s.bytes.end());
            continue;
        }
        out.append(std::move(chunk));
        // A moved-from vector is valid but unspecified, so it is reset before it is filled again.
        chunk = {};
        out.append_view(s.bytes);
    }
    // The hash of every byte before it, piece by piece.
    uint64_t h = 0xcbf29ce484222325ULL;
    auto hash = [&](std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) {
            h ^= b;
            h *= 0x100000001b3ULL;
        }
    };
    for (const auto& piece : out.pieces()) hash({piece.data, static_cast<size_t>(piece.size)});
    // The open chunk is hashed last and the hash is appended after it, so the stored value covers
    // magic, count and every step, the same span decode passes to fnv1a.
    hash(chunk);
    put_u64(chunk, h);
    out.append(std::move(chunk));
    return out;
}

std::vector<uint8_t> encode_commit_journal(std::span<const CommitStep> steps) {
    return encode_commit_journal_pieces(steps).flatten();
}

namespace {

// The steps of a journal's body (the bytes between the magic and the
// checksum), or what is wrong with them.
std::expected<std::vector<CommitStep>, std::string> decode_steps(std::span<const uint8_t> body) {
    Cursor c(body);
    uint32_t count;
    if (!c.u32(count)) return std::unexpected("no step count");
    // Each step takes at least 3 bytes.
    if (count > c.remaining() / 3) return std::unexpected("step count beyond the data");
    std::vector<CommitStep> steps;
    steps.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        CommitStep s;
        uint8_t kind;
        if (!c.u8(kind) || !c.name(s.name)) return std::unexpected("truncated step");
        // The accepted values 1 to 3 are exactly the Kind enumerators, so the cast on the next
        // line always yields a named kind.
        if (kind < 1 || kind > 3) return std::unexpected("unknown step kind " + std::to_string(kind));
        s.kind = static_cast<CommitStep::Kind>(kind);
        if (!is_commit_file_name(s.name, s.kind == CommitStep::Kind::Patch))
            return std::unexpected("not a table file name");
        if (s.kind == CommitStep::Kind::Patch) {
            uint64_t len;
            const uint8_t* p;
            if (!c.u64(s.file_size) || !c.u64(s.offset) || !c.u64(len)) return std::unexpected("truncated patch");
            // Subtracting only after offset ≤ file_size avoids overflow. For example, size 100,
            // offset 90 and length 20 is refused because 20 > 10.
            if (s.offset > s.file_size || len > s.file_size - s.offset) return std::unexpected("patch beyond its file");
            if (len > c.remaining() || !c.take(len, p)) return std::unexpected("truncated patch bytes");
            s.bytes.assign(p, p + len);
        }
        steps.push_back(std::move(s));
    }
    // A count that is too small would otherwise leave a decoded prefix while later bytes were
    // silently ignored.
    if (c.remaining() != 0) return std::unexpected("bytes after the last step");
    return steps;
}

bool has_header(std::span<const uint8_t> bytes) {
    // 20 bytes is the smallest journal: 8 magic, a 4-byte count of zero and the 8-byte hash.
    return bytes.size() >= 20 && std::memcmp(bytes.data(), kMagic, 8) == 0;
}

}  // namespace

std::expected<std::vector<CommitStep>, std::string> decode_commit_journal(std::span<const uint8_t> bytes) {
    auto bad = [](std::string what) { return std::unexpected("damaged commit journal: " + std::move(what)); };
    if (!has_header(bytes)) return bad("no journal header");
    // The body keeps the magic, because the hash covers it; only decode_steps skips it.
    auto body = bytes.first(bytes.size() - 8);
    if (load_u64(bytes.data() + body.size(), true) != fnv1a(body)) return bad("checksum mismatch");
    auto steps = decode_steps(body.subspan(8));
    if (!steps) return bad(steps.error());
    return steps;
}

std::optional<std::vector<CommitStep>> decode_commit_journal_steps(std::span<const uint8_t> bytes) {
    if (!has_header(bytes)) return std::nullopt;
    // Drops the 8 magic bytes and the final 8 bytes, taken to be the hash, without comparing them.
    auto steps = decode_steps(bytes.subspan(8, bytes.size() - 16));
    if (!steps) return std::nullopt;
    return std::move(*steps);
}

}  // namespace orvala
