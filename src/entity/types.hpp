// The value types the records are made of: lists that remember absence, loose "any" values,
// timestamps with their zone offset, and byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace kmt::entity {

// A list that may be absent: nullopt is written as null, an empty vector as [].
template <class T>
using List = std::optional<std::vector<T>>;

struct AnyMember;

// A JSON value of any kind, kept exactly as it was decoded: absent/null, text, number (always a
// double), flag, list or object. Objects keep their members sorted by key, one per key.
class Any {
public:
    enum class Kind { Null, Text, Number, Flag, List, Object };

    Any() = default;  // null
    static Any Text(std::string text);
    static Any Number(double number);
    static Any Flag(bool flag);
    static Any List(std::vector<Any> items);
    // Members are sorted by key; of two members with the same key the later one is kept.
    static Any Object(std::vector<AnyMember> members);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }
    // The value of its kind; empty, 0 or false for another kind.
    const std::string& text() const;
    double number() const { return kind() == Kind::Number ? std::get<2>(v_) : 0; }
    bool flag() const { return kind() == Kind::Flag && std::get<3>(v_); }
    const std::vector<Any>& list() const;
    const std::vector<AnyMember>& object() const;
    // The member with this key, or nullptr.
    const Any* Find(std::string_view key) const;

    friend bool operator==(const Any& a, const Any& b);

private:
    // In the order of Kind. Kept small: records hold many loose values that are mostly null.
    std::variant<std::monostate, std::string, double, bool, std::vector<Any>, std::vector<AnyMember>> v_;
};

struct AnyMember {
    std::string key;
    Any value;
    friend bool operator==(const AnyMember& a, const AnyMember& b) = default;
};

// The display form of a loose value: text unchanged; numbers in their shortest form, plain when
// the decimal exponent lies in [-4, 5], otherwise like 1.5e+06; true/false; "<nil>" for null.
// Lists and objects are shown as their compact JSON text.
std::string DisplayForm(const Any& value);

// A point in time with its zone offset, to the nanosecond.
struct Timestamp {
    // 0001-01-01T00:00:00Z, the zero timestamp, in seconds from 1970-01-01T00:00:00Z.
    static constexpr std::int64_t k_zero_seconds = -62135596800;

    std::int64_t seconds = k_zero_seconds;  // seconds since 1970-01-01T00:00:00Z
    std::int32_t nanoseconds = 0;           // 0 to 999999999
    std::int32_t offset_seconds = 0;        // the zone's offset east of UTC

    bool IsZero() const { return seconds == k_zero_seconds && nanoseconds == 0; }
    friend bool operator==(const Timestamp& a, const Timestamp& b) = default;
};

// Reads RFC 3339 text ("2024-05-01T10:20:30.5+02:00").
Result<Timestamp> ParseRFC3339(std::string_view text);
// RFC 3339 with the fraction to the nanosecond, trailing zeros dropped, "Z" for offset zero.
// Fails for years outside 0 to 9999.
Result<std::string> FormatRFC3339(const Timestamp& time);

// A byte string, written in JSON as one standard base64 text; absent bytes are written as null.
class Bytes {
public:
    Bytes() = default;  // absent
    explicit Bytes(std::string data) : data_(std::move(data)) {}

    bool absent() const { return !data_.has_value(); }
    bool empty() const { return !data_ || data_->empty(); }
    // The bytes; empty when absent.
    const std::string& data() const;
    void Set(std::string data) { data_ = std::move(data); }
    void Reset() { data_.reset(); }

    friend bool operator==(const Bytes& a, const Bytes& b) = default;

private:
    std::optional<std::string> data_;
};

// Standard base64 with "=" padding.
std::string EncodeBase64(std::string_view data);
Result<std::string> DecodeBase64(std::string_view text);

// Members of an object whose values are lists of text, kept under their own keys in the order
// they arrived.
using TextListMembers = std::vector<std::pair<std::string, std::vector<std::string>>>;

}  // namespace kmt::entity
