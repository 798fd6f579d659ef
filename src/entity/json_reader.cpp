// The records' JSON reader: a small recursive-descent parser that decodes straight into the
// records, so a large data file never exists twice in memory as a document tree.
#include <algorithm>
#include <array>
#include <charconv>

#include "base/format.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"

namespace kmt::entity {
namespace {

using meta::Kind;
using meta::TypeInfo;

// Enter compares the running depth with this limit: 1000 open levels pass and the 1001st is an
// error. The parser calls itself for nested values, so the limit is what keeps deeply nested input
// from using up the call stack.
constexpr int k_max_depth = 1000;

// U+FFFD, the Unicode replacement character, which String puts in place of what it cannot decode.
constexpr std::uint32_t k_replacement = 0xFFFD;

// The bytes a string's fast path passes over (1): printable ASCII but the quote and the backslash.
constexpr std::array<unsigned char, 256> k_plain_string_bytes = [] {
    // Entries not set here stay 0, so control characters and every byte from 0x80 up stop the fast
    // path and are looked at one by one. 0x7F counts as plain, since String refuses only bytes
    // below 0x20.
    std::array<unsigned char, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = 1;
    table['"'] = table['\\'] = 0;
    return table;
}();

// One pass over the text with a single position, pos_. Peek names the next token from its first
// byte without consuming it, then the method for that token must start exactly there and leave
// pos_ just past the value. Value picks that method from the target's type; Members and Elements
// walk the brackets and commas and call back for each value. The first error ends the parse: it is
// handed up unchanged, and neither pos_ nor path_ is used again after it.
class Reader {
public:
    // Keeps only a view, so the caller's text must outlive the reader.
    explicit Reader(std::string_view json) : s_(json) {}

    // Exactly one value is accepted, with white space around it. For "{} x" the value is read and
    // the x is then reported with offset 3.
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
        // For a list element both texts are empty; for a map entry the record is empty and the key
        // is the one from the input. The views are not copies, so an item may stay on path_ only
        // while the text behind its key is alive.
        std::string_view record;  // set for members
        std::string_view key;
        std::size_t index;  // for list elements
        bool is_index;
    };

    enum class Token { String, Number, True, False, Null, Array, Object };

    // True and False share one name because messages speak of the kind found, not of the value.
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

    // These four are all the white space JSON allows; any other byte is left for the caller to
    // judge.
    void SkipSpace() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Reports the byte at pos_, so callers move pos_ to the offending byte first. "[1 2]" gives:
    // invalid character '2' after array element (offset 3). At the end of the input there is no
    // byte to show, and the context is dropped.
    Error SyntaxError(const char* context) {
        if (pos_ >= s_.size()) return Error{"json: unexpected end of JSON input"};
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        // Bytes outside printable ASCII are shown in hex, a tab as "byte 0x09", so that a message
        // never carries raw control bytes or half a UTF-8 sequence.
        std::string shown =
            c >= 0x20 && c < 0x7F ? Sprintf("'%c'", static_cast<char>(c)) : Sprintf("byte 0x%02x", c);
        return Errorf("json: invalid character %s %s (offset %d)", shown, context, pos_);
    }

    // Joins the items from the outside in. A dot goes before a key only when something precedes
    // it, and none before an index: index 3 then status gives "[3].status", tags then index 0
    // gives "tags[0]".
    std::string PathText() const {
        std::string out;
        for (const auto& p : path_) {
            if (p.is_index) {
                out += Sprintf("[%d]", p.index);
            } else {
                if (!out.empty()) out += '.';
                out += p.key;
            }
        }
        return out;
    }

    // "cannot unmarshal string into field Device.status of type integer (at [3].status)"
    Error Mismatch(const std::string& found, const TypeInfo& t) const {
        // The last item that is not an index wins, so a wrong element inside a list is reported
        // under the member that holds the list.
        const PathItem* member = nullptr;
        for (const auto& p : path_) {
            if (!p.is_index) member = &p;
        }
        const std::string where =
            member ? Sprintf("field %s.%s", member->record, member->key) : std::string("value");
        const std::string path = PathText();
        // A path of one member would only repeat the field name already in the message, so it is
        // left out. It is shown once there is more than one item or when it starts with an index.
        const bool show_path = !path.empty() && (path_.size() > 1 || path_.front().is_index);
        return Errorf("json: cannot unmarshal %s into %s of type %s%s", found, where, t.name,
                      show_path ? " (at " + path + ")" : std::string());
    }

