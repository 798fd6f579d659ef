// The server installation this program runs in: its directory, the installed version and the
// database settings, read once per run and handed to what needs them, so no client or use case
// reads a configuration file of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/file_reader.hpp"

namespace kmt::usecase::modules {

// Each part holds its value or the error of reading it, to be reported by the step that needs it.
// An installation that was never read says so in each part.
struct Installation {
    // The bin directory the run works in (CurrentPlace): the program's own unless an installation
    // was named.
    Result<std::filesystem::path> programDir = Error{"the installation was not read"};
    Result<std::string> version = Error{"the installation was not read"};  // configs/version.json
    Result<DB> database = Error{"the installation was not read"};          // configs/config.json
};

// Reads the installation of the current place (CurrentPlace).
Installation ReadInstallation();
// Reads the installation around `program_dir` through `read`.
Installation ReadInstallation(const std::filesystem::path& program_dir, const FileReader& read = {});

// The installation of one run, read when it is first asked for and kept, so every step of the run
// sees the same files read once.
class InstallationOnce {
public:
    const Installation& Get();

private:
    std::optional<Installation> read_;
};

}  // namespace kmt::usecase::modules
