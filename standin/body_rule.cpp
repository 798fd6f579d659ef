// Strict request body rules, written as one line of text per path.
//
//   none                              no body at all
//   json TYPE [| TYPE ...]            a JSON body, content type application/json, matching one of the types
//   json:text/plain TYPE              the same with another content type
//   form {name:KIND ...}              a URL-encoded form with exactly these fields
//   multipart files=a,b fields=x:KIND,y:KIND
//
// TYPE is int, bool, str, null, any (text, number or null), [TYPE] or {name:TYPE ...}; a "?" after a
// type also allows null; "~name" marks an optional member, "*" stands for every other member, and
// "{+" asks for at least one member. Form and multipart field KINDs are str, int, bool and ints (a
// JSON list of integers). Every member or field not named is refused, as is every named one missing.
#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include "common.hpp"

namespace standin {

namespace {

// A node of a parsed rule type, where kind decides which fields matter: a List uses element, an
// Object uses members, wildcard and non_empty, and the scalar kinds need nothing beyond nullable.
// ParseType throws rather than leave element or a member's type null, and CheckValue dereferences
// both without a test, so a Type built by other means must keep to that.
struct Type {
    enum Kind { Int, Bool, Str, Null, Any, List, Object } kind = Any;
    bool nullable = false;
    std::shared_ptr<Type> element;  // List
    struct Member {
        std::string name;
        bool optional = false;
        std::shared_ptr<Type> type;
    };
    // Kept in the order written, which is the order CheckValue looks them up, so the earliest
    // faulty member of the rule is the one reported.
    std::vector<Member> members;     // Object
    // Null when the rule has no "*"; CheckValue then refuses a member that is not named.
    std::shared_ptr<Type> wildcard;  // Object: type of every other member
    bool non_empty = false;          // Object: at least one member
};

// Recursive-descent reader with one position that moves forward and never backtracks. ParseType
// handles the nested types, while ParseBodyRule calls Word, Eat and Expect itself for the text
// around them. A syntax fault found here throws std::invalid_argument quoting the rule text.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    // Reads one type and stops just after it, calling itself for list elements and member types.
    // "{ids:[int], ~note:str?}" becomes an Object with ids, a List of Int, and note, an optional
    // and nullable Str. The "|" between alternatives is left to ParseBodyRule, so alternatives
    // cannot stand inside a list or an object.
    std::shared_ptr<Type> ParseType() {
        SkipSpace();
        auto type = std::make_shared<Type>();
        if (Eat('[')) {
            type->kind = Type::List;
            type->element = ParseType();
            Expect(']');
        } else if (Eat('{')) {
            type->kind = Type::Object;
            if (Eat('+')) type->non_empty = true;
            for (;;) {
                SkipSpace();
                if (Eat('}')) break;
                Type::Member member;
                if (Eat('~')) member.optional = true;
                member.name = Word();
                Expect(':');
                member.type = ParseType();
                // The wildcard stays out of members, because CheckValue would otherwise demand a
                // member literally named "*". A second "*" replaces the first.
                if (member.name == "*")
                    type->wildcard = member.type;
                else
                    type->members.push_back(std::move(member));
                SkipSpace();
                // The result is ignored, so commas between members are optional and one before "}"
                // is accepted. On unfinished text the loop still ends, since Word throws when
                // nothing is left.
                Eat(',');
            }
        } else {
            const std::string word = Word();
            if (word == "int")
                type->kind = Type::Int;
            else if (word == "bool")
                type->kind = Type::Bool;
            else if (word == "str")
                type->kind = Type::Str;
            else if (word == "null")
                type->kind = Type::Null;
            else if (word == "any")
                type->kind = Type::Any;
            else
                throw std::invalid_argument("body rule: unknown type \"" + word + "\" in " + text_);
        }
        // Tested after every kind of type, so the mark belongs to the type just closed: "[int?]"
        // is a list that may hold nulls, "[int]?" is a list or null.
        if (Eat('?')) type->nullable = true;
        return type;
    }

    // "*" is a word character for the wildcard name, and "/", "-" and "." let a media type such as
    // text/plain be one word. The separators ":", "=", "," and "|" are not, so "json:text/plain"
    // first yields "json". An empty word throws, which also keeps the callers' loops from going
    // round without progress.
    std::string Word() {
        SkipSpace();
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isalnum((unsigned char)text_[pos_]) || text_[pos_] == '_' || text_[pos_] == '*' ||
                text_[pos_] == '/' || text_[pos_] == '-' || text_[pos_] == '.'))
            ++pos_;
        if (start == pos_)
            throw std::invalid_argument("body rule: word expected at " + std::to_string(pos_) + " in " +
                                        text_);
        return text_.substr(start, pos_ - start);
    }
    // On a mismatch nothing but leading space is consumed, so a caller can try one symbol after
    // another at the same place.
    bool Eat(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Eat(c)) throw std::invalid_argument(std::string("body rule: '") + c + "' expected in " + text_);
    }
    void SkipSpace() {
        while (pos_ < text_.size() && std::isspace((unsigned char)text_[pos_])) ++pos_;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ == text_.size();
    }
    std::string Rest() {
        SkipSpace();
        return text_.substr(pos_);
    }

