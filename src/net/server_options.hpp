// The connection settings both server clients are built with, set through options applied in the
// order given, and their check.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/stop.hpp"
#include "net/http_client.hpp"
#include "net/request_observer.hpp"

namespace kmt::net {

using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(const ClientOptions&)>;

// What the options set before a client is checked and opened.
struct ServerConfig {
    std::string scheme;
    std::string host;
    std::string port;
    std::string username;
    std::string password;
    // TLS: an extra CA bundle, and whether to skip verification for non-loopback hosts.
    std::string ca_file;
    bool insecure = false;
    // Seconds a request may go without moving a byte; 0: no limit.
    long stall_limit = k_defaultStallLimit;
    // Bytes per second a request must move over each stall limit once its answer has begun; 0: no
    // minimum.
    long min_rate = k_defaultMinRate;
    // Makes the client's HTTP clients; empty: the libcurl one.
    HttpClientFactory http_client;
    // Once it is asked for, no request starts; nullptr: the run cannot be stopped.
    std::shared_ptr<const StopRequest> stop;
    // Told of every request as it ends; nullptr: nobody watches.
    std::shared_ptr<RequestObserver> observer;
};

// A setting applied to a client's configuration while the client is built. A client whose
// configuration extends ServerConfig takes these options as its own.
using ServerOption = std::function<void(ServerConfig&)>;

// The option that sets one member of the configuration to the value it is given.
template <auto Member>
struct Setting;
template <class T, T ServerConfig::*Member>
struct Setting<Member> {
    ServerOption operator()(T value) const {
        return [v = std::move(value)](ServerConfig& c) { c.*Member = v; };
    }
};

// The option constructors, in a namespace of their own so each client can take them all as its own
// with one using-directive.
inline namespace options {

inline constexpr Setting<&ServerConfig::scheme> Scheme;
inline constexpr Setting<&ServerConfig::host> Host;
inline constexpr Setting<&ServerConfig::port> Port;
inline constexpr Setting<&ServerConfig::username> Username;
inline constexpr Setting<&ServerConfig::password> Password;
// A CA bundle to trust for a server that is not on this host.
inline constexpr Setting<&ServerConfig::ca_file> CACert;
// Skips certificate verification for a server that is not on this host.
inline constexpr Setting<&ServerConfig::insecure> Insecure;
// Seconds a request may go without moving a byte before it fails; 0: no limit.
inline constexpr Setting<&ServerConfig::stall_limit> StallLimit;
// Bytes per second a request must move over each stall limit once its answer has begun; 0: none.
inline constexpr Setting<&ServerConfig::min_rate> MinRate;
// Test seam: the HTTP clients are made by `factory`.
inline constexpr Setting<&ServerConfig::http_client> WithHttpClient;
// The run's stop request, asked before each request.
inline constexpr Setting<&ServerConfig::stop> StopOn;
// The run's watch, told of each request as it ends.
inline constexpr Setting<&ServerConfig::observer> ObservedBy;

}  // namespace options

// Applies the options in the order given, so a later one wins.
template <class Config>
void ApplyOptions(Config& config, const std::vector<std::function<void(Config&)>>& options) {
    for (const auto& option : options) {
        if (option) option(config);
    }
}

// Which HTTP client carries a server client's requests when the configuration names no factory:
// the libcurl one, or the direct one (the same bytes at a fraction of the cost per request, for
// the client that makes most of a run's requests).
enum class Transport { Libcurl, Direct };

// An HTTP client with the configuration's TLS settings, made by its factory, that tells the
// configuration's observer of each request and starts none once its stop request was made.
std::unique_ptr<HttpClient> MakeHttpClient(const ServerConfig& config, bool cookies,
                                           Transport transport = Transport::Libcurl);

// Fails at the first empty setting: "scheme is empty", "host is empty", "port is empty",
// "username is empty", "password is empty". A text of blanks passes.
Result<void> CheckServerConfig(const ServerConfig& config);

// "%s://%s:%s" of scheme, host and port, nothing added or checked.
std::string URLPrefix(const ServerConfig& config);

}  // namespace kmt::net
