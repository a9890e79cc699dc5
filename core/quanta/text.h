// Reading unit and quantity strings as Unicode characters. The text is
// UTF-8; a byte that does not start a valid sequence reads as one
// character, U+FFFD, which no rule of the grammar accepts.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvala::quanta {

struct Char {
    uint32_t code;
    uint32_t size;  // bytes taken, at least 1
};

// The character at text[pos] (pos < text.size()).
inline Char char_at(std::string_view text, size_t pos) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return {b, 1};
    uint32_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > text.size()) return {0xFFFD, 1};
    uint32_t code = b & (0x7Fu >> len);
    for (uint32_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(text[pos + k]);
        if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMin[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {0xFFFD, 1};
    }
    return {code, len};
}

// The Unicode White_Space property.
inline bool is_white_space(uint32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvala::quanta
