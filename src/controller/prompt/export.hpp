// The wizard's export path, with the parts that reach outside the process replaceable for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/prompt/prompt.hpp"
#include "usecase/export_usecase.hpp"
#include "usecase/summary.hpp"
#include "usecase/threex.hpp"

namespace kmt::controller::prompt {

struct ExportWizard {
    // Opens the legacy client on this host with the wizard's answers.
    std::function<Result<std::unique_ptr<usecase::ThreeX>>(
        const std::string& scheme, const std::string& host, const std::string& port,
        const std::string& username, const std::string& password)>
        new_threex;
    // Builds the use case on the client, reporting what became of each record to the tally.
    std::function<Result<std::unique_ptr<usecase::ExportUseCase>>(usecase::ThreeX&, usecase::Tally&)>
        new_export;
    // From the final report on, Ctrl+C or a termination request ends the wait, not the process.
    std::function<void()> hold_signals;
    // Blocks until Ctrl+C or a termination request.
    std::function<void()> wait_for_signal;
    // Ends the process; a test's replacement returns and the path ends right away.
    std::function<void(int status)> exit;
};

// The real client, use case, signal wait and process exit.
ExportWizard DefaultExportWizard();

// Opens the legacy client: the wizard's with its answers, `export all`'s with its flags.
using OpenThreeX = std::function<Result<std::unique_ptr<usecase::ThreeX>>()>;

// Starts the summary of an export from `url` as `user`, with the installed version and the data
// directory beside the program.
void BeginExport(usecase::Summary& summary, const std::string& url, const std::string& user);

// The whole export: opens the client (a failure logged as "NewThreeX: %s"), builds the use case,
// runs every operation in the fixed order up to the first failure, each failure logged with its
// operation's name, and logs out. True when nothing failed. The summary times each operation and
// is the use case's tally; `prepared` tells whether the use case prepared the data directory.
bool ExportEverything(const OpenThreeX& open, const ExportWizard& wizard, usecase::Summary& summary,
                      bool& prepared);

// The report line, "Export success" or "Export fail", then the summary on standard error, kept in
// the data directory beside the program only when this run prepared it.
void ReportExport(bool ok, usecase::Summary& summary, bool prepared, int exit_status);

// Asks the questions into `answers`, confirms, runs the whole export and reports.
void RunExportWizard(Prompt& answers, const ExportWizard& wizard);

}  // namespace kmt::controller::prompt
