// The Unicode Alphabetic property, which decides the characters that may
// make up a unit name.
#pragma once

#include <cstdint>

namespace orvala {

// For code points from U+00AA upwards (the table in alphabetic.cc).
bool is_alphabetic_from_aa(uint32_t code);

// Whether a code point (a Unicode scalar value) is alphabetic.
inline bool is_alphabetic(uint32_t code) {
    if (code < 0x80) return (code | 0x20) - 'a' < 26;
    return code >= 0xAA && is_alphabetic_from_aa(code);
}

}  // namespace orvala
