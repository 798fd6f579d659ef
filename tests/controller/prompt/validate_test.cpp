/*
 * Runs portValidate over a table of strings and checks which it accepts. There is no port range:
 * -1, 80.5 and 99999 pass because they parse as doubles, while blanks, trailing characters, hex
 * and the overflowing 1e999 are refused.
 */
#include "controller/prompt/validate.hpp"

#include <gtest/gtest.h>

namespace kmt::controller::prompt {
namespace {

TEST(PortValidate, AcceptsWhatParsesAsADoubleAndNothingElse) {
    struct Case {
        std::string input;
        bool accepted;
    };
    const Case cases[] = {
        {"443", true},  {"8443", true}, {"80.5", true},  {"-1", true},    {"1e3", true},    {"+80", true},
        {".5", true},   {"5.", true},   {"0", true},     {"99999", true}, {"", false},      {"80a", false},
        {" 80", false}, {"80 ", false}, {"+-1", false},  {"1e", false},   {"1e999", false}, {"8_0", false},
        {"--1", false}, {"+", false},   {"0x50", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        const auto result = portValidate(c.input);
        EXPECT_EQ(result.has_value(), c.accepted);
        // error() may be read just when no value is held.
        if (!c.accepted && !result.has_value()) {
            EXPECT_EQ(result.error().message, "invalid number");
        }
    }
}

}  // namespace
}  // namespace kmt::controller::prompt
