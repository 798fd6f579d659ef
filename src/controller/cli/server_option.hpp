// The connection settings that a command group's flags carry to its subcommands.
#pragma once

#include <string>

namespace kmt::controller::cli {

// The five connection settings, in flag order. Fields for further per-group flags join at the end.
struct serverOption {
    std::string scheme;
    std::string host;
    std::string port;
    std::string username;
    std::string password;
    std::string cacert;     // a CA file to trust for a server that is not on this host
    bool insecure = false;  // skip certificate verification for a server that is not on this host
};

// The factory-default password of the servers' admin account, fixed at build time.
#ifndef KMT_DEFAULT_PASSWORD
#error "KMT_DEFAULT_PASSWORD must be defined by the build"
#endif
inline constexpr const char* k_defaultPassword = KMT_DEFAULT_PASSWORD;

}  // namespace kmt::controller::cli
