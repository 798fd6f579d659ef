// The stall limit's default, shared by the HTTP clients that enforce it and the front ends that
// let the administrator change it.
#pragma once

namespace kmt {

// Seconds a request may go without a byte moving in either direction before it is given up. Long
// enough for a server that pauses to build a large answer; a dead one fails instead of hanging.
inline constexpr long k_defaultStallLimit = 300;

}  // namespace kmt
