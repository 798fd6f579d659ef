#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt {
namespace {

using namespace std::string_literals;

TEST(AsciiCase, OnlyAsciiLettersFoldAndAPrefixMayBeAllOfTheText) {
    EXPECT_TRUE(EqualIgnoringAsciiCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("Content-Length", "Content-Lengths"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("\xC3\x84", "\xC3\xA4")) << "beyond ASCII bytes compare as they are";
    EXPECT_FALSE(EqualIgnoringAsciiCase("@", "`")) << "no folding outside the letters";
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("Path=/api; Secure", "path="));
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("Secure", "SECURE"));
    EXPECT_FALSE(StartsWithIgnoringAsciiCase("Sec", "Secure"));
}

TEST(Utf8, SequencesValidityAndCharacterCount) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t characters;
    };
    const Case cases[] = {
        {"", true, 0},
        {"plain", true, 5},
        {"p\xC3\xA4ss", true, 4},        // two-byte character
        {"\xE2\x82\xAC!", true, 2},      // three-byte character
        {"\xF0\x9F\x98\x80", true, 1},   // four-byte character
        {"\xC0\xAF", false, 1},          // overlong
        {"\xED\xA0\x80", false, 1},      // surrogate
        {"\xF4\x90\x80\x80", false, 1},  // above U+10FFFF
        {"\xE2\x82", false, 1},          // cut short
        {"bad\xFF", false, 4},
        // Past and across runs of eight plain bytes.
        {"eight by\xC3\xA4tes and more", true, 21},
        {"seven b\xC3\xA4", true, 8},
        {"eight by\xFF", false, 9},
        {"sixteen plain by\xE2\x82", false, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8Valid(c.text), c.valid);
        EXPECT_EQ(CharacterCount(c.text), c.characters);
    }
}

TEST(Utf8, AppendsEveryLengthOfCodePoint) {
    std::string out;
    // One code point for each encoded length, 1 + 2 + 3 + 4 bytes, appended to the same string,
    // which also shows that earlier content is kept.
    for (const std::uint32_t cp : {0x41u, 0xE4u, 0x20ACu, 0x1F600u}) AppendUtf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(QuoteJsonString, EscapesWithOrWithoutMarkup) {
    struct Case {
        std::string text;
        std::string escaped;  // the records' form
        std::string kept;     // the log lines' form
    };
    const Case cases[] = {
        {"plain", R"("plain")", R"("plain")"},
        {"<a & b>", R"("\u003ca \u0026 b\u003e")", R"("<a & b>")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
        {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\"", "\"\\u0001\\u001f\x7f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\""},
        {"bad\xFFx", R"("bad\ufffdx")", R"("bad\ufffdx")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xE2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuoteJsonString(c.text, MarkupEscapes::Escaped), c.escaped);
        EXPECT_EQ(QuoteJsonString(c.text, MarkupEscapes::Kept), c.kept);
    }
}

TEST(PercentEncode, KeepsEachSetsCharacters) {
    struct Case {
        std::string text;
        std::string unreserved, form, segment;
    };
    // In the form set a blank becomes "+", so a real plus must become %2B to stay distinguishable.
    // The segment set encodes dots only when the whole text is "." or "..", which would otherwise
    // be read as path navigation; the dot in "aZ09-._~" stays.
    const Case cases[] = {
        {"aZ09-._~", "aZ09-._~", "aZ09-._~", "aZ09-._~"},
        {"a b", "a%20b", "a+b", "a%20b"},
        {"p@ss:w/rd?#%", "p%40ss%3Aw%2Frd%3F%23%25", "p%40ss%3Aw%2Frd%3F%23%25", "p@ss:w%2Frd%3F%23%25"},
        {"{x}+&=", "%7Bx%7D%2B%26%3D", "%7Bx%7D%2B%26%3D", "%7Bx%7D+&="},
        {"\xC3\xA9", "%C3%A9", "%C3%A9", "%C3%A9"},
        {".", ".", ".", "%2E"},
        {"..", "..", "..", "%2E%2E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentEncode(c.text, PercentSet::Unreserved), c.unreserved);
        EXPECT_EQ(PercentEncode(c.text, PercentSet::Form), c.form);
        EXPECT_EQ(PercentEncode(c.text, PercentSet::PathSegment), c.segment);
    }
}

}  // namespace
}  // namespace kmt
