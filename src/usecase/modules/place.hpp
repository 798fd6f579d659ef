// Where this process's runs work: the bin directory of a server installation. Its ../configs/
// holds the installed version and the database settings; it keeps the log, the one-run lock and
// the export's data directory (and the import's, when the installation was named). Chosen once
// at start, before anything is written.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kmt::usecase::modules {

struct Place {
    std::filesystem::path bin;  // absolute, cleaned
    // The administrator named the installation (--installation, KELVO_INSTALLATION): then the
    // import's data directory and the new users' password files are kept in bin/ too, and
    // nothing is written beside the program itself.
    bool named = false;

    std::filesystem::path Configs() const;  // bin/../configs
    std::filesystem::path LogFile() const;  // bin/migrate.log
};

// The installation's bin directory around `installation` (DIR/bin), named.
Place NamedPlace(const std::filesystem::path& installation);
// The program's own directory, not named.
Result<Place> ProgramPlace();

// Sets the place every later run of this process works in.
void SetPlace(Place place);
// The place set, else the program's own directory.
Result<Place> CurrentPlace();

}  // namespace kmt::usecase::modules
