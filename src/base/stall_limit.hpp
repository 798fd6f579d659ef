// The stall limit's and the minimum rate's defaults, shared by the HTTP clients that enforce it and the front
// ends that let the administrator change it.
#pragma once

namespace kmt {

// Seconds a request may go without a byte moving in either direction before it is given up. Long
// enough for a server that pauses to build a large answer; a dead one fails instead of hanging.
inline constexpr long k_defaultStallLimit = 300;

// Bytes per second a request must move on average over each stall limit once its answer has
// begun. Far below the slowest link a server is reached over (a tenth of a 9600-baud line), so
// only a trickle is given up: at the defaults, fewer than 30,000 bytes in five minutes.
inline constexpr long k_defaultMinRate = 100;

}  // namespace kmt
