#include "sorn/option.hpp"

#include <utility>

namespace kmt::sorn {

SornOption Scheme(std::string scheme) {
    return [v = std::move(scheme)](SornConfig& c) { c.scheme = v; };
}
SornOption Host(std::string host) {
    return [v = std::move(host)](SornConfig& c) { c.host = v; };
}
SornOption Port(std::string port) {
    return [v = std::move(port)](SornConfig& c) { c.port = v; };
}
SornOption Username(std::string username) {
    return [v = std::move(username)](SornConfig& c) { c.username = v; };
}
SornOption Password(std::string password) {
    return [v = std::move(password)](SornConfig& c) { c.password = v; };
}
SornOption CACert(std::string path) {
    return [v = std::move(path)](SornConfig& c) { c.ca_file = v; };
}
SornOption Insecure(bool insecure) {
    return [insecure](SornConfig& c) { c.insecure = insecure; };
}
SornOption WithHttpClient(
    std::function<std::unique_ptr<net::HttpClient>(const net::ClientOptions&)> factory) {
    return [f = std::move(factory)](SornConfig& c) { c.http_client = f; };
}
SornOption WithCurrentVersion(std::function<Result<std::string>()> current_version) {
    return [f = std::move(current_version)](SornConfig& c) { c.current_version = f; };
}
SornOption WithSleeper(Sleeper& sleeper) {
    return [s = &sleeper](SornConfig& c) { c.sleeper = s; };
}
SornOption WithDataRoot(std::function<std::optional<std::string>()> data_root) {
    return [f = std::move(data_root)](SornConfig& c) { c.data_root = f; };
}
SornOption WithTally(usecase::Tally& tally) {
    return [t = &tally](SornConfig& c) { c.tally = t; };
}

}  // namespace kmt::sorn
