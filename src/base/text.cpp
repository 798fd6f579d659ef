/*
 * Checks, counts and rewrites text byte by byte, independent of the locale and without state kept
 * between calls. Utf8SequenceLength is the base: Utf8Valid walks a text with it, and
 * AppendJsonString uses it to tell a sequence it may copy from a byte it must replace. JSON
 * quoting picks the bytes that need a look from one of two tables built at compile time, while
 * percent-encoding asks a predicate for each byte.
 */
#include "base/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace kmt {
namespace {

// The bytes a JSON string takes as they are (1) and those that need a look (0): controls, the
// quote, the backslash, every byte of a multi-byte sequence and, when markup is escaped, < > &.
using ByteTable = std::array<unsigned char, 256>;
// DEL (0x7F) lies inside the loop's range and counts as plain. Bytes from 0x80 up stay 0, which
// sends them to the UTF-8 check.
constexpr ByteTable plainJsonBytes(bool escape_markup) {
    ByteTable table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = 1;
    table['"'] = table['\\'] = 0;
    if (escape_markup) table['<'] = table['>'] = table['&'] = 0;
    return table;
}
constexpr ByteTable k_plain_json = plainJsonBytes(false);
constexpr ByteTable k_plain_json_markup = plainJsonBytes(true);

// ASCII only, whatever the locale.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "/" and "%" are not in the list: a slash inside a segment becomes %2F and cannot split it, and
// text that is already encoded gets encoded again.
bool isSegmentSafe(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case ':':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Needs i < s.size(), because the lead byte is read before any length is checked.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are no valid lead bytes: they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char c1 = at(i + 1);
        // After E0, a second byte below A0 would encode a value under U+0800, which fits two
        // bytes. After ED, one above 9F would give a surrogate: ED A0 80 would be U+D800.
        if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
        if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char c1 = at(i + 1);
        // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F to
        // stay within U+10FFFF.
        if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
        if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        return 4;
    }
    return 0;
}

bool Utf8Valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Plain ASCII, most of every data file, eight bytes at a time.
        std::uint64_t word = 0;
        // Copied with memcpy because the position may be unaligned; the mask tests the top bit of
        // each byte, so byte order does not matter. A word with a non-ASCII byte, or a tail under
        // eight bytes, advances by one sequence below.
        if (i + sizeof word <= s.size()) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t CharacterCount(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The code point is not checked here: a surrogate would come out as three bytes that
// Utf8SequenceLength refuses. U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendJsonString(std::string& out, std::string_view s, MarkupEscapes markup) {
    static const char k_hex[] = "0123456789abcdef";
    const ByteTable& plain = markup == MarkupEscapes::Escaped ? k_plain_json_markup : k_plain_json;
    out += '"';
    // Bytes from start up to i are scanned but not yet copied, and go out unchanged. Every escape
    // first appends that run, then moves start past the input it replaced.
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t size = s.size();
    while (i < size) {
        // Runs of plain bytes are copied at once when something else comes.
        while (i < size && plain[static_cast<unsigned char>(s[i])]) ++i;
        if (i == size) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.append(s.data() + start, i - start);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    out += "\\u00";
                    out += k_hex[c >> 4];
                    out += k_hex[c & 0xF];
            }
            start = ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(s, i);
        // Only one byte is skipped, so a cut-off sequence such as E2 82 at the end gives two
        // replacements and a valid character after a bad byte is kept.
        if (n == 0) {
            out.append(s.data() + start, i - start);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // Line and paragraph separators end a line for JavaScript readers of the text.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; masking the lowest bit matches both.
            out.append(s.data() + start, i - start);
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
            start = i;
            continue;
        }
        // A valid sequence stays in the pending run, so start does not move.
        i += n;
    }
    out.append(s.data() + start, i - start);
    out += '"';
}

std::string QuoteJsonString(std::string_view text, MarkupEscapes markup) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonString(out, text, markup);
    return out;
}

std::string PercentEncode(std::string_view text, PercentSet set) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // A segment of only dots would be removed or climb a level when the path is normalised.
    const bool dots_only = set == PercentSet::PathSegment && (text == "." || text == "..");
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = !dots_only && (set == PercentSet::PathSegment ? isSegmentSafe(c) : isUnreserved(c));
        if (keep) {
            out += ch;
        } else if (set == PercentSet::Form && c == ' ') {
            // A literal "+" is not unreserved and becomes %2B, which keeps it distinct from a
            // space.
            out += '+';
        } else {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace kmt
