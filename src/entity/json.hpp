// The JSON codec of every record: the one set of writing and reading rules that the data
// directory and both servers share.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

namespace json_detail {
// Layouts: compact, or the data directory's (one space per level, ": ", no final line feed).
enum class Layout { Compact, Indented };
Result<std::string> Encode(const meta::TypeInfo& type, const void* value, Layout layout);
Result<void> Decode(const meta::TypeInfo& type, void* value, std::string_view json);
}  // namespace json_detail

// Writes a record, a list of records, a map or a value as compact JSON. Fails only for values
// JSON cannot carry (a timestamp outside the years 0 to 9999, a number that is not finite).
template <class T>
Result<std::string> Marshal(const T& value) {
    return json_detail::Encode(meta::TypeOf<T>(), &value, json_detail::Layout::Compact);
}

// Writes the same as Marshal in the data directory's indented layout.
template <class T>
Result<std::string> MarshalIndent(const T& value) {
    return json_detail::Encode(meta::TypeOf<T>(), &value, json_detail::Layout::Indented);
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
