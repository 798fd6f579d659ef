// The options a new server's client is built with: the connection settings both servers' clients
// share, and what only this client needs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "net/server_options.hpp"
#include "usecase/ports/tally.hpp"

namespace kmt::sorn {

// What the options set before the client is checked and opened.
struct SornConfig : net::ServerConfig {
    // The installed new server's version text (or the error of reading it), which chooses the
    // login generation; the front end reads it once per run with the rest of the installation.
    Result<std::string> installed_version = Error{"installed version not given"};
    // Seams: the pauses between writes (defaulted to real ones) and the new server's data root
    // (the front end passes "TalvikPro_Data"; unset: paths relative to the working directory).
    Sleeper* sleeper = nullptr;
    std::function<std::optional<std::string>()> data_root;
    // Told what became of the records whose fate only the client decides; nullptr: nobody.
    usecase::Tally* tally = nullptr;
};

// A setting applied to the client while it is built, in the order given; the shared connection
// settings below are options of this client too.
using SornOption = std::function<void(SornConfig&)>;

// Scheme, Host, Port, Username, Password, CACert, Insecure and WithHttpClient.
using namespace net::options;

// The installed version text, or the error its reading gave, as the run read it.
SornOption InstalledVersion(Result<std::string> version);
// The pauses between writes go through `sleeper` (a run's watch, or a test's recorder); the new
// server's data root is what `data_root` answers.
SornOption WithSleeper(Sleeper& sleeper);
SornOption WithDataRoot(std::function<std::optional<std::string>()> data_root);
// Where the client reports the groups, custom events, actions, notifications and config-center
// files it creates, passes over or fails to create.
SornOption WithTally(usecase::Tally& tally);

}  // namespace kmt::sorn
