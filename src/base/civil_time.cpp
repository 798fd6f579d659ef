/*
 * Both conversions use integer arithmetic on years that begin in March, which puts the leap day
 * last, and on 400-year eras of 146097 days.
 */
#include "base/civil_time.hpp"

namespace kmt {

WideInt DaysFromCivil(WideInt year, unsigned month, WideInt day) {
    // January and February belong to the year before: 1970-01-01 is day 306 of March-based year
    // 1969, and the final offset brings it to 0.
    year -= month <= 2;
    const WideInt era = (year >= 0 ? year : year - 399) / 400;
    const WideInt yoe = year - era * 400;
    const unsigned mp = (month + 9) % 12;
    const WideInt doy = (153 * mp + 2) / 5 + day - 1;
    const WideInt doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Division truncates towards zero, so a negative count is shifted first to land in the era
    // below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

}  // namespace kmt
