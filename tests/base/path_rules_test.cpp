/*
 * Checks three path rules with tables: whether a name is a single path element, whether a relative
 * name could leave its directory, and whether a join is cleaned and stays inside. The last rule
 * cleans ".." where it can, while the second refuses it outright.
 */
#include "base/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt {
namespace {

TEST(IsPlainName, OneElementOfAPath) {
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"", true},     {"pref_admin.json", true}, {"a..b", true}, {"...", true}, {".", false}, {"..", false},
        {"a/b", false}, {"a\\b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(IsPlainName(c.name), c.plain);
    }
}

TEST(EscapesDirectory, RefusesClimbingAndAbsoluteNames) {
    struct Case {
        std::string name;
        bool escapes;
    };
    // A whole ".." element is enough to refuse, so "a/.." fails, yet "a..b" and "..a" pass because
    // their dots are only part of an element. Backslashes separate elements too.
    const Case cases[] = {
        {"{abc}.png", false}, {"images/bg.png", false}, {"a..b/c..", false},  {"..a/b", false},
        {"..", true},         {"../x.png", true},       {"a/../../x", true},  {"a\\..\\x", true},
        {"a/..", true},       {"/etc/passwd", true},    {"\\share\\x", true}, {"C:x.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(EscapesDirectory(c.name), c.escapes);
    }
}

TEST(JoinInside, JoinsAndCleansButRefusesClimbingOut) {
    struct Case {
        std::string dir, relative;
        bool inside;
        std::string joined;
    };
    // "a/../b.png" never rises above data and becomes data/b.png; "icons/../../x" goes one level
    // too far and is refused.
    const Case cases[] = {
        {"data", "icons/router.png", true, "data/icons/router.png"},
        {"data", "/icons//./router.png", true, "data/icons/router.png"},
        {"data/", "a/../b.png", true, "data/b.png"},
        {"data", "../etc/passwd", false, ""},
        {"data", "icons/../../x", false, ""},
        {"data", "/../x", false, ""},
        {"data", "..", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto joined = JoinInside(c.dir, c.relative);
        EXPECT_EQ(joined.has_value(), c.inside);
        if (joined) {
            EXPECT_EQ(joined->string(), c.joined);
        }
    }
}

}  // namespace
}  // namespace kmt
