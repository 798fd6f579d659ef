// The text of a double as the records write it: the shortest digits that read back to the same
// value, in plain notation or with an exponent.
#pragma once

#include <string>

#include "base/result.hpp"

namespace kmt::entity::json_number {

// The shortest decimal digits that read back to the same double, and the decimal exponent of
// the first digit: 1234.5 gives "12345" and 3.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
    std::string scientific;  // "1.2345e+03"
};

ShortestDigits Shortest(double v);

// Plain notation from the shortest digits, padded with zeros: never more digits than needed.
std::string PlainNotation(const ShortestDigits& d);

// Shortest text that reads back to the same double; exponent form only below 1e-6 or from 1e21.
Result<void> WriteNumber(std::string& out, double v);

}  // namespace kmt::entity::json_number
