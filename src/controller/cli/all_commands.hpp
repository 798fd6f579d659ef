// `export all` and `import all`: the wizard's whole export or import, unattended, with the
// connection from the group's flags; exit status 0 on success and 1 on failure (2 for an export
// that finished with problems).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "base/result.hpp"
#include "controller/cli/server_option.hpp"
#include "controller/run/progress.hpp"
#include "controller/run/seams.hpp"

namespace kmt::controller::cli {

class ExportCommand;
class ImportCommand;

// `all` counts only as the first word after the group ("export nothing at all" names nothing the
// group has): otherwise this prints the group's help, as for any unknown name, and is false.
bool AllNamedFirst(const CLI::App& group);

// Runs the whole export through `seams` (the group's wiring) with the group's connection flags
// after its checks, reports, prints and keeps the summary, then writes the data directory's
// checksum list; the process's exit status (0 on success, 2 when it finished but kept error pages
// as data or could not download a file), which the caller ends the process with through the
// seams' exit.
int RunExportAll(const ExportCommand& group, run::ExportSeams seams);
// Attaches `all` to the export group, after the other subcommands.
void AttachExportAll(ExportCommand& group);

// Runs the whole import through `seams` (the group's resuming wiring) with the group's connection
// flags after its checks, resuming what an earlier run left, reports, prints and keeps the
// summary; answers the exit status (WholeRun::ExitStatus).
int RunImportAll(const ImportCommand& group, run::ImportSeams seams,
                 const run::ImportRunOptions& options = {});
// The help of --resend, on `import all` and `import plan`.
extern const char* const k_resendHelp;
// Attaches `all` to the import group, after the other subcommands.
void AttachImportAll(ImportCommand& group);

// True when the import group was given --accept-export-problems.
bool AcceptExportProblems(const ImportCommand& group);

// `export check`, `import check` and `import validate`: read-only, exit status 0 when everything
// passed and 1 otherwise.
void AttachExportCheck(ExportCommand& group);
void AttachImportCheck(ImportCommand& group);
void AttachImportValidate(ImportCommand& group);

}  // namespace kmt::controller::cli
