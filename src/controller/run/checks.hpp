// The checks a whole run makes before its first write, as a table: each says what it looks at,
// the value it found (never a password) and, when it fails, the likely cause and the next step.
// `all` stops at the first failure; the `check` subcommands print every line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "controller/run/connection.hpp"
#include "controller/run/diagnosis.hpp"
#include "controller/run/place.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/modules/place.hpp"

namespace kmt::controller::run {

struct CheckOutcome {
    bool ok = false;
    std::string value;  // the effective value looked at: a path, a host and port, a version
    std::string cause;  // for a failure: what most likely went wrong
    std::string next;   // for a failure: what to do about it
};

struct Check {
    std::string name;  // "installed version", "database", ...
    std::function<CheckOutcome()> run;
};

// What the checks look at.
struct CheckContext {
    std::shared_ptr<usecase::modules::InstallationOnce> installation;
    std::string dataPath;
    // Where the import writes the generated passwords.
    std::string usersDir = usecase::k_usersDir;
    Connection connection;
    bool acceptExportProblems = false;  // the import's: error answers the export kept pass
    // The new server's data root (TalvikPro_Data); empty: the environment's.
    std::function<std::optional<std::string>()> dataRoot;
    // One quick connection attempt to the database; empty: the real one.
    std::function<Result<void>(const usecase::modules::DB&)> probeDatabase;
};

// The context of a run's checks: the installation and data directory its seams use, the
// connection it was given.
template <class RunSeams>
CheckContext CheckContextOf(const RunSeams& seams, const Connection& connection) {
    CheckContext context;
    context.installation = seams.installation;
    context.dataPath = seams.data_path;
    context.connection = connection;
    context.usersDir = UsersDir().string();
    return context;
}

// The bin directory of the place: it must take new files (the log, the lock, the export's data
// directory).
Check BinCheck(const usecase::modules::Place& place);

// The export's checks before its first write, in order: the installed version, the database
// settings, the database, the data directory's place.
std::vector<Check> ExportChecks(const CheckContext& context);
// The import's, in order: the installed version, the database settings, the database, the data
// directory (every file decoded, references, checksums, the export's own verdict), the
// config-center target.
std::vector<Check> ImportChecks(const CheckContext& context);

// Where the config-center files of the data directory at `data_path` would be written: TalvikPro_Data
// must be set and name a directory that takes files, when there is any file to write.
Check ConfigCenterTargetCheck(const std::string& data_path);

// The login to `connection`'s server through `open`, and at once the logout: the last check of a
// read-only run (a whole run's own opening is its login).
Check LoginCheck(const Connection& connection, Server server, std::function<Result<void>()> login_and_logout);

// Runs the checks in order and stops at the first failure: "<name>: <value>: <cause>; <next>".
Result<void> RunChecks(const std::vector<Check>& checks);

// Runs every check and prints one line each ("OK   <name>: <value>" or
// "FAIL <name>: <value>: <cause>; <next>"); true when all passed.
bool PrintChecks(const std::vector<Check>& checks, std::ostream& out);

}  // namespace kmt::controller::run
