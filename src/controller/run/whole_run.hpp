// One whole export or import, for the wizard and the `all` subcommands alike: the runner that
// walks the run's table of steps, and the report that follows it. The one-kind subcommands walk
// their one-step tables through the same runner.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/run/connection.hpp"
#include "controller/run/ledger.hpp"
#include "controller/run/next_steps.hpp"
#include "controller/run/seams.hpp"
#include "controller/run/steps.hpp"

namespace kmt::controller::run {

class WholeRun {
public:
    explicit WholeRun(const ExportSeams& seams);
    explicit WholeRun(const ImportSeams& seams);

    // Opens the client (a failure logged as "NewThreeX: %s" or "NewSorn: %s"), builds the use
    // case ("NewExport: %s" or "NewImport: %s"), runs the steps in order, each failure logged as
    // "<name>: <error>" and ending the run unless the step's failure is tolerated, then calls Done
    // ("Export Done Error: %s" or "Import Done Error: %s"). True when no failure ended the run.
    bool Run(const Connection& connection);

    // The summary kept in the data directory when the export prepared it or the import found it
    // (a summary that cannot be kept fails the run), then "Export success" or "Export fail" (or
    // the import's), then the summary printed on standard error and under it what to do next.
    // `exit_status` is the status the process will end with, for the summary.
    void Report(int exit_status = 0);

    // The status a run nobody waits at ends with: 0 on success, 1 on failure, 2 when it finished
    // with problems (the export kept error pages as data or could not download a file; the import
    // has records refused by the server, in conflict or naming what is not there), 128 + the
    // signal's number when a stop request ended the run (130 for SIGINT, 143 for SIGTERM).
    int ExitStatus() const;

    // Run, then Report with ExitStatus, for a run nobody waits at; returns the status after the
    // report (1 when the summary could not be kept).
    int RunAndReport(const Connection& connection);

    // True when the run did not start because another run holds the one-run lock. Such a run
    // logged why, touches nothing, and reports only its failure line: no summary is printed or
    // kept, as the data directory is the other run's.
    bool Refused() const { return refused_; }

    struct Shape;

private:
    // The facts of what to do next, once the run is reported.
    RunEnd runEnd() const;
    // Runs the table; sets `keep` once the data directory may hold the summary.
    using Runner = std::function<bool(const Connection&, Ledger&, bool& keep)>;
    WholeRun(const Shape& shape, const ProcessSeams& process, const std::string& data_path,
             usecase::Summary::Clock clock, std::shared_ptr<StopRequest> stop, RunLockTaker lock,
             Ledger::Keeper keeper, Runner run);

    const Shape& shape_;
    ProgressChoice progress_;
    bool wizard_ = false;   // told what comes next in the wizard's words
    bool resumes_ = false;  // running it again continues it
    std::shared_ptr<Watch> watch_;
    usecase::Summary::Clock clock_;
    std::string dataPath_;
    Ledger ledger_;
    std::shared_ptr<StopRequest> stop_;
    RunLockTaker takeLock_;
    RunLock lock_;  // held from the start of Run to the end of Report
    Ledger::Keeper keeper_;
    Runner run_;
    bool ok_ = false;
    int interruptedBy_ = 0;  // the signal that stopped the run; 0 when none did
    bool keep_ = false;
    bool refused_ = false;
};

// A one-kind subcommand's run of its table (one step): the lock, the checks the seams have, the
// client and the use case as a whole run takes, opens and builds them, then the table. The first
// failure comes back unchanged and unlogged (the parser reports it); nothing is logged of the run
// itself, no progress line is drawn, no summary printed or kept, and the login stays open.
Result<void> RunSubcommand(const ExportSeams& seams, const std::vector<Step<usecase::ExportUseCase>>& table,
                           const Connection& connection);
Result<void> RunSubcommand(const ImportSeams& seams, const std::vector<Step<usecase::ImportUseCase>>& table,
                           const Connection& connection);

}  // namespace kmt::controller::run
