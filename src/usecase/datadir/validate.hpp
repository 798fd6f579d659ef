// What a data directory holds and whether an import can trust it, found offline (no server, no
// database): every data file decoded with the import's own readers, the references between the
// files, the checksum list, and what the export that wrote it said about itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "usecase/ports/tally.hpp"

namespace kmt::usecase {

struct DataProblem {
    std::string file;     // relative to the data directory
    std::string record;   // which record of the file; empty: the file as a whole
    std::string problem;  // what is wrong, in words an administrator can act on
    // The import would carry wrong data or fail half-way: a whole import refuses the directory.
    // Otherwise the import passes the record over by design and says so in its summary.
    bool refuses = true;
    // An error answer the export kept, let through by the administrator's choice.
    bool accepted = false;
    // What to run to mend it, where a command does ("chmod go-w data"); empty otherwise.
    std::string fix = {};
};

// What export-summary.json says about the export that wrote the directory.
struct ExportOrigin {
    std::string source;  // the legacy server's URL
    std::string site;    // the site the export read there; empty in directories of earlier releases
    std::string serverVersion;
    std::string installedVersion;
    std::string started;
    std::string ended;
    std::string result;  // k_resultSuccess, k_resultProblems or k_resultFail
};

struct DataValidation {
    std::vector<DataProblem> problems;
    std::vector<std::pair<Kind, std::int64_t>> counts;  // records per kind, in summary order
    std::optional<ExportOrigin> origin;                 // absent without export-summary.json
    bool checksums = false;                             // the directory has a checksum list
    std::int64_t checksummed = 0;                       // the files that list names

    // The first problem a whole import refuses the directory for; nullptr when there is none.
    const DataProblem* Refusal() const;
};

struct ValidateOptions {
    // Error answers and failed downloads the export recorded are reported, not refused.
    bool acceptExportProblems = false;
    // Where the import writes the generated passwords; empty: not looked at.
    std::string usersDir = {};
};

// Reads the whole data directory; never writes, never connects. The data directory and the users'
// directory must be directories of the user the program runs as that nobody else may write to,
// and every image the import will read a regular file reached through no link: else another local
// user could plant what the import reads or send its writes elsewhere.
DataValidation ValidateDataDirectory(const std::string& data_path, const ValidateOptions& options = {});

// "devices.json record 3 (10.0.0.7): ..." or "devices.json: ...", and ": FIX" when there is one.
std::string DescribeProblem(const DataProblem& problem);

// The warnings an import that runs no checks of its own logs before it starts: an export that
// says it failed, and data files that are not valid UTF-8.
std::vector<std::string> DataDirectoryWarnings(const std::string& data_path);

}  // namespace kmt::usecase
