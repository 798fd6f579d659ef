#include "usecase/datadir/action_map.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt::usecase {
namespace {

TEST(ActionMapTest, DecodesDecimalNamesAndRefusesNonIntegerValues) {
    struct Case {
        std::string text;
        bool ok;
        std::map<std::int64_t, std::int64_t> map;
    };
    const Case cases[] = {
        {R"({"5":17,"x":3})", true, {{5, 17}}},
        {R"({"-4":1,"+6":2,"":3,"7a":4})", true, {{-4, 1}, {6, 2}}},
        {"{}", true, {}},
        {R"({"5":1.5})", false, {}},
        {R"({"5":"17"})", false, {}},
        {"[1]", false, {}},
        {"{", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto map = DecodeActionMap(c.text);
        ASSERT_EQ(map.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(map.value(), c.map);
        }
    }
    EXPECT_EQ(EncodeActionMap({{9, 1}, {10, 2}, {-1, 3}}), R"({"-1":3,"10":2,"9":1})");
}

}  // namespace
}  // namespace kmt::usecase
