// The records' JSON writer: walks a record's member list and writes compact or indented text.
#include <algorithm>
#include <charconv>

#include "base/format.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"
#include "entity/json_number.hpp"

namespace kmt::entity {
namespace {

using json_number::WriteNumber;
using meta::Kind;
using meta::TypeInfo;

// The longest value, -9223372036854775808, takes 20 characters, so the buffer suffices and the
// error code needs no check. to_chars adds no terminating zero, hence the end pointer.
void writeInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends to one string while walking the value. Value picks the method by type and those methods
// call it again for their members; loose values recurse through AnyValue instead. The compound
// writers share one pattern: opening bracket, ++depth_, Separator before each entry, and Close,
// which takes the level back.
class Writer {
public:
    Writer(std::string& out, Form form)
        : out_(out), indent_(form.layout == Layout::Indented), markup_(form.markup) {}

    // v must point to the C++ type that t.kind stands for, as the casts rely on it. An error
    // leaves the text half written in the output.
    Result<void> Value(const TypeInfo& t, const void* v) {
        switch (t.kind) {
            case Kind::Int:
                writeInt(out_, *static_cast<const std::int64_t*>(v));
                return Ok();
            case Kind::Flag:
                out_ += *static_cast<const bool*>(v) ? "true" : "false";
                return Ok();
            case Kind::Text:
                AppendJsonString(out_, *static_cast<const std::string*>(v), markup_);
                return Ok();
            case Kind::Double:
                return WriteNumber(out_, *static_cast<const double*>(v));
            case Kind::Any:
                return AnyValue(*static_cast<const Any*>(v));
            case Kind::Timestamp: {
                auto text = FormatRFC3339(*static_cast<const Timestamp*>(v));
                if (!text) return Errorf("json: %s", text.error().message);
                AppendJsonString(out_, *text, markup_);
                return Ok();
            }
            case Kind::Bytes: {
                const auto& b = *static_cast<const Bytes*>(v);
                // Absent and empty differ in the text, null against "", and the reader turns them
                // back into Reset and Set.
                if (b.absent()) {
                    out_ += "null";
                } else {
                    out_ += '"';
                    // Base64 text holds no quote, backslash or control character, so it goes out
                    // without escaping.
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
    // Asked only for fields marked k_omit_empty. Timestamps and records count as never empty, so
    // the mark has no effect on them, even when all of a record's own fields are left out.
    static bool IsEmpty(const TypeInfo& t, const void* v) {
        switch (t.kind) {
            case Kind::Int:
                return *static_cast<const std::int64_t*>(v) == 0;
            case Kind::Flag:
                return !*static_cast<const bool*>(v);
            case Kind::Text:
                return static_cast<const std::string*>(v)->empty();
            case Kind::Double:
                // Negative zero compares equal to 0 and is left out too.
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
                // Goes by size alone, so with the mark an absent list is left out instead of
                // written as null.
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
        // In the indented form even the first entry starts on a line of its own, one space in for
        // each open level; the compact form adds nothing.
        if (indent_) Newline();
    }
    void Newline() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_), ' ');
    }
    void Close(bool empty, char bracket) {
        // The level drops first so that the bracket lines up with the line that opened it. Callers
        // pass their `first` flag as `empty`: it is still true when nothing was written, and then
        // {} or [] stays on one line.
        --depth_;
        if (!empty && indent_) Newline();
        out_ += bracket;
    }
    void Key(std::string_view key) {
        AppendJsonString(out_, key, markup_);
        out_ += indent_ ? ": " : ":";
    }

    Result<void> Record(const TypeInfo& t, const void* v) {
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
            // Tested before Separator, so a field left out adds no comma and the next one written
            // still counts as the first.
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
        // An absent list is null and an empty one is [], the same difference the reader makes.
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
        std::vector<std::pair<std::string, const void*>> entries;
        // Collects each key as text with a pointer to its value, so only the pairs are sorted and
        // the map stays untouched.
        t.map.entries(v, entries);
        // Keys in byte order of their text, integer keys included.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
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

    Result<void> TextLists(const TextListMembers& members) {
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& [key, items] : members) {
            // Empty lists are dropped whatever the field's marks say, so members with nothing but
            // empty lists give {}. The others keep their stored order, unlike map keys.
            if (items.empty()) continue;
            Separator(first);
            Key(key);
            out_ += '[';
            ++depth_;
            // The inner list needs its own flag, as the outer one already tells whether the object
            // has had a member.
            bool first_item = true;
            for (const auto& item : items) {
                Separator(first_item);
                AppendJsonString(out_, item, markup_);
            }
            Close(first_item, ']');
        }
        Close(first, '}');
        return Ok();
    }

    Result<void> AnyValue(const Any& a) {
        switch (a.kind()) {
            case Any::Kind::Null:
                out_ += "null";
                return Ok();
            case Any::Kind::Text:
                AppendJsonString(out_, a.text(), markup_);
                return Ok();
            case Any::Kind::Number:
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
    MarkupEscapes markup_;
    // Number of open brackets, which is also the indent in spaces. Unlike the reader's depth it
    // has no limit.
    int depth_ = 0;
};

}  // namespace

namespace json_detail {

Result<std::string> Encode(const meta::TypeInfo& type, const void* value, Form form) {
    std::string out;
    Writer writer(out, form);
    auto r = writer.Value(type, value);
    // The partial text is dropped with `out`, so a caller gets either the whole text or the error.
    if (!r) return r.error();
    return out;
}

}  // namespace json_detail
}  // namespace kmt::entity
