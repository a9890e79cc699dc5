// The quoted ("debug") form in which messages show names, tokens and string
// values: wrapped in double quotes, with `"` and `\` escaped by a backslash,
// tab, CR, LF and NUL as \t \r \n \0, and every other control character as
// \u{hex}. Printable text, including non-ASCII UTF-8, is copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvala {

std::string quoted_form(std::string_view text);

// A path, name or value as embedded in a message: the text whole up to
// kMessageClip bytes, else its first bytes (never part of a UTF-8
// character) and "...", so that a huge input gives a message of a
// readable size.
inline constexpr size_t kMessageClip = 200;
std::string clipped(std::string_view text);

}  // namespace orvala
