/*
 * Checks the URL helpers with two tables: one input escaped for four places in a request, and host
 * names judged as loopback or not. Each row runs under a trace naming its input, and the checks
 * don't stop the loop, so one run reports every failing row.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace kmt::net {
namespace {

TEST(Escape, KeepsOrdinaryValuesAndEncodesStructure) {
    struct Case {
        std::string input, segment, relative, query, form;
    };
    // The same character fares differently by place. In "images/bg/a b.png" the slash survives
    // only in the relative path, and the space becomes "+" only in the form. Dots are encoded
    // where a whole path piece is "." or "..": "a/../b" gives "a/%2E%2E/b" as a relative path, but
    // as one segment its slashes are encoded, so its dots stay.
    const Case cases[] = {
        {"192.168.127.1", "192.168.127.1", "192.168.127.1", "192.168.127.1", "192.168.127.1"},
        {"{3F2504E0}.png", "%7B3F2504E0%7D.png", "%7B3F2504E0%7D.png", "%7B3F2504E0%7D.png",
         "%7B3F2504E0%7D.png"},
        {"fe80::1", "fe80::1", "fe80::1", "fe80%3A%3A1", "fe80%3A%3A1"},
        {"admin_user-1~", "admin_user-1~", "admin_user-1~", "admin_user-1~", "admin_user-1~"},
        {"images/bg/a b.png", "images%2Fbg%2Fa%20b.png", "images/bg/a%20b.png", "images%2Fbg%2Fa%20b.png",
         "images%2Fbg%2Fa+b.png"},
        {"a?b#c", "a%3Fb%23c", "a%3Fb%23c", "a%3Fb%23c", "a%3Fb%23c"},
        {"x&y=z+1", "x&y=z+1", "x&y=z+1", "x%26y%3Dz%2B1", "x%26y%3Dz%2B1"},
        {"..", "%2E%2E", "%2E%2E", "..", ".."},
        {"a/../b", "a%2F..%2Fb", "a/%2E%2E/b", "a%2F..%2Fb", "a%2F..%2Fb"},
        {"./x", ".%2Fx", "%2E/x", ".%2Fx", ".%2Fx"},
        {"100%", "100%25", "100%25", "100%25", "100%25"},
        {"\xc3\xa9", "%C3%A9", "%C3%A9", "%C3%A9", "%C3%A9"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        EXPECT_EQ(EscapePathSegment(c.input), c.segment);
        EXPECT_EQ(EscapeRelativePath(c.input), c.relative);
        EXPECT_EQ(EscapeQueryValue(c.input), c.query);
        EXPECT_EQ(EscapeFormValue(c.input), c.form);
    }
}

TEST(IsLoopbackHost, KnowsTheLoopbackForms) {
    struct Case {
        std::string host;
        bool loopback;
    };
    // Names must match whole, IPv4 needs four valid parts starting with 127, and IPv6 counts by
    // value: "0::0001" equals "::1".
    const Case cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"127.12.0.9", true},
        {"[::1]", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"0::0001", true},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"127.0.0.1.example", false},
        {"localhost.example", false},
        {"::2", false},
        {"1::1", false},
        {"server.local", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("host \"" + c.host + "\"");
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
    }
}

}  // namespace
}  // namespace kmt::net
