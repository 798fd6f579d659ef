// The options a new server's client is built with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "net/http_client.hpp"
#include "usecase/tally.hpp"

namespace kmt::sorn {

// What the options set before the client is checked and opened.
struct SornConfig {
    std::string scheme;
    std::string host;
    std::string port;
    std::string username;
    std::string password;
    // TLS: an extra CA bundle, and whether to skip verification for non-loopback hosts.
    std::string ca_file;
    bool insecure = false;

    // Seams, defaulted to the real thing: the HTTP client, the installed version's text, the
    // pauses between writes and the new server's data root ("TalvikPro_Data").
    std::function<std::unique_ptr<net::HttpClient>(const net::ClientOptions&)> http_client;
    std::function<Result<std::string>()> current_version;
    Sleeper* sleeper = nullptr;
    std::function<std::optional<std::string>()> data_root;
    // Told what became of the records whose fate only the client decides; nullptr: nobody.
    usecase::Tally* tally = nullptr;
};

using SornOption = std::function<void(SornConfig&)>;

SornOption Scheme(std::string scheme);
SornOption Host(std::string host);
SornOption Port(std::string port);
SornOption Username(std::string username);
SornOption Password(std::string password);
// A CA bundle to verify the server's certificate against (non-loopback hosts).
SornOption CACert(std::string path);
// Skips certificate verification for non-loopback hosts.
SornOption Insecure(bool insecure);

// Test seams.
SornOption WithHttpClient(std::function<std::unique_ptr<net::HttpClient>(const net::ClientOptions&)> factory);
SornOption WithCurrentVersion(std::function<Result<std::string>()> current_version);
SornOption WithSleeper(Sleeper& sleeper);
SornOption WithDataRoot(std::function<std::optional<std::string>()> data_root);
// Where the client reports the groups, custom events, actions, notifications and config-center
// files it creates, passes over or fails to create.
SornOption WithTally(usecase::Tally& tally);

}  // namespace kmt::sorn
