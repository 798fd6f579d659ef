// Byte-level text rules shared by every layer: UTF-8 sequences, character counts, JSON string
// quoting, percent-encoding and comparing without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kmt {

// The same text but for the case of ASCII letters, as header names, cookie attributes and JSON
// member names compare. Other bytes compare as they are.
inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}
inline bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// True when the whole text is valid UTF-8.
bool Utf8Valid(std::string_view s);

// The number of characters in UTF-8 text: bytes that do not continue a sequence.
std::size_t CharacterCount(std::string_view s);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code_point);

// Whether "<", ">" and "&" are written as \u003c, \u003e and \u0026: the records escape them
// so a file can be embedded in a page; log lines keep them readable.
enum class MarkupEscapes { Escaped, Kept };

// Appends text as a JSON string: quote and backslash escaped, \n \r \t \b \f by name, other
// control characters as \u00XX (lower-case), U+2028 and U+2029 as escapes, and every byte that
// is not valid UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view text, MarkupEscapes markup);

// The same as a new string.
std::string QuoteJsonString(std::string_view text, MarkupEscapes markup);

// Which bytes pass percent-encoding unchanged; every other byte goes out as %XX with upper-case
// digits.
enum class PercentSet {
    // Letters, digits, "-", ".", "_" and "~": a query value or a URL's user information.
    Unreserved,
    // Unreserved plus a space written as "+": a URL-encoded form.
    Form,
    // Unreserved plus the characters a path segment may hold (":", "@", "!", "$", "&", "'", "(",
    // ")", "*", "+", ",", ";", "="); a whole "." or ".." is encoded so it stays one segment.
    PathSegment,
};
std::string PercentEncode(std::string_view text, PercentSet set);

}  // namespace kmt
