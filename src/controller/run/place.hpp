// The choice, once at start, of the installation a process works on: the one named with
// --installation, else by KELVO_INSTALLATION, else the one around the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "controller/run/diagnosis.hpp"
#include "usecase/modules/place.hpp"

namespace kmt::controller::run {

inline constexpr const char* k_installationFlag = "--installation";
inline constexpr const char* k_installationVariable = "KELVO_INSTALLATION";

struct PlaceChoice {
    usecase::modules::Place place;
    // Why no run may start: the installation named is none, or the program sits in none and none
    // was named. Help and version answers still may.
    std::optional<Diagnosis> refusal;
    // Whether the bin directory takes new files (the log, the lock, the data directory).
    bool writable = false;
};

// `flag`: the flag's value when it was given; `variable`: KELVO_INSTALLATION's value (nullptr or
// empty: not set). A named installation must hold configs/ and bin/; the program's own place
// must have ../configs/.
PlaceChoice ChoosePlace(const std::optional<std::string>& flag, const char* variable);
// Every later run of the process works in the place chosen.
void UsePlace(const PlaceChoice& choice);

// The import's data directory and the directory of the new users' password files in the place
// the process works in: in its bin directory when an installation was named, else in the working
// directory.
std::string ImportDataPath();
std::filesystem::path UsersDir();
// The same for a given place.
std::string ImportDataPathOf(const usecase::modules::Place& place);
std::filesystem::path UsersDirOf(const usecase::modules::Place& place);

}  // namespace kmt::controller::run
