/*
 * Pins the boundary of IsNextVersion: 1.7.0 and later pass, with or without a leading v or as a
 * bare "2", while the prerelease 1.7.0-rc.1 sorts below 1.7.0.
 */
#include "entity/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt::entity {
namespace {

TEST(IsNextVersion, FromOneSevenZeroOn) {
    struct Case {
        std::string version;
        bool next;
    };
    const Case cases[] = {{"1.7.0", true},  {"1.7.1", true}, {"v1.7.2", true},     {"2", true},
                          {"1.6.1", false}, {"1.1", false},  {"1.7.0-rc.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(*IsNextVersion(c.version), c.next);
    }
}

}  // namespace
}  // namespace kmt::entity
