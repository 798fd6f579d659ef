// The one printf-style formatter: the system's message texts are printf formats ("login fail: %d, %s").
#pragma once

#include <fmt/printf.h>

#include <string>
#include <utility>

#include "base/error.hpp"

namespace kmt {

template <class... Args>
std::string Sprintf(std::string_view format, Args&&... args) {
    return fmt::sprintf(format, std::forward<Args>(args)...);
}

template <class... Args>
Error Errorf(std::string_view format, Args&&... args) {
    return Error{fmt::sprintf(format, std::forward<Args>(args)...)};
}

}  // namespace kmt
