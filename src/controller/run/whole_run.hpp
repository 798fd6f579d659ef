// One whole export or import, for the wizard and the `all` subcommands alike: the runner that
// walks the run's table of steps, and the report that follows it.
#pragma once

#include <functional>
#include <string>

#include "controller/run/connection.hpp"
#include "controller/run/ledger.hpp"
#include "controller/run/seams.hpp"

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

    // "Export success" or "Export fail" (or the import's), then the summary printed on standard
    // error, and kept in the data directory when the export prepared it or the import found it.
    // `exit_status` is the status the process will end with, for the summary.
    void Report(int exit_status = 0);

    // Run, then Report, for a run nobody waits at; true on success.
    bool RunAndReport(const Connection& connection);

    // The status a run nobody waits at ends with: 1 when the run failed; for the import, 2 when it
    // finished but records failed or named something that is not there; 0 otherwise (records
    // skipped by design or found there already are no failures).
    int ExitStatus();

    struct Shape;

private:
    // Runs the table; sets `keep` once the data directory may hold the summary.
    using Runner = std::function<bool(const Connection&, Ledger&, bool& keep)>;
    WholeRun(const Shape& shape, const std::string& data_path, usecase::Summary::Clock clock, Runner run);

    const Shape& shape_;
    std::string dataPath_;
    Ledger ledger_;
    Runner run_;
    bool ok_ = false;
    bool keep_ = false;
};

}  // namespace kmt::controller::run
