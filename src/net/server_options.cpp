#include "net/server_options.hpp"

#include <utility>

#include "base/format.hpp"

namespace kmt::net {
namespace {

// An option that sets one member of the configuration.
template <class T>
ServerOption setting(T ServerConfig::*member, T value) {
    return [member, v = std::move(value)](ServerConfig& c) { c.*member = v; };
}

}  // namespace

inline namespace options {

ServerOption Scheme(std::string scheme) {
    return setting(&ServerConfig::scheme, std::move(scheme));
}
ServerOption Host(std::string host) {
    return setting(&ServerConfig::host, std::move(host));
}
ServerOption Port(std::string port) {
    return setting(&ServerConfig::port, std::move(port));
}
ServerOption Username(std::string username) {
    return setting(&ServerConfig::username, std::move(username));
}
ServerOption Password(std::string password) {
    return setting(&ServerConfig::password, std::move(password));
}
ServerOption CACert(std::string path) {
    return setting(&ServerConfig::ca_file, std::move(path));
}
ServerOption Insecure(bool insecure) {
    return setting(&ServerConfig::insecure, insecure);
}
ServerOption WithHttpClient(HttpClientFactory factory) {
    return setting(&ServerConfig::http_client, std::move(factory));
}

}  // namespace options

std::unique_ptr<HttpClient> MakeHttpClient(const ServerConfig& config, bool cookies) {
    const ClientOptions tls{.cookies = cookies, .ca_file = config.ca_file, .insecure = config.insecure};
    return config.http_client ? config.http_client(tls) : NewCurlClient(tls);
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
