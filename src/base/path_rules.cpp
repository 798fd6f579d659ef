/*
 * Judges names by their text alone; the first two functions only answer yes or no, and JoinInside
 * also builds the path.
 */
#include "base/path_rules.hpp"

namespace kmt {

bool IsPlainName(std::string_view name) {
    return name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool EscapesDirectory(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return true;
    while (true) {
        const auto sep = name.find_first_of("/\\");
        // Components are compared before any normalising, so "a/../b" is refused although it would
        // resolve to "b", while "..." passes.
        if (name.substr(0, sep) == "..") return true;
        if (sep == std::string_view::npos) return false;
        name.remove_prefix(sep + 1);
    }
}

std::optional<std::filesystem::path> JoinInside(std::string_view dir, std::string_view relative) {
    // With its slash kept, "/../x" would normalise to "/x" and hide the climb.
    const std::size_t start = relative.find_first_not_of('/');
    const std::filesystem::path cleaned =
        std::filesystem::path(start == std::string_view::npos ? std::string_view() : relative.substr(start))
            .lexically_normal();
    // Normalising leaves ".." only at the front of a relative path, so the first element is
    // enough: "a/../../b" becomes "../b".
    if (!cleaned.empty() && *cleaned.begin() == "..") return std::nullopt;
    const std::string joined =
        dir.empty() ? std::string(relative) : std::string(dir) + "/" + std::string(relative);
    return std::filesystem::path(joined).lexically_normal();
}

}  // namespace kmt
