// The rules that keep a name taken from a server or a data file inside the directory it is
// placed in. Pure text: nothing here touches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kmt {

// True for a name that stays one element of a path: not "." or "..", without a slash or a
// backslash. The empty name passes.
bool IsPlainName(std::string_view name);

// True when a relative name would leave the directory it is placed in: it is absolute (begins
// with "/" or "\", or a drive letter and ":") or one of its components, split at "/" and "\", is
// "..".
bool EscapesDirectory(std::string_view name);

// `dir` + "/" + `relative`, normalised, when `relative` (leading slashes taken as relative)
// stays inside `dir` once normalised; nothing when it would climb out through "..".
std::optional<std::filesystem::path> JoinInside(std::string_view dir, std::string_view relative);

}  // namespace kmt
