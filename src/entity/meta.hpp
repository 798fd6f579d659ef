// A small reflection helper: each record lists its fields (JSON key, type, notes) once, beside
// its struct, and the one JSON codec walks those lists.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entity/types.hpp"

namespace kmt::entity::meta {

enum class Kind {
    Int,              // std::int64_t
    Flag,             // bool
    Text,             // std::string
    Double,           // double
    Any,              // entity::Any
    Timestamp,        // entity::Timestamp
    Bytes,            // entity::Bytes
    TextListMembers,  // entity::TextListMembers
    Record,           // a described record
    List,             // std::vector<T> or entity::List<T>
    Map,              // std::map<std::string or std::int64_t, T>
};

struct TypeInfo;

// Notes on a field.
enum FieldNote : unsigned {
    k_plain = 0,
    k_omit_empty = 1,  // left out when written if empty text, 0, false, absent or empty list
};

struct Field {
    std::string_view key;  // the JSON key
    const TypeInfo* type;
    void* (*access)(void* record);  // the field inside a record
    unsigned notes;
};

struct ListOps {
    const TypeInfo* element = nullptr;
    bool nullable = false;  // entity::List: may be absent
    bool (*present)(const void* list) = nullptr;
    void (*set_absent)(void* list) = nullptr;  // std::vector: clears
    void (*set_empty)(void* list) = nullptr;   // present and empty
    std::size_t (*size)(const void* list) = nullptr;
    const void* (*at)(const void* list, std::size_t index) = nullptr;
    void* (*append)(void* list) = nullptr;  // appends a default element and returns it
};

struct MapOps {
    const TypeInfo* value = nullptr;
    bool integer_keys = false;
    std::size_t (*size)(const void* map) = nullptr;
    // Every entry as its key text and its value.
    void (*entries)(const void* map, std::vector<std::pair<std::string, const void*>>& out) = nullptr;
    // The value slot for a key text, created if missing; nullptr when the key is not a valid key.
    void* (*slot)(void* map, std::string_view key) = nullptr;
    void (*clear)(void* map) = nullptr;
};

struct TypeInfo {
    Kind kind;
    std::string_view name;      // for error messages: the record's name or the kind of value
    std::vector<Field> fields;  // Record: in written order
    ListOps list;
    MapOps map;
};

template <class T>
struct Tag {};

template <class T>
const TypeInfo& TypeOf();

namespace detail {

template <class T>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
    using Class = C;
    using Type = M;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptionalVector : std::false_type {};
template <class T>
struct IsOptionalVector<std::optional<std::vector<T>>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

template <class V>
TypeInfo MakeVector() {
    TypeInfo t{Kind::List, "list", {}, {}, {}};
    t.list.element = &TypeOf<typename V::value_type>();
    t.list.nullable = false;
    t.list.present = [](const void*) { return true; };
    t.list.set_absent = [](void* l) { static_cast<V*>(l)->clear(); };
    t.list.set_empty = [](void* l) { static_cast<V*>(l)->clear(); };
    t.list.size = [](const void* l) { return static_cast<const V*>(l)->size(); };
    t.list.at = [](const void* l, std::size_t i) -> const void* { return &(*static_cast<const V*>(l))[i]; };
    t.list.append = [](void* l) -> void* { return &static_cast<V*>(l)->emplace_back(); };
    return t;
}

template <class O>
TypeInfo MakeOptionalVector() {
    using V = typename O::value_type;
    TypeInfo t{Kind::List, "list", {}, {}, {}};
    t.list.element = &TypeOf<typename V::value_type>();
    t.list.nullable = true;
    t.list.present = [](const void* l) { return static_cast<const O*>(l)->has_value(); };
    t.list.set_absent = [](void* l) { static_cast<O*>(l)->reset(); };
    t.list.set_empty = [](void* l) { static_cast<O*>(l)->emplace(); };
    t.list.size = [](const void* l) {
        const auto& o = *static_cast<const O*>(l);
        return o ? o->size() : std::size_t{0};
    };
    t.list.at = [](const void* l, std::size_t i) -> const void* { return &(**static_cast<const O*>(l))[i]; };
    t.list.append = [](void* l) -> void* {
        auto& o = *static_cast<O*>(l);
        if (!o) o.emplace();
        return &o->emplace_back();
    };
    return t;
}

template <class M>
TypeInfo MakeMap() {
    using K = typename M::key_type;
    static_assert(std::is_same_v<K, std::string> || std::is_same_v<K, std::int64_t>,
                  "map keys are text or 64-bit integers");
    TypeInfo t{Kind::Map, "object", {}, {}, {}};
    t.map.value = &TypeOf<typename M::mapped_type>();
    t.map.integer_keys = std::is_same_v<K, std::int64_t>;
    t.map.size = [](const void* m) { return static_cast<const M*>(m)->size(); };
    t.map.entries = [](const void* m, std::vector<std::pair<std::string, const void*>>& out) {
        for (const auto& [k, v] : *static_cast<const M*>(m)) {
            if constexpr (std::is_same_v<K, std::string>) {
                out.emplace_back(k, &v);
            } else {
                out.emplace_back(std::to_string(k), &v);
            }
        }
    };
    t.map.slot = [](void* m, std::string_view key) -> void* {
        auto& map = *static_cast<M*>(m);
        if constexpr (std::is_same_v<K, std::string>) {
            return &map[std::string(key)];
        } else {
            std::int64_t k = 0;
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), k);
            if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return nullptr;
            return &map[k];
        }
    };
    t.map.clear = [](void* m) { static_cast<M*>(m)->clear(); };
    return t;
}

