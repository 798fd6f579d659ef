// Semantic-version precedence of the servers' version texts.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace kmt {

// Compares two versions by semantic-version precedence: major, minor and patch numerically, a
// pre-release below its release, build metadata ignored. A leading "v" is accepted and a
// missing minor or patch number counts as 0 ("1.1" reads as 1.1.0). Returns -1, 0 or 1, or
// "invalid semantic version: %q" for a text that is not a version.
Result<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace kmt
