/*
 * Validates, encodes and repairs UTF-8. is_valid_utf8 gives up at the first bad sequence, while
 * append_text keeps going and turns each bad sequence into U+FFFD, judging lead and second bytes
 * by ranges so that overlong forms, surrogates and values above U+10FFFF fail by their second
 * byte. decode_text is append_text into a fresh string.
 */
#include "format/utf8.h"

namespace orvala {

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t min;
        uint32_t code;
        // The lead byte fixes the length and the smallest code point that length may encode;
        // continuation bytes 80..BF and F8..FF are not leads and fail.
        if ((b & 0xE0) == 0xC0) {
            len = 2, min = 0x80, code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, min = 0x800, code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, code = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) return false;
            code = (code << 6) | (c & 0x3F);
        }
        // Below min is an overlong form: C0 80 decodes to 0, under 0x80, and fails.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Each branch uses the shortest length for the value: U+00E9 becomes C3 A9, that is 0xC0 or 3,
// then 0x80 or 0x29.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

namespace {

void check_utf8_tail(std::span<const uint8_t> s, size_t i, size_t len, uint8_t lo, uint8_t hi, size_t& valid) {
    // Counts how many bytes of the sequence starting at s[i] are a valid
    // prefix: the lead byte, then a second byte in [lo, hi], then 80..BF.
    valid = 1;
    for (size_t j = 1; j < len; ++j) {
        if (i + j >= s.size()) return;
        uint8_t c = s[i + j];
        uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
        if (c < l || c > h) return;
        ++valid;
    }
}

}  // namespace

void append_text(std::string& out, std::span<const uint8_t> s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        // Runs of ASCII go in one piece.
        size_t start = i;
        while (i < n && s[i] < 0x80) ++i;
        if (i > start) out.append(reinterpret_cast<const char*>(s.data() + start), i - start);
        if (i >= n) break;
        uint8_t b = s[i];
        size_t len = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        // C0, C1, F5..FF and stray continuation bytes leave len at 0 and become one U+FFFD each.
        // The narrowed second-byte ranges reject E0 overlongs, ED surrogates, F0 overlongs and F4
        // values above U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        size_t valid = 0;
        if (len) check_utf8_tail(s, i, len, lo, hi, valid);
        if (len && valid == len) {
            out.append(reinterpret_cast<const char*>(s.data() + i), len);
            i += len;
        } else {
            // The maximal valid prefix of a sequence (at least one byte)
            // becomes one replacement character.
            out.append("\xEF\xBF\xBD");
            // E2 82 followed by 'A' gives one U+FFFD for the two bytes, then 'A' on the next pass.
            i += valid ? valid : 1;
        }
    }
}

std::string decode_text(std::span<const uint8_t> bytes) {
    std::string out;
    // The reservation is exact for valid input; a replacement never takes fewer bytes than it
    // replaces, so output is never shorter.
    out.reserve(bytes.size());
    append_text(out, bytes);
    return out;
}

}  // namespace orvala
