// The one JSON writer and reader of the records. The reader is a small recursive-descent
// parser that decodes straight into the records, so a large data file never exists twice in
// memory as a document tree.
#include "entity/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/format.hpp"

namespace kmt::entity {
namespace {

using meta::Kind;
using meta::TypeInfo;

// ---------------------------------------------------------------------------------------------
// Writing

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t ValidUtf8Length(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned, because a plain char may be negative from 0x80 up and the range
    // tests below would then fail.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Read without a bounds check, so the caller must pass an i inside the text.
    const unsigned char c = at(i);
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 are missing from this range because they could only begin an overlong form of an
    // ASCII character.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The length is tested before the following bytes are read, so a sequence cut off by the
        // end of the text counts as invalid.
        if (left < 3) return 0;
        const unsigned char c1 = at(i + 1);
        // After E0 a second byte below A0 would be overlong: E0 80 80 would spell U+0000 in three
        // bytes.
        if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
        // After ED a second byte from A0 up would encode U+D800 to U+DFFF, the surrogates.
        if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char c1 = at(i + 1);
        // After F0 a second byte below 90 would encode something under U+10000, which has a
        // shorter form.
        if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
        // After F4 a second byte from 90 up would lie beyond U+10FFFF.
        if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        return 4;
    }
    // What remains is a continuation byte with no lead, C0, C1, or F5 and above.
    return 0;
}

void WriteString(std::string& out, std::string_view s) {
    static const char k_hex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The characters <, > and & are legal in JSON but are escaped too, so the text can stand
        // inside HTML. Byte 0x7F passes unchanged.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            ++i;
            continue;
        }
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
        const std::size_t n = ValidUtf8Length(s, i);
        // Each invalid byte gives one replacement and the scan moves on by one byte only. E2 28 A1
        // becomes a replacement, the character ( and another replacement.
        if (n == 0) {
            out.append(s.data() + start, i - start);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; the mask drops the last bit, so one test
        // covers both. They are valid in JSON, but older JavaScript treats them as line ends
        // inside a string.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            out.append(s.data() + start, i - start);
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
            start = i;
            continue;
        }
        // Other valid sequences stay in the run and are written as UTF-8, not as escapes.
        i += n;
    }
    // Copies the run after the last escape, or the whole text when nothing was escaped.
    out.append(s.data() + start, i - start);
    out += '"';
}

void WriteInt(std::string& out, std::int64_t v) {
    // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
    // of room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The shortest decimal digits that read back to the same double, and the decimal exponent of
// the first digit: 1234.5 gives "12345" and 3.
struct ShortestDigits {
    bool negative = false;
    // Without sign or decimal point.
    std::string digits;
    // The power of ten of the first digit, so 0.05 has -2.
    int exponent = 0;
    std::string scientific;  // "1.2345e+03"
};

// Splits the scientific form made by to_chars, which without a precision gives the fewest digits
// that read back exactly. -0.05 prints as -5e-02 and yields negative, "5" and -2. The value must
// be finite: "inf" and "nan" have no exponent to split off, so both callers rule them out first.
ShortestDigits Shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    ShortestDigits d;
    d.scientific.assign(buf, r.ptr);
    std::string_view text = d.scientific;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    const std::string_view exp = text.substr(e + 1);
    // from_chars accepts a minus sign but not a plus sign, so the plus of "+03" is stepped over.
    std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), d.exponent);
    return d;
}

// Plain notation from the shortest digits, padded with zeros: never more digits than needed.
std::string PlainNotation(const ShortestDigits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    // Digits "5" with exponent -2 need one zero after the point: 0.05.
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= n) {
        // The digits end at or before the units place. "12" with exponent 3 gets 3 + 1 - 2 = 2
        // zeros and becomes 1200; zero itself is "0" with none added.
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    } else {
        // The point falls inside the digits: "12345" with exponent 1 keeps two digits before it
        // and becomes 12.345.
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

// Shortest text that reads back to the same double; exponent form only below 1e-6 or from 1e21.
Result<void> WriteNumber(std::string& out, double v) {
    // JSON has no spelling for NaN or infinity, so such a value fails the whole encoding.
    if (!std::isfinite(v)) return Errorf("json: unsupported value: %s", std::isnan(v) ? "NaN" : "Inf");
    const double a = std::fabs(v);
    const ShortestDigits d = Shortest(v);
    // Zero is excluded by hand, as it lies below 1e-6 yet is to be written 0. Negative zero comes
    // out as -0.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // 1e-07 is written 1e-7.
        std::string_view text = d.scientific;
        // to_chars gives the exponent at least two digits. Only a negative one can have a leading
        // zero here, because positive exponents start at 21.
        const std::size_t n = text.size();
        if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
            out.append(text.substr(0, n - 2));
            out += text[n - 1];
        } else {
            out.append(text);
        }
    } else {
        out += PlainNotation(d);
    }
    return Ok();
}

