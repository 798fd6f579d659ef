// Semantic-version precedence, shared by the new server's client and the import: both decide
// the account and login generation from the installed version.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace kmt::usecase {

// Compares two versions by semantic-version precedence: major, minor and patch numerically, a
// pre-release below its release, build metadata ignored. A leading "v" is accepted and a
// missing minor or patch number counts as 0 ("1.1" reads as 1.1.0). Returns -1, 0 or 1, or
// "invalid semantic version: %q" for a text that is not a version.
Result<int> CompareVersions(std::string_view a, std::string_view b);

// True when `version` is 1.7.0 or later: the second generation of the new server's login and
// accounts.
Result<bool> IsNextVersion(std::string_view version);

}  // namespace kmt::usecase
