// The error value that every operation returns instead of throwing.
#pragma once

#include <string>

namespace kmt {

struct Error {
    std::string message;  // the system's own text, word for word
};

}  // namespace kmt