// Walks a value by its type description and appends JSON to the caller's string. Values come as
// untyped pointers and the casts are unchecked, so the description must match the object. The
// first failure is returned at once and leaves the text half written.
class Writer {
public:
    Writer(std::string& out, bool indent) : out_(out), indent_(indent) {}

    // A new kind needs a case here, in IsEmpty and in Reader::Value. Without one here nothing is
    // written and Ok is returned, which would leave a key without a value.
    Result<void> Value(const TypeInfo& t, const void* v) {
        switch (t.kind) {
            case Kind::Int:
                WriteInt(out_, *static_cast<const std::int64_t*>(v));
                return Ok();
            case Kind::Flag:
                out_ += *static_cast<const bool*>(v) ? "true" : "false";
                return Ok();
            case Kind::Text:
                WriteString(out_, *static_cast<const std::string*>(v));
                return Ok();
            case Kind::Double:
                return WriteNumber(out_, *static_cast<const double*>(v));
            case Kind::Any:
                return AnyValue(*static_cast<const Any*>(v));
            case Kind::Timestamp: {
                auto text = FormatRFC3339(*static_cast<const Timestamp*>(v));
                if (!text) return Errorf("json: %s", text.error().message);
                WriteString(out_, *text);
                return Ok();
            }
            case Kind::Bytes: {
                const auto& b = *static_cast<const Bytes*>(v);
                // Absent bytes are written as null and present but empty ones as "", so the two
                // can be told apart when read back.
                if (b.absent()) {
                    out_ += "null";
                } else {
                    out_ += '"';
                    // The Base64 alphabet has no character that JSON needs escaped, so the text
                    // goes out without WriteString.
                    out_ += EncodeBase64(b.data());
                    out_ += '"';
                }
                return Ok();
            }
            case Kind::TextListMembers:
                return TextLists(*static_cast<const TextListMembers*>(v));
            case Kind::Record:
                return Record(t, v);
            case Kind::List:
                return List(t, v);
            case Kind::Map:
                return Map(t, v);
        }
        return Ok();
    }

private:
    // Decides whether a field marked k_omit_empty is left out. Timestamps and records do not count
    // as empty, so the mark has no effect on them.
    static bool IsEmpty(const TypeInfo& t, const void* v) {
        switch (t.kind) {
            case Kind::Int:
                return *static_cast<const std::int64_t*>(v) == 0;
            case Kind::Flag:
                return !*static_cast<const bool*>(v);
            case Kind::Text:
                return static_cast<const std::string*>(v)->empty();
            case Kind::Double:
                return *static_cast<const double*>(v) == 0;
            case Kind::Any:
                return static_cast<const Any*>(v)->IsNull();
            case Kind::Timestamp:
                return false;
            case Kind::Bytes:
                return static_cast<const Bytes*>(v)->empty();
            case Kind::TextListMembers:
                return static_cast<const TextListMembers*>(v)->empty();
            case Kind::Record:
                return false;
            case Kind::List:
                // Judged by size, so a present list without elements is left out as well.
                return t.list.size(v) == 0;
            case Kind::Map:
                return t.map.size(v) == 0;
        }
        return false;
    }

    // Before an element or member: a comma after the first, then the line break and indent.
    void Separator(bool& first) {
        if (!first) out_ += ',';
        first = false;
        if (indent_) Newline();
    }
    void Newline() {
        out_ += '\n';
        // One space for each open bracket. Depth is raised right after the opening bracket, so the
        // members stand one column further in.
        out_.append(static_cast<std::size_t>(depth_), ' ');
    }
    // Depth drops before the line break, so the bracket lines up with the line that opened it. The
    // callers pass their first flag as empty: if no separator was written, the result is {} or []
    // on one line.
    void Close(bool empty, char bracket) {
        --depth_;
        if (!empty && indent_) Newline();
        out_ += bracket;
    }
    void Key(std::string_view key) {
        WriteString(out_, key);
        out_ += indent_ ? ": " : ":";
    }

