// The wizard's import path with what it reaches outside replaceable, so tests can drive it
// without a server or a signal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/prompt/prompt.hpp"
#include "usecase/import_usecase.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/sorn.hpp"
#include "usecase/summary.hpp"

namespace kmt::controller::prompt {

struct ImportPathSeams {
    // Connects to the new server on the local host with the answers.
    std::function<Result<std::shared_ptr<usecase::Sorn>>(const Prompt&)> connect;
    // Builds the use case on the connected client (which outlives it), reporting to the summary.
    std::function<Result<std::unique_ptr<usecase::ImportUseCase>>(usecase::Sorn&, usecase::Summary&)>
        newImport;
    // Holds Ctrl+C and termination requests from the final report on, so one that arrives
    // before the wait has begun ends the wait instead of killing the program.
    std::function<void()> holdSignals;
    // Waits for Ctrl+C or a termination request.
    std::function<void()> waitForSignal;
    // Ends the process (the declined confirmation).
    std::function<void(int)> exit;
    // Where the summary is kept: the data directory the import reads.
    std::string dataPath = "data";
    // The installation the default seams read once for the run, on first use.
    std::shared_ptr<usecase::modules::InstallationOnce> installation;
};

// The real seams: the new server's client, the import use case, the process's signals.
ImportPathSeams DefaultImportPathSeams();

// The whole import: connects with `connect` (a failure logged as "NewSorn: %s"), builds the use
// case with the seams (a failure logged as "NewImport: %s"), runs the thirteen operations in
// their order, each failure logged with its operation's name (those of ImportJob and
// ProcessNotificationsFiles tolerated), then Done. True when no failure was recorded. The
// summary times each operation and counts through a decorator around the client.
bool ImportEverything(const std::function<Result<std::shared_ptr<usecase::Sorn>>()>& connect,
                      const ImportPathSeams& seams, usecase::Summary& summary);

// The report line, "Import success" or "Import fail", then the summary, completed from the data
// directory, printed to standard error and kept there.
void ReportImport(bool ok, usecase::Summary& summary, const std::string& data_path);

// Questions, confirmation, the thirteen operations, Done, the report and the wait.
void RunImportPath(Prompt& answers, const ImportPathSeams& seams);

}  // namespace kmt::controller::prompt
