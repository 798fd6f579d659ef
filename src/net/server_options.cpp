/*
 * Turns a configuration into a ready HTTP client, checks its required settings and builds the
 * prefix that request URLs start with. MakeHttpClient does not run the check itself, so a caller
 * that wants empty settings refused calls CheckServerConfig as well.
 */
#include "net/server_options.hpp"

#include <utility>

#include "base/format.hpp"
#include "net/request_observer.hpp"
#include "net/stop_gate.hpp"

namespace kmt::net {

std::unique_ptr<HttpClient> MakeHttpClient(const ServerConfig& config, bool cookies, Transport transport) {
    const ClientOptions tls{.cookies = cookies,
                            .ca_file = config.ca_file,
                            .insecure = config.insecure,
                            .stall_limit = config.stall_limit,
                            .min_rate = config.min_rate};
    std::unique_ptr<HttpClient> client;
    if (config.http_client)
        client = config.http_client(tls);
    else if (transport == Transport::Direct)
        client = NewDirectClient(tls);
    else
        client = NewCurlClient(tls);
    // The gate is outermost, so a request refused after a stop never gets to the observer, which
    // hears only of requests handed on to the client.
    return StopGated(Observed(std::move(client), config.observer), config.stop);
}

Result<void> CheckServerConfig(const ServerConfig& config) {
    if (config.scheme.empty()) return Error{"scheme is empty"};
    if (config.host.empty()) return Error{"host is empty"};
    if (config.port.empty()) return Error{"port is empty"};
    if (config.username.empty()) return Error{"username is empty"};
    if (config.password.empty()) return Error{"password is empty"};
    return Ok();
}

std::string URLPrefix(const ServerConfig& config) {
    return Sprintf("%s://%s:%s", config.scheme, config.host, config.port);
}

}  // namespace kmt::net