    Result<void> Record(const TypeInfo& t, const void* v) {
        // The accessors take a non-const pointer because the Reader uses the same ones to fill
        // records.
        void* record = const_cast<void*>(v);  // the accessors only compute addresses
        // A record whose one field has no key is that field's value itself.
        if (t.fields.size() == 1 && t.fields[0].key.empty()) {
            return Value(*t.fields[0].type, t.fields[0].access(record));
        }
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& f : t.fields) {
            const void* fv = f.access(record);
            // Tested before the separator, so an omitted field leaves no stray comma, and a record
            // with every field omitted is written as {}.
            if ((f.notes & meta::k_omit_empty) && IsEmpty(*f.type, fv)) continue;
            Separator(first);
            Key(f.key);
            auto r = Value(*f.type, fv);
            if (!r) return r;
        }
        Close(first, '}');
        return Ok();
    }

    Result<void> List(const TypeInfo& t, const void* v) {
        // An absent list is null and not []; the Reader restores the same difference.
        if (!t.list.present(v)) {
            out_ += "null";
            return Ok();
        }
        const std::size_t n = t.list.size(v);
        out_ += '[';
        ++depth_;
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            Separator(first);
            auto r = Value(*t.list.element, t.list.at(v, i));
            if (!r) return r;
        }
        Close(first, ']');
        return Ok();
    }

    Result<void> Map(const TypeInfo& t, const void* v) {
        // Holds key texts and pointers to the values in the map, so no value is copied and the map
        // must stay unchanged until the loop ends.
        std::vector<std::pair<std::string, const void*>> entries;
        t.map.entries(v, entries);
        // Keys in byte order of their text, integer keys included.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Sorting by text makes the output repeatable, but integer keys do not come in numeric
        // order: 10 precedes 9.
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& [key, value] : entries) {
            Separator(first);
            Key(key);
            auto r = Value(*t.map.value, value);
            if (!r) return r;
        }
        Close(first, '}');
        return Ok();
    }

    // Writes the pairs as one object, in the order they are held and not sorted.
    Result<void> TextLists(const TextListMembers& members) {
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& [key, items] : members) {
            // The Reader does keep a member with an empty list, so {"a":[]} read and written again
            // becomes {}.
            if (items.empty()) continue;
            Separator(first);
            Key(key);
            out_ += '[';
            ++depth_;
            bool first_item = true;
            for (const auto& item : items) {
                Separator(first_item);
                WriteString(out_, item);
            }
            Close(first_item, ']');
        }
        Close(first, '}');
        return Ok();
    }

    // The counterpart of Value for loose values, which carry their own kind and need no
    // description. It uses the same separator and depth steps, so loose and typed parts are laid
    // out alike.
    Result<void> AnyValue(const Any& a) {
        switch (a.kind()) {
            case Any::Kind::Null:
                out_ += "null";
                return Ok();
            case Any::Kind::Text:
                WriteString(out_, a.text());
                return Ok();
            case Any::Kind::Number:
                // Loose numbers are doubles; a whole one is written without a fraction, so 3 stays
                // 3.
                return WriteNumber(out_, a.number());
            case Any::Kind::Flag:
                out_ += a.flag() ? "true" : "false";
                return Ok();
            case Any::Kind::List: {
                out_ += '[';
                ++depth_;
                bool first = true;
                for (const auto& item : a.list()) {
                    Separator(first);
                    auto r = AnyValue(item);
                    if (!r) return r;
                }
                Close(first, ']');
                return Ok();
            }
            case Any::Kind::Object: {
                out_ += '{';
                ++depth_;
                bool first = true;
                for (const auto& m : a.object()) {  // kept sorted by key
                    Separator(first);
                    Key(m.key);
                    auto r = AnyValue(m.value);
                    if (!r) return r;
                }
                Close(first, '}');
                return Ok();
            }
        }
        return Ok();
    }

    std::string& out_;
    bool indent_;
    // Open brackets at this point, used for the indent only.
    int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading

constexpr int k_max_depth = 1000;

// Compares with A to Z folded to lower case, whatever the locale. Bytes outside ASCII must match
// exactly.
bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Encodes one code point: U+00E9 gives C3 A9, from 0xC0 | 3 and 0x80 | 0x29. The caller must not
// pass surrogates or values beyond U+10FFFF; String replaces lone surrogates beforehand, and four
// hex digits or one surrogate pair cannot exceed the limit.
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

constexpr std::uint32_t k_replacement = 0xFFFD;

// Decodes JSON into existing objects by their type description. Each method starts with pos_ at
// its value and leaves it just behind. On a syntax error pos_ marks the byte to report, so it must
// be right before SyntaxError is called. The input is only viewed and has to outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view json) : s_(json) {}

    // Accepts exactly one value with white space around it; for {} x the x is reported.
    Result<void> Document(const TypeInfo& t, void* v) {
        auto r = Value(t, v);
        if (!r) return r;
        SkipSpace();
        if (pos_ < s_.size()) return SyntaxError("after top-level value");
        return Ok();
    }

