/*
 * Checks the ordering of version texts and the refusal of malformed ones. Valid pairs are compared
 * in both directions, and refusals must quote the offending text in their message.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt {
namespace {

TEST(CompareVersions, SemanticPrecedence) {
    struct Case {
        std::string a, b;
        int order;
    };
    // Missing parts count as zero, so "1.7" equals "1.7.0", and build metadata after "+" is
    // ignored. Numeric prerelease parts compare as numbers: 2 comes before 10, though as text "10"
    // would sort first.
    const Case cases[] = {
        {"1.7.0", "v1.7.0", 0},
        {"1.7", "1.7.0", 0},
        {"v1", "1.0.0", 0},
        {"1.6.1", "1.7.0", -1},
        {"1.7.2", "1.7.0", 1},
        {"1.10.0", "1.9.9", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.7.0-rc.1", "1.7.0", -1},
        {"1.7.0-alpha", "1.7.0-alpha.1", -1},
        {"1.7.0-alpha.1", "1.7.0-alpha.beta", -1},
        {"1.7.0-2", "1.7.0-10", -1},
        {"1.7.0-beta.11", "1.7.0-rc.1", -1},
        {"1.7.0+build.5", "1.7.0", 0},
        {"1.7.0-rc.1+b", "1.7.0-rc.1", 0},
        {"01.07.00", "1.7.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const auto forward = CompareVersions(c.a, c.b);
        ASSERT_TRUE(forward.has_value()) << forward.error().message;
        EXPECT_EQ(*forward, c.order);
        // Swapping the operands must negate the order, so each row also covers its mirror image.
        EXPECT_EQ(*CompareVersions(c.b, c.a), -c.order);
    }
}

TEST(CompareVersions, RefusesWhatIsNotAVersion) {
    for (const std::string text : {"", "v", "x1.7.0", "1.7.0.1", "1..7", "1.7.", "1.7.0-", "1.7.0-a..b",
                                   "1.7.0+", "1.7.0_1", " 1.7.0", "V1.7.0", "99999999999999999999.0.0"}) {
        SCOPED_TRACE("\"" + text + "\"");
        const auto result = CompareVersions(text, "1.7.0");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "invalid semantic version: \"" + text + "\"");
    }
}

}  // namespace
}  // namespace kmt
