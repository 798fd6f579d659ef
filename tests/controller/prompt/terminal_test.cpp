/*
 * Tests the prompts in-process on a StreamTerminal fed from a string. A Scripted object installs
 * the terminal for its lifetime, a test calls Select, Text or Confirm, and then looks at the
 * result and the drawn text. Interactive terminals read single keys, with arrows, backspace and
 * control characters; the others take one line per prompt. Input that runs out gives the error
 * "^D", so a script that is too short fails instead of hanging.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "controller/prompt/prompt.hpp"
#include "controller/prompt/validate.hpp"

namespace kmt::controller::prompt {
namespace {

// The escape sequences a terminal sends for the down and up arrows in its normal cursor mode.
const char* const k_down = "\x1b[B";
const char* const k_up = "\x1b[A";

// Runs prompts on a terminal fed with `keys`; what they drew lands in `screen`.
struct Scripted {
    // The terminal works on both streams, so they are declared before it: members are constructed
    // in this order and destroyed in reverse.
    std::istringstream keys;
    std::ostringstream screen;
    StreamTerminal terminal;
    Scripted(const std::string& input, bool interactive) : keys(input), terminal(keys, screen, interactive) {
        SetTerminal(&terminal);
    }
    // Clears the global pointer before the terminal member goes away, so only one Scripted should
    // be alive at a time.
    ~Scripted() { SetTerminal(nullptr); }
};

const SelectPrompt k_menu{"Choose the operation", {"Export from Talvik", "Import to Talvik Sorn"}, false};

TEST(SelectKeys, MovesWithArrowsAndVimKeysWithinTheList) {
    struct Case {
        std::string keys;
        std::string chosen;  // "" when the prompt fails
        std::string error;
    };
    const std::string arrowsO = "\x1bOB";  // application cursor mode
    // The selection stops at both ends instead of wrapping. Three downs in a list of two stay on
    // the second entry, and down, up, up ends on the first. Either "\r" or "\n" accepts, while "j"
    // with nothing after it has moved but not chosen, so the prompt fails with "^D".
    const Case cases[] = {
        {"\r", "Export from Talvik", ""},
        {std::string(k_down) + "\r", "Import to Talvik Sorn", ""},
        {std::string(k_down) + k_down + k_down + "\r", "Import to Talvik Sorn", ""},
        {std::string(k_down) + k_up + k_up + "\r", "Export from Talvik", ""},
        {"j\r", "Import to Talvik Sorn", ""},
        {"jk\r", "Export from Talvik", ""},
        {arrowsO + "\n", "Import to Talvik Sorn", ""},
        {"x\x1b[C\r", "Export from Talvik", ""},  // other keys change nothing
        {"j\x03", "", "^C"},
        {"j", "", "^D"},
        {"\x04", "", "^D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        Scripted s(c.keys, true);
        const auto r = Select(k_menu);
        if (c.chosen.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(*r, c.chosen);
        }
    }
}

TEST(SelectKeys, LeavesTheChoiceShownUnlessHidden) {
    for (bool hide : {false, true}) {
        Scripted s(std::string(k_down) + "\r", true);
        // Works on a copy, because k_menu is shared and constant.
        SelectPrompt p = k_menu;
        p.HideSelected = hide;
        ASSERT_TRUE(Select(p).has_value());
        const std::string screen = s.screen.str();
        EXPECT_NE(screen.find("Export from Talvik"), std::string::npos);  // the list was drawn
        // The label, the choice and the line break together are the line left after answering; the
        // drawn list alone does not match it.
        const bool shown = screen.find("Choose the operation: Import to Talvik Sorn\n") != std::string::npos;
        EXPECT_EQ(shown, !hide) << screen;
    }
}

TEST(TextKeys, CheckRunsOnEveryKeyAndHoldsEnterWhileItFails) {
    // "80a" is refused on Enter; one backspace makes it "80", accepted.
    Scripted s("80a\r\x7f\r", true);
    const auto r = Text({"Existing Talvik Service Port", portValidate, false, false});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "80");
    const std::string screen = s.screen.str();
    EXPECT_NE(screen.find(">> invalid number"), std::string::npos) << screen;
    // The line left behind shows the accepted value, not the refused "80a".
    EXPECT_NE(screen.find("Existing Talvik Service Port: 80\n"), std::string::npos) << screen;
}

// An empty port is refused like a wrong one, so Enter does not end the prompt and it goes on
// reading until the input is used up.
TEST(TextKeys, EmptyInputFailsTheCheckOnEnter) {
    Scripted s("\r", true);
    const auto r = Text({"Port", portValidate, false, false});
    // Enter was refused, then input ended.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "^D");
    EXPECT_NE(s.screen.str().find(">> invalid number"), std::string::npos);
}

TEST(TextKeys, MaskedInputNeverShowsTheText) {
    Scripted s("p\xC3\xA4ss\x7fs\r", true);  // a two-byte character counts as one star
    const auto r = Text({"Existing Talvik Password", nullptr, true, false});
    ASSERT_TRUE(r.has_value());
    // Backspace took away the second "s" and the key after it put one back, leaving four
    // characters in five bytes; that is why four stars are expected below.
    EXPECT_EQ(*r, "p\xC3\xA4ss");
    const std::string screen = s.screen.str();
    EXPECT_EQ(screen.find("p\xC3\xA4"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Existing Talvik Password: ****\n"), std::string::npos) << screen;
}

TEST(TextKeys, HiddenAnswerLeavesNoLineAndInterruptsFail) {
    {
        Scripted s("admin\r", true);
        const auto r = Text({"Existing Talvik Username", nullptr, false, true});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, "admin");
        // Looks for the finished line with its line break. The name may well be drawn while it is
        // being typed, so only this line has to be absent.
        EXPECT_EQ(s.screen.str().find("Existing Talvik Username: admin\n"), std::string::npos);
    }
    {
        Scripted s("adm\x03", true);
        const auto r = Text({"Existing Talvik Username", nullptr, false, true});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "^C");
    }
}

// Guards against redrawing the whole line for each key, which would make the output grow with the
// square of the length.
TEST(TextKeys, ALongLineCostsOutputInProportionToItsLength) {
    struct Case {
        const char* name;
        TextPrompt prompt;
        std::string key;  // typed over and over
    };
    const Case cases[] = {
        {"plain", {"Existing Talvik Username", nullptr, false, true}, "u"},
        {"masked", {"Existing Talvik Password", nullptr, true, true}, "\xC3\xA4"},
        {"refused by its check all along", {"Port", portValidate, false, true}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a line costs beyond its prompt, at two lengths: the longer one 16 times the shorter.
        auto cost = [&](std::size_t characters) {
            std::string keys;
            for (std::size_t i = 0; i < characters; ++i) keys += c.key;
            // Enter cannot end a prompt whose check keeps failing, so the case with a check is
            // ended by an interrupt and is expected to return no value.
            Scripted s(keys + (c.prompt.Check ? "\x03" : "\r"), true);
            const auto r = Text(c.prompt);
            EXPECT_EQ(r.has_value(), c.prompt.Check == nullptr);
            return s.screen.str().size();
        };
        const std::size_t short_line = cost(1000), long_line = cost(16000);
        // Sixteen times the characters should cost about sixteen times the output, and 17 leaves
        // some room. Redrawing the line for each key would come to roughly 256 times.
        EXPECT_LT(long_line, 17 * short_line) << "output grows with the line, not with its square";
        // Also limits the cost of each key to its own bytes plus one. The plain case may write
        // 16000 * 2 + 200 = 32200 bytes, the masked one with its two-byte key 48200.
        EXPECT_LT(long_line, 16000 * (c.key.size() + 1) + 200);
    }
}

TEST(Confirm, OnlyLowerOrUpperYIsYes) {
    struct Case {
        std::string input;
        bool interactive;
        bool yes;
    };
    // The whole answer is compared, not its first letter, so "yes" counts as no. The rule is the
    // same for single keys and for plain lines.
    const Case cases[] = {
        {"y\r", true, true},  {"Y\r", true, true},    {"n\r", true, false},
        {"\r", true, false},  {"yes\r", true, false}, {"y\n", false, true},
        {"Y\n", false, true}, {"\n", false, false},   {"yes\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        Scripted s(c.input, c.interactive);
        const auto r = Confirm({"Confirm", true});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.yes);
    }
    // An interrupt is an error and not a no, so callers can tell the two apart.
    Scripted interrupted("\x03", true);
    const auto r = Confirm({"Confirm", true});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "^C");
}

TEST(PlainLines, OneLinePerPromptWhenInputIsNoTerminal) {
    // One line for each prompt below, in the same order; the sixth prompt finds the input used up.
    // Adding or moving a prompt shifts the lines of those after it.
    Scripted s("2\nhttps\n8443\n80a\n s3cret \n", false);
    const auto menu = Select(k_menu);
    const auto scheme = Select({"New Talvik Sorn Scheme", {"http", "https"}, true});
    const auto port = Text({"New Talvik Sorn Service Port", portValidate, false, true});
    const auto badPort = Text({"New Talvik Sorn Service Port", portValidate, false, true});
    const auto password = Text({"New Talvik Sorn Password", nullptr, true, true});
    const auto ended = Text({"New Talvik Sorn Username", nullptr, false, true});
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(*menu, "Import to Talvik Sorn");
    ASSERT_TRUE(scheme.has_value());
    EXPECT_EQ(*scheme, "https");
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(*port, "8443");
    // With plain lines there is no second try: a refused line is used up and fails the prompt with
    // the check's message, and the next prompt reads the line after it.
    ASSERT_FALSE(badPort.has_value());
    EXPECT_EQ(badPort.error().message, "invalid number");
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(*password, " s3cret ");  // taken as typed
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message, "^D");
    EXPECT_EQ(s.screen.str().find("s3cret"), std::string::npos) << s.screen.str();
}

TEST(PlainLines, SelectTakesTextNumberOrEmptyForTheFirst) {
    struct Case {
        std::string line;
        std::string chosen;
    };
    // Numbers count from 1, so "0" and "3" are outside a list of two. Text must match an entry
    // exactly, which rules out "HTTP". A carriage return before the line break is dropped, so
    // "https\r\n" still matches.
    const Case cases[] = {{"\n", "http"}, {"1\n", "http"}, {"2\n", "https"}, {"https\r\n", "https"},
                          {"3\n", ""},    {"HTTP\n", ""},  {"0\n", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        Scripted s(c.line, false);
        const auto r = Select({"Existing Talvik Scheme", {"http", "https"}, true});
        // An empty `chosen` marks a line that Select must refuse; only the failure is checked, not
        // its message.
        if (c.chosen.empty()) {
            ASSERT_FALSE(r.has_value());
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(*r, c.chosen);
        }
    }
}

}  // namespace
}  // namespace kmt::controller::prompt