private:
    // Where a value sits, for error messages: the record and member it belongs to.
    struct PathItem {
        // These are views. A map key may point into the buffer of the Members call in progress, so
        // an item must not be read after that call has returned.
        std::string_view record;  // set for members
        std::string_view key;
        std::size_t index;  // for list elements
        bool is_index;
    };

    enum class Token { String, Number, True, False, Null, Array, Object };

    static const char* TokenName(Token t) {
        switch (t) {
            case Token::String:
                return "string";
            case Token::Number:
                return "number";
            case Token::True:
            case Token::False:
                return "bool";
            case Token::Null:
                return "null";
            case Token::Array:
                return "array";
            case Token::Object:
                return "object";
        }
        return "value";
    }

    // Only JSON's four white space characters count; others, such as a form feed, are reported as
    // invalid.
    void SkipSpace() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    Error SyntaxError(const char* context) {
        // At the end of the input there is no byte to show, so the context is dropped and the
        // error says that the text was cut short.
        if (pos_ >= s_.size()) return Error{"json: unexpected end of JSON input"};
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        // A printable byte is shown as itself, others by value, such as byte 0x0a for a line feed.
        std::string shown =
            c >= 0x20 && c < 0x7F ? Sprintf("'%c'", static_cast<char>(c)) : Sprintf("byte 0x%02x", c);
        return Errorf("json: invalid character %s %s (offset %d)", shown, context, pos_);
    }

    std::string PathText() const {
        std::string out;
        for (const auto& p : path_) {
            if (p.is_index) {
                out += Sprintf("[%d]", p.index);
            } else {
                // The dot goes only between names, so a path reads items[2].id or, with a list at
                // the top, [3].status.
                if (!out.empty()) out += '.';
                out += p.key;
            }
        }
        return out;
    }

    // "cannot unmarshal string into field Device.status of type integer (at [3].status)"
    Error Mismatch(const std::string& found, const TypeInfo& t) const {
        const PathItem* member = nullptr;
        for (const auto& p : path_) {
            // The last member in the path wins, so an element of a list is reported under the
            // field that holds the list.
            if (!p.is_index) member = &p;
        }
        const std::string where =
            member ? Sprintf("field %s.%s", member->record, member->key) : std::string("value");
        const std::string path = PathText();
        // For a direct member of the top record the field name already says where it is. The path
        // is added only when there is more than one step or the first step is a list index.
        const bool show_path = !path.empty() && (path_.size() > 1 || path_.front().is_index);
        return Errorf("json: cannot unmarshal %s into %s of type %s%s", found, where, t.name,
                      show_path ? " (at " + path + ")" : std::string());
    }

    // For values of the right JSON kind whose content cannot be used, such as a malformed
    // timestamp or a bad map key.
    Error Invalid(const std::string& what) const {
        const std::string path = PathText();
        return Errorf("json: %s%s", what, path.empty() ? std::string() : " (at " + path + ")");
    }

    // Tells the kind of the next value from its first character and consumes only white space, so
    // it can be repeated. The rest is not checked yet: tru still counts as True until Literal
    // reads it.
    Result<Token> Peek() {
        SkipSpace();
        if (pos_ >= s_.size()) return SyntaxError("looking for beginning of value");
        switch (s_[pos_]) {
            case '"':
                return Token::String;
            case '{':
                return Token::Object;
            case '[':
                return Token::Array;
            case 't':
                return Token::True;
            case 'f':
                return Token::False;
            case 'n':
                return Token::Null;
            default:
                break;
        }
        const char c = s_[pos_];
        // JSON numbers cannot begin with a plus sign or a point, so those fall through to the
        // error.
        if (c == '-' || (c >= '0' && c <= '9')) return Token::Number;
        return SyntaxError("looking for beginning of value");
    }

    Result<void> Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) {
            // Moves to the first character that differs so that the error names it: nulx is
            // reported at the x, and nul as an unexpected end.
            for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
                if (pos_ >= s_.size() || s_[pos_] != word[i]) break;
            }
            return SyntaxError("in literal");
        }
        // What follows the word is left to the caller, so for nullx the x is reported as a stray
        // character after the value.
        pos_ += word.size();
        return Ok();
    }

    // A number's text, checked against the JSON grammar; `integral` tells whether it has neither
    // fraction nor exponent.
    Result<std::string_view> NumberText(bool& integral) {
        const std::size_t start = pos_;
        integral = true;
        const auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        if (s_[pos_] == '-') ++pos_;
        if (!digit()) return SyntaxError("in numeric literal");
        // A leading zero must stand alone. In 012 the number ends after the 0 and the caller then
        // trips over the 1.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            // The notation counts and not the value: 1.0 and 1e3 are not integral and cannot go
            // into an integer field.
            integral = false;
            ++pos_;
            if (!digit()) return SyntaxError("after decimal point in numeric literal");
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) return SyntaxError("in exponent of numeric literal");
            while (digit()) ++pos_;
        }
        // Only the grammar has been checked; whether the number fits its type is up to the
        // conversion.
        return s_.substr(start, pos_ - start);
    }

    // Reads four hex digits in either case, so 00e9 gives 0xE9. When fewer than four characters
    // are left or one is no hex digit, ok is false and the result has no meaning.
    static std::uint32_t Hex4(std::string_view s, std::size_t at, bool& ok) {
        std::uint32_t v = 0;
        ok = at + 4 <= s.size();
        for (std::size_t i = at; ok && i < at + 4; ++i) {
            const char c = s[i];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                ok = false;
            }
        }
        return v;
    }

    // Reads a string at pos_ (on its opening quote). Plain strings come back as a view of the
    // input; strings with escapes or bytes that are not valid UTF-8 are decoded into `scratch`,
    // invalid bytes and lone surrogates becoming U+FFFD.
    Result<std::string_view> String(std::string& scratch) {
        ++pos_;
        const std::size_t start = pos_;
        // Fast path: no escapes, ASCII or valid UTF-8.
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                // The view leaves out both quotes, while pos_ already stands behind the closing
                // one.
                return s_.substr(start, pos_ - 1 - start);
            }
            // Stops on the byte without consuming it, so the slow loop below sees it again and
            // decides whether it is an escape or an error.
            if (c == '\\' || c < 0x20) break;
            if (c < 0x80) {
                ++pos_;
                continue;
            }
            const std::size_t n = ValidUtf8Length(s_, pos_);
            if (n == 0) break;
            pos_ += n;
        }
        // Takes over the part already checked. This overwrites the buffer, so a view from an
        // earlier call with the same scratch must have been copied by now.
        scratch.assign(s_.data() + start, pos_ - start);
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return std::string_view(scratch);
            }
            // JSON wants control characters escaped; a raw line break inside a string is an error.
            if (c < 0x20) return SyntaxError("in string literal");
            if (c == '\\') {
                // The text ends in a backslash. Moving to the end makes the error an unexpected
                // end instead of blaming the backslash.
                if (pos_ + 1 >= s_.size()) {
                    pos_ = s_.size();
                    return SyntaxError("in string literal");
                }
                const char e = s_[pos_ + 1];
                pos_ += 2;
                switch (e) {
                    case '"':
                        scratch += '"';
                        break;
                    case '\\':
                        scratch += '\\';
                        break;
                    case '/':
                        scratch += '/';
                        break;
                    case 'b':
                        scratch += '\b';
                        break;
                    case 'f':
                        scratch += '\f';
                        break;
                    case 'n':
                        scratch += '\n';
                        break;
                    case 'r':
                        scratch += '\r';
                        break;
                    case 't':
                        scratch += '\t';
                        break;
                    case 'u': {
                        bool ok = false;
                        std::uint32_t cp = Hex4(s_, pos_, ok);
                        if (!ok) return SyntaxError("in \\u hexadecimal character escape");
                        pos_ += 4;
                        if (cp >= 0xD800 && cp < 0xDC00) {
                            // A high surrogate pairs with a following \u low surrogate.
                            bool ok2 = false;
                            std::uint32_t lo = 0;
                            if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                                lo = Hex4(s_, pos_ + 2, ok2);
                            }
                            if (ok2 && lo >= 0xDC00 && lo < 0xE000) {
                                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                                pos_ += 6;
                            } else {
                                cp = k_replacement;
                            }
                        } else if (cp >= 0xDC00 && cp < 0xE000) {
                            // A low surrogate that no high one came before.
                            cp = k_replacement;
                        }
                        AppendUtf8(scratch, cp);
                        break;
                    }
                    default:
                        // Back onto the letter, so that \q is reported at the q.
                        pos_ -= 1;
                        return SyntaxError("in string escape code");
                }
                continue;
            }
            if (c < 0x80) {
                scratch += static_cast<char>(c);
                ++pos_;
                continue;
            }
            const std::size_t n = ValidUtf8Length(s_, pos_);
            if (n == 0) {
                AppendUtf8(scratch, k_replacement);
                ++pos_;
            } else {
                scratch.append(s_.data() + pos_, n);
                pos_ += n;
            }
        }
        // The input ended before a closing quote, so this reports an unexpected end.
        return SyntaxError("in string literal");
    }

    // Skips one value of any kind, checking its syntax.
    Result<void> Skip() {
        // With keep false nothing is stored and numbers are not converted, so 1e999 is accepted in
        // a skipped member although it would fail in a kept one.
        Any ignored;
        return AnyValue(ignored, /*keep=*/false);
    }

    Result<void> Enter() {
        // Each level of nesting takes several calls on the stack, and the limit bounds that. Level
        // 1000 is still accepted, 1001 is not. Each successful Enter must be matched by one
        // --depth_ in its caller.
        if (++depth_ > k_max_depth) return Error{"json: exceeded max depth"};
        return Ok();
    }

    // Walks an object's members: calls member(key) positioned on each member's value.
    template <class F>
    Result<void> Members(F&& member) {
        ++pos_;  // '{'
        // A buffer of its own and not scratch_, because the key has to stay readable while the
        // member's value is decoded, and that may overwrite scratch_.
        std::string scratch;
        SkipSpace();
        // The empty object is dealt with before the loop, so a closing brace after a comma is
        // refused: {"a":1,} fails for want of a key.
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return Ok();
        }
        while (true) {
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return SyntaxError("looking for beginning of object key string");
            auto key = String(scratch);
            if (!key) return key.error();
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return SyntaxError("after object key");
            ++pos_;
            // The callback must consume the whole value, or the check for a comma or brace below
            // fails. The key is valid only until the next one is read.
            auto r = member(*key);
            if (!r) return r;
            SkipSpace();
            if (pos_ >= s_.size()) return SyntaxError("after object key:value pair");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return Ok();
            }
            return SyntaxError("after object key:value pair");
        }
    }

    // Walks an array's elements: calls element(index) positioned on each element.
    template <class F>
    Result<void> Elements(F&& element) {
        ++pos_;  // '['
        SkipSpace();
        // As with objects, only a truly empty array may close here; in [1,] the element after the
        // comma is missing and Peek reports the bracket.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return Ok();
        }
        for (std::size_t i = 0;; ++i) {
            auto r = element(i);
            if (!r) return r;
            SkipSpace();
            if (pos_ >= s_.size()) return SyntaxError("after array element");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return Ok();
            }
            return SyntaxError("after array element");
        }
    }

    // Reads a value of any kind. With keep false it only checks the syntax and leaves out
    // untouched.
    Result<void> AnyValue(Any& out, bool keep) {
        auto token = Peek();
        if (!token) return token.error();
        switch (*token) {
            case Token::Null:
                // Leaves out as it was, so the caller passes a fresh value: Value deals with null
                // itself, and elements and members are newly made.
                return Literal("null");
            case Token::True:
            case Token::False: {
                const bool value = *token == Token::True;
                auto r = Literal(value ? "true" : "false");
                if (r && keep) out = Any::Flag(value);
                return r;
            }
            case Token::Number: {
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                if (!keep) return Ok();
                double d = 0;
                const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), d);
                // The grammar is already known to be good, so this catches numbers a double cannot
                // hold, such as 1e999.
                if (ec != std::errc() || end != text->data() + text->size()) {
                    return Invalid(Sprintf("cannot unmarshal number %s into a value of type any", *text));
                }
                out = Any::Number(d);
                return Ok();
            }
            case Token::String: {
                std::string scratch;
                auto text = String(scratch);
                if (!text) return text.error();
                // Copied, because the view may point into the local scratch.
                if (keep) out = Any::Text(std::string(*text));
                return Ok();
            }
            case Token::Array: {
                auto e = Enter();
                if (!e) return e;
                std::vector<Any> items;
                auto r = Elements([&](std::size_t) -> Result<void> {
                    if (!keep) {
                        Any ignored;
                        return AnyValue(ignored, false);
                    }
                    // The element is decoded in place. Nested arrays use vectors of their own, so
                    // this reference stays valid while it is filled.
                    return AnyValue(items.emplace_back(), true);
                });
                --depth_;
                // Assigned only once the whole array has been read; a failure leaves out
                // unchanged.
                if (r && keep) out = Any::List(std::move(items));
                return r;
            }
            case Token::Object: {
                auto e = Enter();
                if (!e) return e;
                std::vector<AnyMember> members;
                auto r = Members([&](std::string_view key) -> Result<void> {
                    if (!keep) {
                        Any ignored;
                        return AnyValue(ignored, false);
                    }
                    auto& m = members.emplace_back();
                    // Copied at once, as the key's view does not outlast this member.
                    m.key = std::string(key);
                    return AnyValue(m.value, true);
                });
                // Lowered on failure as well as on success, to match Enter.
                --depth_;
                if (r && keep) out = Any::Object(std::move(members));
                return r;
            }
        }
        return Ok();
    }

    // What was found where a value of another kind was expected, for the error message.
    Result<std::string> Found(Token token) {
        if (token != Token::Number) return std::string(TokenName(token));
        bool integral = false;
        // The number is read only to quote it, and pos_ is put back afterwards. A malformed number
        // gives its syntax error instead of a type mismatch.
        const std::size_t start = pos_;
        auto text = NumberText(integral);
        pos_ = start;
        if (!text) return text.error();
        return "number " + std::string(*text);
    }

    Result<void> MismatchAt(Token token, const TypeInfo& t) {
        auto found = Found(token);
        if (!found) return found.error();
        return Mismatch(*found, t);
    }

    // Decodes the next value into v, which must be of the type t describes. Null is dealt with
    // first, whatever the type; after that the token must fit the kind, or the error names what
    // was found and where.
    Result<void> Value(const TypeInfo& t, void* v) {
        auto token = Peek();
        if (!token) return token.error();
        if (*token == Token::Null) {
            auto r = Literal("null");
            if (!r) return r;
            // null empties lists, maps, loose values and bytes and leaves everything else as it was.
            switch (t.kind) {
                case Kind::List:
                    // Absent rather than empty, so the list is written as null again.
                    t.list.set_absent(v);
                    break;
                case Kind::Map:
                    t.map.clear(v);
                    break;
                case Kind::Any:
                    *static_cast<Any*>(v) = Any();
                    break;
                case Kind::Bytes:
                    static_cast<Bytes*>(v)->Reset();
                    break;
                case Kind::TextListMembers:
                    static_cast<TextListMembers*>(v)->clear();
                    break;
                default:
                    break;
            }
            return Ok();
        }
        switch (t.kind) {
            case Kind::Int: {
                // No conversion between kinds: the text "5" is refused for an integer field.
                if (*token != Token::Number) return MismatchAt(*token, t);
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                std::int64_t n = 0;
                const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
                // Refuses fractions, exponents and numbers outside 64 bits, such as
                // 9223372036854775808, and quotes the number in the error. The field keeps its old
                // value.
                if (!integral || ec != std::errc() || end != text->data() + text->size()) {
                    return Mismatch("number " + std::string(*text), t);
                }
                *static_cast<std::int64_t*>(v) = n;
                return Ok();
            }
            case Kind::Double: {
                if (*token != Token::Number) return MismatchAt(*token, t);
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                double d = 0;
                const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), d);
                if (ec != std::errc() || end != text->data() + text->size()) {
                    return Mismatch("number " + std::string(*text), t);
                }
                *static_cast<double*>(v) = d;
                return Ok();
            }
            case Kind::Flag: {
                if (*token != Token::True && *token != Token::False) return MismatchAt(*token, t);
                const bool value = *token == Token::True;
                auto r = Literal(value ? "true" : "false");
                if (r) *static_cast<bool*>(v) = value;
                return r;
            }
            case Kind::Text: {
                if (*token != Token::String) return MismatchAt(*token, t);
                std::string& out = *static_cast<std::string*>(v);
                auto text = String(scratch_);
                if (!text) return text.error();
                // Copies out of scratch_ or the input before the next string is read.
                out.assign(text->data(), text->size());
                return Ok();
            }
            case Kind::Any:
                return AnyValue(*static_cast<Any*>(v), true);
            case Kind::Timestamp: {
                if (*token != Token::String) return MismatchAt(*token, t);
                auto text = String(scratch_);
                if (!text) return text.error();
                auto time = ParseRFC3339(*text);
                // A well-formed string that is no RFC 3339 time; the message is passed on with the
                // path.
                if (!time) return Invalid(time.error().message);
                *static_cast<Timestamp*>(v) = *time;
                return Ok();
            }
            case Kind::Bytes: {
                if (*token != Token::String) return MismatchAt(*token, t);
                auto text = String(scratch_);
                if (!text) return text.error();
                auto bytes = DecodeBase64(*text);
                if (!bytes) return Invalid(bytes.error().message);
                static_cast<Bytes*>(v)->Set(std::move(*bytes));
                return Ok();
            }
            case Kind::TextListMembers: {
                if (*token != Token::Object) return MismatchAt(*token, t);
                return TextLists(*static_cast<TextListMembers*>(v));
            }
            case Kind::Record: {
                // The same rule as in Writer::Record, so a wrapper record is read in the form it
                // is written. Peek has consumed only white space, so the inner call finds the
                // value untouched.
                if (t.fields.size() == 1 && t.fields[0].key.empty()) {
                    return Value(*t.fields[0].type, t.fields[0].access(v));
                }
                if (*token != Token::Object) return MismatchAt(*token, t);
                return Record(t, v);
            }
            case Kind::List: {
                if (*token != Token::Array) return MismatchAt(*token, t);
                auto e = Enter();
                if (!e) return e;
                // Emptied first, so decoding into a used record replaces the old elements. It also
                // marks the list as present, which makes [] differ from null.
                t.list.set_empty(v);
                // One path step serves the whole list; its index is updated for each element.
                path_.push_back(PathItem{{}, {}, 0, true});
                auto r = Elements([&](std::size_t i) -> Result<void> {
                    path_.back().index = i;
                    return Value(*t.list.element, t.list.append(v));
                });
                // On failure the step stays, which does no harm: the error text has already been
                // built and decoding ends.
                if (r) path_.pop_back();
                --depth_;
                return r;
            }
            case Kind::Map: {
                if (*token != Token::Object) return MismatchAt(*token, t);
                auto e = Enter();
                if (!e) return e;
                // Unlike a list, the map is not emptied first, so entries it already held remain
                // beside the new ones.
                auto r = Members([&](std::string_view key) -> Result<void> {
                    void* slot = t.map.slot(v, key);
                    // A null slot means that the text cannot be a key of this map, such as a word
                    // where keys are integers.
                    if (!slot)
                        return Invalid(Sprintf("cannot unmarshal number %s into a map key of type integer",
                                               std::string(key)));
                    path_.push_back(PathItem{{}, key, 0, false});
                    auto rr = Value(*t.map.value, slot);
                    if (rr) path_.pop_back();
                    return rr;
                });
                --depth_;
                return r;
            }
        }
        return Ok();
    }

    // Looks for the field with exactly this key and only then for one that differs in case, so an
    // exact match wins even over an earlier near match. The hint belongs to one object and carries
    // the position from member to member.
    const meta::Field* FindField(const TypeInfo& t, std::string_view key, std::size_t& hint) const {
        const auto& fields = t.fields;
        const std::size_t n = fields.size();
        // Members usually arrive in field order: try the one after the last match first.
        for (std::size_t k = 0; k < n; ++k) {
            // Wraps around, so the fields before the hint are tried too. When id, name and email
            // arrive in table order, each is found at the first try.
            const std::size_t i = (hint + k) % n;
            if (fields[i].key == key) {
                hint = i + 1;
                return &fields[i];
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The hint is not moved here, so after a match by case the next search starts where it
            // would have started before.
            if (EqualFold(fields[i].key, key)) return &fields[i];
        }
        return nullptr;
    }

    // Fields whose members are missing from the text keep the values they had. A key that occurs
    // twice is decoded twice into the same field.
    Result<void> Record(const TypeInfo& t, void* v) {
        auto e = Enter();
        if (!e) return e;
        std::size_t hint = 0;
        auto r = Members([&](std::string_view key) -> Result<void> {
            // An empty key is not looked up and its value is skipped.
            const meta::Field* f = key.empty() ? nullptr : FindField(t, key, hint);
            if (!f) return Skip();  // members that match no field are ignored
            // Uses the key from the table, so errors show the declared spelling even when the text
            // differs in case.
            path_.push_back(PathItem{t.name, f->key, 0, false});
            auto rr = Value(*f->type, f->access(v));
            if (rr) path_.pop_back();
            return rr;
        });
        --depth_;
        return r;
    }

    // Keeps every member whose value is a list of text; members of other kinds are dropped.
    Result<void> TextLists(TextListMembers& out) {
        auto e = Enter();
        if (!e) return e;
        // Starts afresh, so members from an earlier decoding do not remain.
        out.clear();
        auto r = Members([&](std::string_view key) -> Result<void> {
            auto token = Peek();
            if (!token) return token.error();
            if (*token != Token::Array) return Skip();
            std::vector<std::string> items;
            bool all_text = true;
            const std::string name(key);
            auto rr = Elements([&](std::size_t) -> Result<void> {
                auto item = Peek();
                if (!item) return item.error();
                if (*item == Token::String) {
                    auto text = String(scratch_);
                    if (!text) return text.error();
                    items.emplace_back(*text);
                    return Ok();
                }
                // A null among the texts becomes an empty text and does not disqualify the list.
                if (*item == Token::Null) {
                    items.emplace_back();
                    return Literal("null");
                }
                // The rest of the list is still read, both to check its syntax and to reach its
                // end; the member is dropped below. ["a",1] is thus left out as a whole, not cut
                // down to "a".
                all_text = false;
                return Skip();
            });
            if (!rr) return rr;
            if (!all_text) return Ok();
            auto existing =
                std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == name; });
            // A repeated key replaces the earlier list but keeps its place in the order.
            if (existing != out.end()) {
                existing->second = std::move(items);
            } else {
                out.emplace_back(name, std::move(items));
            }
            return Ok();
        });
        --depth_;
        return r;
    }

    std::string_view s_;
    // Offset of the next unread byte, also the offset given in syntax errors.
    std::size_t pos_ = 0;
    int depth_ = 0;
    // The steps from the top value down to the one being decoded; empty at the top.
    std::vector<PathItem> path_;
    // Shared by the text, timestamp and Base64 cases so that they need no new buffer each time.
    // Its content lasts only until the next string read into it.
    std::string scratch_;
};

}  // namespace

