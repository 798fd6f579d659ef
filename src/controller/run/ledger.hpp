// Everything a whole run tells its summary, in one place: what the run is about, each step as it
// starts and ends, and the finish, with the summary printed on standard error and, when the data
// directory is the run's own, kept there. The summary is also the tally the clients and use case
// report each record's outcome to.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "controller/run/connection.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::controller::run {

class Ledger {
public:
    Ledger(usecase::Summary::Run run, usecase::Summary::Clock clock);

    // The header: the server, the user, the installed version (when `installation` is given) and
    // the data directory.
    void Begin(const Connection& connection, usecase::modules::InstallationOnce* installation,
               const std::string& data_path);
    // What the steps are told to as they start and end, and what the clients and the use case
    // report to.
    usecase::Summary& Summary() { return summary_; }
    const usecase::Summary& Summary() const { return summary_; }

    // Keeps a finished summary in the data directory; on failure the summary says where the run
    // ended.
    using Keeper = std::function<Result<void>(usecase::Summary&, const std::string& data_path)>;

    // Completes the summary and, when `keep`, keeps it in the data directory with `keeper` (empty:
    // usecase::KeepSummary). False, with the error logged, when it could not be kept: the run
    // failed there.
    bool Finish(bool ok, int exit_status, const std::string& data_path, bool keep, const Keeper& keeper = {});
    // Prints the summary on standard error.
    void Print() const;

private:
    usecase::Summary summary_;
};

}  // namespace kmt::controller::run
