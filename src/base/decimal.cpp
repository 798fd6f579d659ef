/*
 * Leaves the number and range checks to std::from_chars, which accepts "-" but not "+", so an
 * accepted plus is removed first.
 */
#include "base/decimal.hpp"

#include <charconv>

namespace kmt {

std::optional<std::int64_t> ParseDecimal(std::string_view text, PlusSign plus) {
    if (plus == PlusSign::Accepted && !text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // "+-3" is not a number.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Parsing must reach the end: "12a" stops at the letter and gives nothing.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace kmt
