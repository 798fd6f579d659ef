// The connection settings that a command group's flags carry to its subcommands.
#pragma once

#include "controller/run/connection.hpp"

namespace kmt::controller::cli {

// The connection settings of a whole run, as the flags give them.
using serverOption = run::Connection;

// The factory-default password of the servers' admin account, fixed at build time.
#ifndef KMT_DEFAULT_PASSWORD
#error "KMT_DEFAULT_PASSWORD must be defined by the build"
#endif
inline constexpr const char* k_defaultPassword = KMT_DEFAULT_PASSWORD;

}  // namespace kmt::controller::cli
