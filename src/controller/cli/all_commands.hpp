// `export all` and `import all`: the wizard's whole export or import, unattended, with the
// connection from the group's flags; exit status 0 on success and 1 on failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "base/result.hpp"
#include "controller/cli/server_option.hpp"

namespace kmt::controller::cli {

class ExportCommand;
class ImportCommand;

// `all` counts only as the first word after the group ("export nothing at all" names nothing the
// group has): otherwise this prints the group's help, as for any unknown name, and is false.
bool AllNamedFirst(const CLI::App& group);

// Ends the process with a status once a run failed; tests put a recorder in its place.
std::function<void(int status)>& AllRunExit();

// Runs the whole export with the option, reports, prints and keeps the summary; false on failure.
bool RunExportAll(const serverOption& option);
// Attaches `all` to the export group, after the other subcommands.
void AttachExportAll(ExportCommand& group);

// Runs the whole import with the group's connection flags, reports, prints and keeps the
// summary; answers the exit status (WholeRun::ExitStatus).
int RunImportAll(const ImportCommand& group);
// Attaches `all` to the import group, after the other subcommands.
void AttachImportAll(ImportCommand& group);

}  // namespace kmt::controller::cli
