#include "controller/prompt/validate.hpp"

#include <charconv>
#include <system_error>

namespace kmt::controller::prompt {

Result<void> portValidate(const std::string& input) {
    const char* first = input.data();
    const char* last = first + input.size();
    // A plus sign is part of the number syntax, but from_chars only reads the minus sign.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '-' || *first == '+')) return Error{"invalid number"};
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) return Error{"invalid number"};
    return Ok();
}

}  // namespace kmt::controller::prompt
