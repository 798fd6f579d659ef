/*
 * Decides a version cutoff; a failed comparison is an error, never false.
 */
#include "entity/rules.hpp"

#include "base/semver.hpp"

namespace kmt::entity {

Result<bool> IsNextVersion(std::string_view version) {
    auto c = CompareVersions(version, "v1.7.0");
    if (!c) return c.error();
    return *c >= 0;
}

}  // namespace kmt::entity