template <class R>
concept Described = requires {
    Describe(Tag<R>{});
};

// The value types: the kind of each and its name in error messages.
struct ValueName {
    Kind kind;
    std::string_view name;
};
template <class T>
inline constexpr std::optional<ValueName> k_valueName = std::nullopt;
template <>
inline constexpr std::optional<ValueName> k_valueName<std::int64_t> = ValueName{Kind::Int, "integer"};
template <>
inline constexpr std::optional<ValueName> k_valueName<bool> = ValueName{Kind::Flag, "flag"};
template <>
inline constexpr std::optional<ValueName> k_valueName<std::string> = ValueName{Kind::Text, "text"};
template <>
inline constexpr std::optional<ValueName> k_valueName<double> = ValueName{Kind::Double, "number"};
template <>
inline constexpr std::optional<ValueName> k_valueName<Any> = ValueName{Kind::Any, "any"};
template <>
inline constexpr std::optional<ValueName> k_valueName<Timestamp> = ValueName{Kind::Timestamp, "timestamp"};
template <>
inline constexpr std::optional<ValueName> k_valueName<Bytes> = ValueName{Kind::Bytes, "bytes"};
template <>
inline constexpr std::optional<ValueName> k_valueName<TextListMembers> =
    ValueName{Kind::TextListMembers, "object"};

// The types TypeOf builds a description for; records describe themselves.
template <class T>
concept Built = k_valueName<T>
.has_value() || IsVector<T>::value || IsOptionalVector<T>::value || IsMap<T>::value;

template <class T>
TypeInfo Build() {
    if constexpr (k_valueName<T>.has_value()) {
        return TypeInfo{k_valueName<T>->kind, k_valueName<T>->name, {}, {}, {}};
    } else if constexpr (IsVector<T>::value) {
        return MakeVector<T>();
    } else if constexpr (IsOptionalVector<T>::value) {
        return MakeOptionalVector<T>();
    } else {
        return MakeMap<T>();
    }
}

}  // namespace detail

// One field of a record: `F<&Group::ID>("id")`, `F<&Group::IconURL>("icon_url", k_omit_empty)`.
template <auto Member>
Field F(std::string_view key, unsigned notes = k_plain) {
    using MP = detail::MemberPointer<decltype(Member)>;
    return Field{key, &TypeOf<typename MP::Type>(),
                 [](void* record) -> void* { return &(static_cast<typename MP::Class*>(record)->*Member); },
                 notes};
}

// A record's description: its name and its fields in written order.
inline TypeInfo Record(std::string_view name, std::initializer_list<Field> fields) {
    return TypeInfo{Kind::Record, name, std::vector<Field>(fields), {}, {}};
}

template <class T>
const TypeInfo& TypeOf() {
    if constexpr (detail::Built<T>) {
        static const TypeInfo t = detail::Build<T>();
        return t;
    } else {
        static_assert(detail::Described<T>, "not a record, list, map or value type of the JSON codec");
        return Describe(Tag<T>{});
    }
}

}  // namespace kmt::entity::meta
