/*
 * Runs ParseDecimal over one table of texts under both plus-sign policies and compares each result
 * with an expected optional 64-bit value, where nullopt stands for refusal.
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kmt {
namespace {

TEST(ParseDecimal, WholeTextWithinSixtyFourBits) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> accepted, refused;  // by PlusSign
    };
    // INT64_MAX and INT64_MIN themselves parse, while 9223372036854775808, one above the maximum,
    // is refused instead of wrapping. A lone sign, a second sign, a leading blank or a trailing
    // letter refuses the whole text.
    const Case cases[] = {
        {"7", 7, 7},
        {"-3", -3, -3},
        {"+12", 12, std::nullopt},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, INT64_MIN},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-3", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDecimal(c.text, PlusSign::Accepted), c.accepted);
        EXPECT_EQ(ParseDecimal(c.text, PlusSign::Refused), c.refused);
    }
}

}  // namespace
}  // namespace kmt