private:
    // A reference, not a copy: the string passed to the constructor must outlive the parser.
    // ParseBodyRule keeps this by using its parser within the call that received the text.
    const std::string& text_;
    size_t pos_ = 0;
};

const char* KindName(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        // The JSON library stores parsed non-negative integers as unsigned and negative ones as
        // signed; a message about a mismatch has no use for the difference.
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer";
        case json::value_t::number_float:
            return "floating-point number";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "list";
        case json::value_t::object:
            return "object";
        default:
            return "something else";
    }
}

const char* TypeName(const Type& type) {
    switch (type.kind) {
        case Type::Int:
            return "integer";
        case Type::Bool:
            return "boolean";
        case Type::Str:
            return "string";
        case Type::Null:
            return "null";
        case Type::Any:
            return "string, number or null";
        case Type::List:
            return "list";
        case Type::Object:
            return "object";
    }
    return "?";
}

// Returns nothing when the value fits, otherwise the first mismatch found. The path in where grows
// on the way down, so a fault deep inside reads "body.users[0].name: expected string, got
// integer". The recursion follows the nesting of the rule, not that of the value, so a deeply
// nested request does not deepen it.
std::optional<std::string> CheckValue(const Type& type, const json& value, const std::string& where) {
    // Null is settled first for the types that take it. Below this point a null is a mismatch for
    // whatever type is left, and the Null case can report wrong() at once because only other
    // values reach it.
    if (value.is_null() && (type.nullable || type.kind == Type::Null || type.kind == Type::Any))
        return std::nullopt;
    auto wrong = [&] { return where + ": expected " + TypeName(type) + ", got " + KindName(value); };
    switch (type.kind) {
        case Type::Int:
            if (!value.is_number_integer()) return wrong();
            // Non-negative integers arrive as unsigned 64-bit, so the upper half of that range
            // must be cut off here: 9223372036854775807 passes and 9223372036854775808 is refused.
            // Negative ones are stored signed and skip the test.
            if (value.is_number_unsigned() && value.get<unsigned long long>() > 9223372036854775807ull)
                return where + ": integer beyond 64 bits";
            return std::nullopt;
        case Type::Bool:
            return value.is_boolean() ? std::nullopt : std::optional(wrong());
        case Type::Str:
            return value.is_string() ? std::nullopt : std::optional(wrong());
        case Type::Null:
            return wrong();
        case Type::Any:
            return value.is_string() || value.is_number() ? std::nullopt : std::optional(wrong());
        case Type::List: {
            if (!value.is_array()) return wrong();
            for (size_t i = 0; i < value.size(); ++i)
                if (auto error = CheckValue(*type.element, value[i], where + "[" + std::to_string(i) + "]"))
                    return error;
            return std::nullopt;
        }
        case Type::Object: {
            if (!value.is_object()) return wrong();
            // Optional members and a wildcard demand nothing by themselves, so without this test
            // an empty object would satisfy "{+*:int}".
            if (type.non_empty && value.empty()) return where + ": no member at all";
            for (const auto& member : type.members) {
                auto found = value.find(member.name);
                if (found == value.end()) {
                    if (member.optional) continue;
                    return where + ": member \"" + member.name + "\" missing";
                }
                if (auto error = CheckValue(*member.type, *found, where + "." + member.name)) return error;
            }
            // The loop above went through the members of the rule; this one goes through those of
            // the value to find what the rule does not name. With "{id:int, *:str}", id is skipped
            // here and held to int alone, while the others must be strings.
            for (auto it = value.begin(); it != value.end(); ++it) {
                const bool named = std::any_of(type.members.begin(), type.members.end(),
                                               [&](const Type::Member& m) { return m.name == it.key(); });
                if (named) continue;
                if (!type.wildcard) return where + ": unexpected member \"" + it.key() + "\"";
                if (auto error = CheckValue(*type.wildcard, it.value(), where + "." + it.key())) return error;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

enum class FieldKind { Str, Int, Bool, Ints };

FieldKind ParseFieldKind(const std::string& word) {
    if (word == "str") return FieldKind::Str;
    if (word == "int") return FieldKind::Int;
    if (word == "bool") return FieldKind::Bool;
    if (word == "ints") return FieldKind::Ints;
    throw std::invalid_argument("body rule: unknown field kind " + word);
}

// Form and multipart values arrive as text, so the kind says how that text must read. For Bool,
// "true" passes while "True" and "1" do not. An Int is parsed just to test it, and the number is
// dropped.
std::optional<std::string> CheckField(FieldKind kind, const std::string& name, const std::string& value) {
    long long number = 0;
    switch (kind) {
        case FieldKind::Str:
            return std::nullopt;
        case FieldKind::Int:
            if (ParseInt64(value, number)) return std::nullopt;
            return "field \"" + name + "\": expected a decimal integer, got \"" + value + "\"";
        case FieldKind::Bool:
            if (value == "true" || value == "false") return std::nullopt;
            return "field \"" + name + "\": expected true or false, got \"" + value + "\"";
        case FieldKind::Ints: {
            // The last argument turns parse exceptions off: broken text gives a discarded value,
            // for which is_array() is false. "[]" passes because the loop finds nothing to object
            // to, and "[1,2.5]" fails on its second element.
            json parsed = json::parse(value, nullptr, false);
            bool ok = parsed.is_array();
            if (ok)
                for (const auto& e : parsed) ok = ok && e.is_number_integer();
            if (ok) return std::nullopt;
            return "field \"" + name + "\": expected a JSON list of integers, got \"" + value + "\"";
        }
    }
    return std::nullopt;
}

// Reduces a header to what can be compared: "Application/JSON ; charset=utf-8" becomes
// "application/json". Without a ";" the whole text is taken. The media type in a rule is not
// lowered, so it must be written in lower case to match.
std::string MediaType(const std::string& content_type) {
    std::string media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    std::transform(media.begin(), media.end(), media.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return media;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a URL-encoded form strictly: a malformed escape is a fault of the sender.
std::optional<std::string> ParseForm(const std::string& body,
                                     std::vector<std::pair<std::string, std::string>>& out) {
    auto decode = [](const std::string& text, std::string& decoded) -> bool {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                decoded.push_back(' ');
            } else if (text[i] == '%') {
                // Two characters must follow the "%". "a%4" fails, with 1 + 2 not below the size
                // 3, while "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
                if (i + 2 >= text.size()) return false;
                const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
                if (hi < 0 || lo < 0) return false;
                decoded.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
            } else {
                decoded.push_back(text[i]);
            }
        }
        return true;
    };
    size_t start = 0;
    // A start equal to the size is still let in, so a trailing "&" yields one more, empty pair,
    // which is refused for lacking "=". An empty body skips the loop and gives no pairs, leaving
    // CheckBody to report missing fields.
    while (start <= body.size() && !body.empty()) {
        size_t amp = body.find('&', start);
        if (amp == std::string::npos) amp = body.size();
        const std::string pair = body.substr(start, amp - start);
        // The split comes before decoding, so escaped separators remain data: "a=b%26c" is one
        // pair with the value "b&c". Only the first "=" divides, so "a=b=c" has the value "b=c".
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) return "form pair \"" + pair + "\" without \"=\"";
        std::string name, value;
        if (!decode(pair.substr(0, eq), name) || !decode(pair.substr(eq + 1), value))
            return "form pair \"" + pair + "\" holds a malformed escape";
        out.emplace_back(std::move(name), std::move(value));
        start = amp + 1;
    }
    return std::nullopt;
}

}  // namespace

// A parsed rule, with form deciding which of the lists CheckBody reads. For None, media_type stays
// empty and is not looked at. A Json rule needs at least one alternative, or CheckBody would
// refuse with an empty reason; ParseBodyRule sees to that by reading a type before it looks for
// "|".
class BodyRule {
public:
    enum Form { None, Json, UrlForm, Multipart } form = None;
    std::string media_type;
    std::vector<std::shared_ptr<Type>> alternatives;        // Json
    std::vector<std::pair<std::string, FieldKind>> fields;  // UrlForm, Multipart
    std::vector<std::string> files;                         // Multipart
};

// The first word picks the form and the rest is read by that form's own grammar. Malformed text
// throws std::invalid_argument; as Router::Add calls this, a bad rule shows when its route is
// added and not when a request comes in.
std::shared_ptr<const BodyRule> ParseBodyRule(const std::string& text) {
    auto rule = std::make_shared<BodyRule>();
    Parser parser(text);
    const std::string head = parser.Word();
    if (head == "none") {
        rule->form = BodyRule::None;
    } else if (head == "json") {
        rule->form = BodyRule::Json;
        rule->media_type = "application/json";
        if (parser.Eat(':')) rule->media_type = parser.Word();
        do {
            rule->alternatives.push_back(parser.ParseType());
        } while (parser.Eat('|'));
    } else if (head == "form") {
        rule->form = BodyRule::UrlForm;
        rule->media_type = "application/x-www-form-urlencoded";
        parser.Expect('{');
        while (!parser.Eat('}')) {
            const std::string name = parser.Word();
            parser.Expect(':');
            rule->fields.emplace_back(name, ParseFieldKind(parser.Word()));
            parser.Eat(',');
        }
    } else if (head == "multipart") {
        rule->form = BodyRule::Multipart;
        rule->media_type = "multipart/form-data";
        while (!parser.AtEnd()) {
            const std::string key = parser.Word();
            parser.Expect('=');
            // A comma continues the list of the same key. In "files=a,b fields=x:int" none follows
            // b, so the outer loop takes "fields" as the next key.
            do {
                const std::string name = parser.Word();
                if (key == "files") {
                    rule->files.push_back(name);
                } else {
                    parser.Expect(':');
                    rule->fields.emplace_back(name, ParseFieldKind(parser.Word()));
                }
            } while (parser.Eat(','));
        }
    } else {
        throw std::invalid_argument("body rule: unknown form " + head);
    }
    // Without this, "json int str" would pass as "json int" and the rest would be dropped
    // unnoticed.
    if (!parser.AtEnd()) throw std::invalid_argument("body rule: trailing text in " + text);
    return rule;
}

// Returns nothing when the request fits, otherwise the reason for refusing it. The content type is
// compared before the body is read, except under None, where it plays no part.
std::optional<std::string> CheckBody(const BodyRule& rule, const httplib::Request& req) {
    const std::string content_type = req.get_header_value("Content-Type");
    if (rule.form == BodyRule::None) {
        if (!req.body.empty() || !req.files.empty()) return "this request takes no body";
        return std::nullopt;
    }
    if (MediaType(content_type) != rule.media_type)
        return "content type \"" + content_type + "\", expected " + rule.media_type;
    if (rule.form == BodyRule::Json) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return "body is not JSON";
        std::string reasons;
        // One fitting alternative is enough. If none fits, their reasons are joined: a string sent
        // to "json int | null" gives "body: expected integer, got string; or body: expected null,
        // got string".
        for (const auto& type : rule.alternatives) {
            auto error = CheckValue(*type, body, "body");
            if (!error) return std::nullopt;
            reasons += (reasons.empty() ? "" : "; or ") + *error;
        }
        return reasons;
    }
    if (rule.form == BodyRule::UrlForm) {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (auto error = ParseForm(req.body, pairs)) return error;
        // Serves two checks: a failed insert reveals a repeated field, and after the loop a rule
        // field not in the set is a missing one.
        std::set<std::string> seen;
        for (const auto& [name, value] : pairs) {
            auto field = std::find_if(rule.fields.begin(), rule.fields.end(),
                                      [&](const auto& f) { return f.first == name; });
            if (field == rule.fields.end()) return "unexpected field \"" + name + "\"";
            if (!seen.insert(name).second) return "field \"" + name + "\" given twice";
            if (auto error = CheckField(field->second, name, value)) return error;
        }
        for (const auto& field : rule.fields)
            if (!seen.count(field.first)) return "field \"" + field.first + "\" missing";
        return std::nullopt;
    }
    // Multipart: every part named, files with a file name and a content type, text fields without.
    if (req.get_header_value("Content-Length").empty()) return "multipart body without Content-Length";
    std::set<std::string> seen;
    for (const auto& [name, part] : req.files) {
        if (!seen.insert(name).second) return "part \"" + name + "\" given twice";
        const bool is_file = std::find(rule.files.begin(), rule.files.end(), name) != rule.files.end();
        auto field = std::find_if(rule.fields.begin(), rule.fields.end(),
                                  [&](const auto& f) { return f.first == name; });
        // An empty file part is refused, whereas an empty text part goes to CheckField and passes
        // for kind str.
        if (is_file) {
            if (part.filename.empty()) return "file part \"" + name + "\" without a file name";
            if (part.content_type.empty()) return "file part \"" + name + "\" without a content type";
            if (part.content.empty()) return "file part \"" + name + "\" is empty";
        } else if (field != rule.fields.end()) {
            if (!part.filename.empty()) return "text field \"" + name + "\" sent as a file";
            if (auto error = CheckField(field->second, name, part.content)) return error;
        } else {
            return "unexpected part \"" + name + "\"";
        }
    }
    for (const auto& file : rule.files)
        if (!seen.count(file)) return "file part \"" + file + "\" missing";
    for (const auto& field : rule.fields)
        if (!seen.count(field.first)) return "field \"" + field.first + "\" missing";
    return std::nullopt;
}

}  // namespace standin
