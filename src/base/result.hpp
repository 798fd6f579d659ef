// Result<T>: a value or an Error, the return type of every fallible operation.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace kmt {

// Holds either a value or an Error; T must not be Error itself, since the two constructors would
// then collide.
template <class T>
class [[nodiscard]] Result {
public:
    // Not explicit, so a function can simply return a value or an Error.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Throws std::bad_variant_access when an Error is held, so test first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Call this only after a failure: unlike the primary template, which throws, dereferencing an
    // empty optional is undefined.
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

inline Result<void> Ok() {
    return {};
}

}  // namespace kmt
