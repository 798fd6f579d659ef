// Whole decimal integers read from text, with the two sign rules the servers' answers need.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kmt {

// Whether a leading "+" is taken as the sign of a positive number ("-" always is).
enum class PlusSign { Accepted, Refused };

// A whole text that reads as a signed decimal integer within 64 bits ("-3", "7", and "+12" when
// the plus sign is accepted); nothing for empty text, other characters or an overflow.
std::optional<std::int64_t> ParseDecimal(std::string_view text, PlusSign plus);

}  // namespace kmt
