// The rules for a table path that a caller names, shared by the Python
// functions and the TaQL statements, so that no text reaches the file
// system in a form the caller did not mean.
//
// A path is text handed to the system's calls, which end it at the first
// NUL byte: a NUL anywhere would silently name a different file, so it is
// refused, as is the empty path (the system takes it as the current
// directory in some calls and as nothing in others). A path that is to be
// created, copied to or removed must also name a directory of its own:
// not the root, and not one whose last component is "." or ".." (removing
// "x.tab/." removes the files of x.tab and then fails on "."; removing
// ".." removes the parent). Trailing slashes add nothing to a table path
// but make the system follow a final symbolic link, so they are dropped
// before any use: "lnk/" names the link, as "lnk" does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "format/quoted.h"  // clipped

namespace orvala {

// Why `path` cannot name a table at all (empty, or holding a NUL), or
// nullopt when it can.
std::optional<std::string> path_refusal(std::string_view path);

// Why `path` cannot be the target of a create, copy or removal: the
// refusals above, the root, or a last component "." or "..".
std::optional<std::string> target_refusal(std::string_view path);

// `path` without its trailing slashes ("/" stays "/").
std::string without_trailing_slashes(std::string_view path);

}  // namespace orvala