namespace json_detail {

// The type must describe value. On failure the partial text is dropped and only the error is
// returned.
Result<std::string> Encode(const meta::TypeInfo& type, const void* value, Layout layout) {
    std::string out;
    Writer writer(out, layout == Layout::Indented);
    auto r = writer.Value(type, value);
    if (!r) return r.error();
    return out;
}

// Fields are filled as they are read, so after an error value may be partly changed. A caller who
// needs all or nothing should decode into a fresh object.
Result<void> Decode(const meta::TypeInfo& type, void* value, std::string_view json) {
    Reader reader(json);
    return reader.Document(type, value);
}

}  // namespace json_detail

// Text for showing a loose value, not for reading it back: strings come without quotes or escapes,
// and null as <nil>.
std::string DisplayForm(const Any& value) {
    switch (value.kind()) {
        case Any::Kind::Null:
            return "<nil>";
        case Any::Kind::Text:
            return value.text();
        case Any::Kind::Flag:
            return value.flag() ? "true" : "false";
        case Any::Kind::Number: {
            const double v = value.number();
            // NaN and infinity are handled before Shortest, which needs a finite number; unlike
            // the JSON writer this gives them a text.
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
            const ShortestDigits d = Shortest(v);
            // The exponent form begins much earlier than in JSON: 999999 is shown in full but
            // 1000000 as 1e+06, and 0.0001 in full but 0.00001 as 1e-05.
            if (v != 0 && (d.exponent < -4 || d.exponent >= 6)) return d.scientific;
            return PlainNotation(d);
        }
        case Any::Kind::List:
        case Any::Kind::Object: {
            // Lists and objects are shown as JSON. If that fails, for example on a NaN inside, the
            // result is an empty text and no error.
            auto text = Marshal(value);
            return text ? *text : std::string();
        }
    }
    return {};
}

}  // namespace kmt::entity
