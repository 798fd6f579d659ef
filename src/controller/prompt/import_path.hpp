// The wizard's import path with what it reaches outside replaceable, so tests can drive it
// without a server or a signal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/prompt/prompt.hpp"
#include "usecase/import_usecase.hpp"
#include "usecase/sorn.hpp"
#include "usecase/summary.hpp"

namespace kmt::controller::prompt {

struct ImportPathSeams {
    // Connects to the new server on the local host with the answers.
    // The client reports to the tally what became of the records only it walks.
    std::function<Result<std::shared_ptr<usecase::Sorn>>(const Prompt&, usecase::Tally&)> connect;
    // Builds the use case on the connected client (which outlives it), reporting to the tally.
    std::function<Result<std::unique_ptr<usecase::ImportUseCase>>(usecase::Sorn&, usecase::Tally&)> newImport;
    // Holds Ctrl+C and termination requests from the final report on, so one that arrives
    // before the wait has begun ends the wait instead of killing the program.
    std::function<void()> holdSignals;
    // Waits for Ctrl+C or a termination request.
    std::function<void()> waitForSignal;
    // Ends the process (the declined confirmation).
    std::function<void(int)> exit;
    // Where the summary is kept: the data directory the import reads.
    std::string dataPath = "data";
};

// The real seams: the new server's client, the import use case, the process's signals.
ImportPathSeams DefaultImportPathSeams();

// The whole import: connects with `connect` (a failure logged as "NewSorn: %s"), builds the use
// case with the seams (a failure logged as "NewImport: %s"), runs the thirteen operations in
// their order, each failure logged with its operation's name (those of ImportJob and
// ProcessNotificationsFiles tolerated), then Done. True when no failure was recorded. The
// summary times each operation and is the use case's tally (the client's is given to `connect`).
bool ImportEverything(const std::function<Result<std::shared_ptr<usecase::Sorn>>()>& connect,
                      const ImportPathSeams& seams, usecase::Summary& summary);

// Starts the summary of an import to `url` as `user`, with the installed version and the data
// directory.
void BeginImport(usecase::Summary& summary, const std::string& url, const std::string& user,
                 const std::string& data_path);

// The report line, "Import success" or "Import fail", then the summary on standard error, kept in
// the data directory only when there is one.
void ReportImport(bool ok, usecase::Summary& summary, const std::string& data_path, int exit_status);

// Questions, confirmation, the thirteen operations, Done, the report and the wait.
void RunImportPath(Prompt& answers, const ImportPathSeams& seams);

}  // namespace kmt::controller::prompt
