/*
 * Vets caller-named table paths: path_refusal rejects empty or NUL-holding text, and
 * target_refusal adds that a path to create, copy or remove must not be the root or end in "." or
 * "..".
 */
#include "table/table_path.h"

#include "format/quoted.h"

namespace orvala {

std::optional<std::string> path_refusal(std::string_view path) {
    if (path.empty()) return std::string("empty table path");
    if (path.find('\0') != std::string_view::npos)
        return "table path " + quoted_form(clipped(path)) + " holds a NUL character";
    return std::nullopt;
}

std::string without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::optional<std::string> target_refusal(std::string_view path) {
    if (auto why = path_refusal(path)) return why;
    const std::string p = without_trailing_slashes(path);
    // Slashes are stripped first, so "x.tab/./" still yields last component "."; a path without a
    // slash is its own last component.
    const size_t slash = p.find_last_of('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    if (p == "/" || last == "." || last == "..")
        return "table path " + quoted_form(clipped(path)) + " names no table directory of its own (the root, \".\" or \"..\")";
    return std::nullopt;
}

}  // namespace orvala
