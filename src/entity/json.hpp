// The JSON codec of every record: the one set of writing and reading rules that the data
// directory and both servers share.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"
#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// Layouts: compact, or the data directory's (one space per level, ": ", no final line feed).
enum class Layout { Compact, Indented };

// How text comes out: the layout, and whether "<", ">" and "&" are escaped (the servers' form and
// the data files') or kept (the files the program keeps for people to read as well as itself).
struct Form {
    Layout layout = Layout::Compact;
    MarkupEscapes markup = MarkupEscapes::Escaped;
};
// One line of a file the program appends to and people read (the journal, the reject file).
inline constexpr Form k_readableLine{Layout::Compact, MarkupEscapes::Kept};
// A report the program keeps in the data directory for people to read.
inline constexpr Form k_readableIndented{Layout::Indented, MarkupEscapes::Kept};

namespace json_detail {
Result<std::string> Encode(const meta::TypeInfo& type, const void* value, Form form);
Result<void> Decode(const meta::TypeInfo& type, void* value, std::string_view json);
}  // namespace json_detail

// Writes a record, a list of records, a map or a value as JSON in the given form (compact, with
// markup escaped, unless it says otherwise). Fails only for values JSON cannot carry (a timestamp
// outside the years 0 to 9999, a number that is not finite).
template <class T>
Result<std::string> Marshal(const T& value, Form form = {}) {
    return json_detail::Encode(meta::TypeOf<T>(), &value, form);
}

// Writes the same as Marshal in the data directory's indented layout.
template <class T>
Result<std::string> MarshalIndent(const T& value) {
    return json_detail::Encode(meta::TypeOf<T>(), &value, Form{Layout::Indented});
}

// Reads JSON text into `value`, which should start empty. Errors name the member and what was
// found there.
template <class T>
Result<void> UnmarshalInto(std::string_view json, T& value) {
    return json_detail::Decode(meta::TypeOf<T>(), &value, json);
}

// Reads JSON text into a new T.
template <class T>
Result<T> Unmarshal(std::string_view json) {
    T value{};
    auto decoded = json_detail::Decode(meta::TypeOf<T>(), &value, json);
    if (!decoded) return decoded.error();
    return value;
}

}  // namespace kmt::entity
