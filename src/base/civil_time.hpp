// Dates of the proleptic Gregorian calendar counted in days from 1970-01-01, for every layer
// that turns dates into times and back.
#pragma once

#include <cstdint>

namespace kmt {

// Wide enough that no date arithmetic on 64-bit fields overflows before it is range-checked.
__extension__ typedef __int128 WideInt;

// Days from 1970-01-01 to the given date (month 1 to 12, day counted on past the month's end).
WideInt DaysFromCivil(WideInt year, unsigned month, WideInt day);

// The date `days` after 1970-01-01.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace kmt