    // For values whose token is right but whose content is not, such as a malformed timestamp; it
    // gives the path but no byte offset.
    Error Invalid(const std::string& what) const {
        const std::string path = PathText();
        return Errorf("json: %s%s", what, path.empty() ? std::string() : " (at " + path + ")");
    }

    // Moves past white space but not past the token, so a second Peek gives the same answer. Only
    // the first byte is checked: "tru" counts as True here and fails later in Literal.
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
        if (c == '-' || (c >= '0' && c <= '9')) return Token::Number;
        return SyntaxError("looking for beginning of value");
    }

    // Needs pos_ inside the text, as Peek leaves it. What follows the word is not checked here:
    // "truex" passes, and the x fails as a stray character after the value.
    Result<void> Literal(std::string_view word) {
        // substr cuts off at the end of the input, so a word that is too short simply compares
        // unequal.
        if (s_.substr(pos_, word.size()) != word) {
            // Walks to the first byte that differs so the error names that one: for "trux" it is
            // the x, not the t.
            for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
                if (pos_ >= s_.size() || s_[pos_] != word[i]) break;
            }
            return SyntaxError("in literal");
        }
        pos_ += word.size();
        return Ok();
    }

    // A number's text, checked against the JSON grammar; `integral` tells whether it has neither
    // fraction nor exponent.
    Result<std::string_view> NumberText(bool& integral) {
        const std::size_t start = pos_;
        integral = true;
        const auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        // Reads s_[pos_] without a bounds check, so pos_ must already stand on a minus or a digit,
        // as it does after Peek returned Number.
        if (s_[pos_] == '-') ++pos_;
        if (!digit()) return SyntaxError("in numeric literal");
        // A leading zero ends the integer part, as JSON demands. "[012]" yields the number 0, and
        // More then rejects the 1 after the array element.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            // At least one digit must follow the point, so "1." is an error. Checking the grammar
            // here also means std::from_chars never sees spellings it would accept but JSON does
            // not, such as "inf" or "nan".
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
        return s_.substr(start, pos_ - start);
    }

    // Reads exactly four hex digits, the first one highest: "00e9" gives 0xE9. The result means
    // something only when ok comes back true, which needs all four digits inside the text. It does
    // not move pos_; the caller does.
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
        // The returned view points either into the input or into `scratch`; in the second case it
        // holds only until `scratch` is next written, so callers use or copy the text before
        // reading another string into the same buffer.
        ++pos_;
        const std::size_t start = pos_;
        // Fast path: no escapes, ASCII or valid UTF-8.
        const std::size_t size = s_.size();
        while (pos_ < size) {
            std::size_t i = pos_;
            const char* data = s_.data();
            while (i < size && k_plain_string_bytes[static_cast<unsigned char>(data[i])]) ++i;
            pos_ = i;
            if (pos_ == size) break;
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                // pos_ is already past the closing quote, hence the 1 taken off. For "ab" with the
                // opening quote at 0, start is 1 and pos_ is 4, which gives a length of 2.
                return s_.substr(start, pos_ - 1 - start);
            }
            if (c < 0x80) break;  // a backslash or a control character
            const std::size_t n = Utf8SequenceLength(s_, pos_);
            if (n == 0) break;
            pos_ += n;
        }
        // The slow path goes on from where the fast one stopped, so what was already passed is
        // copied first. The assignment also drops whatever an earlier string left in the buffer.
        scratch.assign(s_.data() + start, pos_ - start);
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return std::string_view(scratch);
            }
            // A raw control character, a line break included, is an error inside a string; it has
            // to be written as an escape.
            if (c < 0x20) return SyntaxError("in string literal");
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) {
                    // The backslash is the last byte of the input. Moving to the end makes the
                    // error say that the input ended, instead of blaming the backslash.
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
                            // The second escape needs six more bytes, a backslash, the u and four
                            // digits. It is only looked at here and is consumed below if it
                            // completes the pair.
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
                            cp = k_replacement;
                        }
                        AppendUtf8(scratch, cp);
                        break;
                    }
                    default:
                        // Back onto the character after the backslash, so that for \q the error
                        // shows the q.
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
            const std::size_t n = Utf8SequenceLength(s_, pos_);
            if (n == 0) {
                // One replacement for each bad byte, then decoding tries again at the next one:
                // the bytes FF FE give two U+FFFD.
                AppendUtf8(scratch, k_replacement);
                ++pos_;
            } else {
                scratch.append(s_.data() + pos_, n);
                pos_ += n;
            }
        }
        // Reached only when the input ends before the closing quote, so this reports an unexpected
        // end.
        return SyntaxError("in string literal");
    }

    // Skips one value of any kind, checking its syntax as AnyValue does but keeping nothing.
    Result<void> Skip() {
        auto token = Peek();
        if (!token) return token.error();
        switch (*token) {
            case Token::Null:
                return Literal("null");
            case Token::True:
                return Literal("true");
            case Token::False:
                return Literal("false");
            case Token::Number: {
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                return Ok();
            }
            case Token::String: {
                // The text is thrown away at once, so the shared buffer can be used.
                auto text = String(scratch_);
                if (!text) return text.error();
                return Ok();
            }
            case Token::Array: {
                auto e = Enter();
                if (!e) return e;
                auto r = Elements([&](std::size_t) { return Skip(); });
                // The level is given back whether or not the elements parsed, matching the Enter
                // above; the other callers of Enter do the same.
                --depth_;
                return r;
            }
            case Token::Object: {
                auto e = Enter();
                if (!e) return e;
                auto r = Members([&](std::string_view) { return Skip(); });
                --depth_;
                return r;
            }
        }
        return Ok();
    }

    Result<void> Enter() {
        // Counts before testing, so a caller that gets Ok owes exactly one --depth_. When the
        // limit is hit nobody takes the count back, as the parse is over.
        if (++depth_ > k_max_depth) return Error{"json: exceeded max depth"};
        return Ok();
    }

    // Walks an object's members: calls member(key) positioned on each member's value.
    template <class F>
    Result<void> Members(F&& member) {
        ++pos_;  // '{'
        // The key handed to member may be a view into this buffer and must last while the member's
        // value is read. Those values decode their own strings into scratch_, so using that one
        // here would overwrite the key. Nested objects get a buffer of their own from their own
        // call.
        std::string scratch;
        if (Closed('}')) return Ok();
        while (true) {
            SkipSpace();
            // Also the place where a trailing comma is caught: in {"a":1,} the closing brace
            // stands where a key must begin.
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return SyntaxError("looking for beginning of object key string");
            auto key = String(scratch);
            if (!key) return key.error();
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return SyntaxError("after object key");
            ++pos_;
            // pos_ is right after the colon, perhaps on white space, so member has to start with a
            // Peek, and it must consume the whole value, as More expects a comma or the closing
            // brace next.
            auto r = member(*key);
            if (!r) return r;
            auto more = More('}', "after object key:value pair");
            if (!more) return more.error();
            if (!*more) return Ok();
        }
    }

    // Walks an array's elements: calls element(index) positioned on each element.
    template <class F>
    Result<void> Elements(F&& element) {
        ++pos_;  // '['
        if (Closed(']')) return Ok();
        // After a comma there must be an element: in "[1,]" the callback's Peek meets the closing
        // bracket and reports it as no beginning of a value.
        for (std::size_t i = 0;; ++i) {
            auto r = element(i);
            if (!r) return r;
            auto more = More(']', "after array element");
            if (!more) return more.error();
            if (!*more) return Ok();
        }
    }

    // Right after an object's or an array's opening: true, past `close`, when it is empty.
    bool Closed(char close) {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != close) return false;
        ++pos_;
        return true;
    }

    // After a member or an element: true, past the comma, when another follows; false, past
    // `close`, when the object or array ends there.
    Result<bool> More(char close, const char* context) {
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
            ++pos_;
            return true;
        }
        if (pos_ < s_.size() && s_[pos_] == close) {
            ++pos_;
            return false;
        }
        return SyntaxError(context);
    }

    // Builds a loose value from whatever the text holds, without a type to guide it. `out` is
    // assigned only once the value is complete.
    Result<void> AnyValue(Any& out) {
        auto token = Peek();
        if (!token) return token.error();
        switch (*token) {
            case Token::Null:
                return Literal("null");
            case Token::True:
            case Token::False: {
                const bool value = *token == Token::True;
                auto r = Literal(value ? "true" : "false");
                if (r) out = Any::Flag(value);
                return r;
            }
            case Token::Number: {
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                double d = 0;
                // Numbers in loose values are doubles, whole ones too, so 9007199254740993 becomes
                // 9007199254740992. One outside the range of a double, such as 1e400, is an error.
                const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), d);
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
                out = Any::Text(std::string(*text));
                return Ok();
            }
            case Token::Array: {
                auto e = Enter();
                if (!e) return e;
                std::vector<Any> items;
                // The element is parsed in place in the vector. The reference holds because deeper
                // calls fill vectors of their own, and this one grows only after the call is back.
                auto r = Elements([&](std::size_t) { return AnyValue(items.emplace_back()); });
                --depth_;
                if (r) out = Any::List(std::move(items));
                return r;
            }
            case Token::Object: {
                auto e = Enter();
                if (!e) return e;
                std::vector<AnyMember> members;
                auto r = Members([&](std::string_view key) -> Result<void> {
                    auto& m = members.emplace_back();
                    // A copy is needed, since the view may point into a buffer that the next key
                    // overwrites. Repeated keys are both kept here and passed on to Any::Object.
                    m.key = std::string(key);
                    return AnyValue(m.value);
                });
                --depth_;
                if (r) out = Any::Object(std::move(members));
                return r;
            }
        }
        return Ok();
    }

    // What was found where a value of another kind was expected, for the error message.
    Result<std::string> Found(Token token) {
        // Other tokens are named from their first byte alone, without reading them through.
        if (token != Token::Number) return std::string(TokenName(token));
        bool integral = false;
        const std::size_t start = pos_;
        // A number is quoted in full, so it is read and checked: a malformed one gives its syntax
        // error instead of a mismatch. pos_ goes back to the start either way.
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

    // v must point to the C++ type that belongs to t.kind, an std::int64_t for Int, a std::string
    // for Text and so on, because the casts below cannot check it. Null is dealt with first, for
    // all kinds, so the switch after it sees only real values.
    Result<void> Value(const TypeInfo& t, void* v) {
        auto token = Peek();
        if (!token) return token.error();
        if (*token == Token::Null) {
            auto r = Literal("null");
            if (!r) return r;
            // null empties lists, maps, loose values and bytes and leaves everything else as it was.
            switch (t.kind) {
                case Kind::List:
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
                if (*token != Token::Number) return MismatchAt(*token, t);
                bool integral = false;
                auto text = NumberText(integral);
                if (!text) return text.error();
                std::int64_t n = 0;
                const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
                // Only plain whole numbers that fit 64 bits pass. "1.0" and "1e3" are refused for
                // their form although their values are whole, and 9223372036854775808, one above
                // the largest value, fails in from_chars.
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
                // Copies in either case, because the text may be a view of the input or of
                // scratch_, which the next string reuses.
                out.assign(text->data(), text->size());
                return Ok();
            }
            case Kind::Any:
                return AnyValue(*static_cast<Any*>(v));
            case Kind::Timestamp: {
                if (*token != Token::String) return MismatchAt(*token, t);
                auto text = String(scratch_);
                if (!text) return text.error();
                auto time = ParseRFC3339(*text);
                // The parser's own message is kept and the path added, so the bad timestamp can be
                // found in a large file.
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
                // A record whose only field has an empty key stands for that field's value. It
                // adds no depth and no path item, and since Peek consumed nothing, the inner Value
                // starts at the same token. The writer follows the same rule.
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
                // Done before any element is read, so that "[]" gives a list that is empty but
                // present, while null above makes it absent.
                t.list.set_empty(v);
                path_.push_back(PathItem{{}, {}, 0, true});
                auto r = Elements([&](std::size_t i) -> Result<void> {
                    path_.back().index = i;
                    // append makes the new element and returns its address, and Value fills it in
                    // place. A null element of, say, type Int therefore keeps what append put
                    // there.
                    return Value(*t.list.element, t.list.append(v));
                });
                // Popped only on success: an error message has already taken its path, and nothing
                // reads path_ afterwards.
                if (r) path_.pop_back();
                --depth_;
                return r;
            }
            case Kind::Map: {
                if (*token != Token::Object) return MismatchAt(*token, t);
                auto e = Enter();
                if (!e) return e;
                auto r = Members([&](std::string_view key) -> Result<void> {
                    // slot turns the key's text into the map's own key type; a null result means
                    // the text does not fit it.
                    void* slot = t.map.slot(v, key);
                    if (!slot)
                        return Invalid(Sprintf("cannot unmarshal number %s into a map key of type integer",
                                               std::string(key)));
                    // The key is a view into the input or into the buffer of the surrounding
                    // Members call; both last until the item is popped.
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

    // `hint` is the index to try first and belongs to the caller's walk over one object. With
    // fields id, name, status, matching id sets it to 1, so name is found at the first try. After
    // the last field it is 3 and wraps to 0. With no fields the loop does not run, so there is no
    // division by zero.
    const meta::Field* FindField(const TypeInfo& t, std::string_view key, std::size_t& hint) const {
        const auto& fields = t.fields;
        const std::size_t n = fields.size();
        // Members usually arrive in field order: try the one after the last match first.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (hint + k) % n;
            if (fields[i].key == key) {
                hint = i + 1;
                return &fields[i];
            }
        }
        // Ignoring case comes second, so an exact match wins when two fields differ only in case.
        // The hint stays as it was.
        for (std::size_t i = 0; i < n; ++i) {
            if (EqualIgnoringAsciiCase(fields[i].key, key)) return &fields[i];
        }
        return nullptr;
    }

    Result<void> Record(const TypeInfo& t, void* v) {
        auto e = Enter();
        if (!e) return e;
        std::size_t hint = 0;
        // Fields whose key does not appear keep the value they had. A repeated key writes to the
        // same field again, so for numbers and text the last value that is not null stands.
        auto r = Members([&](std::string_view key) -> Result<void> {
            const meta::Field* f = key.empty() ? nullptr : FindField(t, key, hint);
            if (!f) return Skip();  // members that match no field are ignored
            // Takes the field's declared key, not the one in the input, so messages name the field
            // properly even when the case differed.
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
        out.clear();
        auto r = Members([&](std::string_view key) -> Result<void> {
            // Needed for more than the kind: it moves pos_ over white space onto the bracket,
            // which Elements steps over unseen.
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
                if (*item == Token::Null) {
                    // Null inside such a list counts as empty text and does not disqualify the
                    // list.
                    items.emplace_back();
                    return Literal("null");
                }
                // The rest of the array is still read, to check its syntax and to reach the next
                // member.
                all_text = false;
                return Skip();
            });
            if (!rr) return rr;
            // A dropped list leaves alone an entry that an earlier member of the same name made.
            if (!all_text) return Ok();
            auto existing =
                std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == name; });
            if (existing != out.end()) {
                // A repeated name takes the later list but keeps its first place in the order.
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
    // Offset of the next unread byte; it may equal the size of the text, so it is compared with
    // the size before a read unless a Peek just did that.
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<PathItem> path_;
    // Shared by strings that are used up at once, so its memory is reused from one to the next.
    // Its content lasts only until the next String(scratch_).
    std::string scratch_;
};

}  // namespace

namespace json_detail {

// Values are written into place as they are read, so after an error `value` may be partly filled
// and a caller that needs the old state must decode into a fresh one.
Result<void> Decode(const meta::TypeInfo& type, void* value, std::string_view json) {
    Reader reader(json);
    return reader.Document(type, value);
}

}  // namespace json_detail
}  // namespace kmt::entity
