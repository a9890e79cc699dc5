// UTF-8 checks shared by the stream readers and the JSON text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvala {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of a code point (which must be a scalar value).
void append_utf8(std::string& out, uint32_t code);

// Text from a data file: UTF-8 with each invalid sequence (its maximal valid
// prefix, at least one byte) replaced by U+FFFD.
void append_text(std::string& out, std::span<const uint8_t> bytes);
std::string decode_text(std::span<const uint8_t> bytes);

}  // namespace orvala
