// Everything a whole run tells its summary, in one place: the summary begins with the run, each
// step starts and ends, the clients are counted, and the run finishes with the summary printed
// on standard error and, when the data directory is the run's own, kept there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usecase/sorn.hpp"
#include "usecase/summary.hpp"
#include "usecase/tally.hpp"
#include "usecase/threex.hpp"

namespace kmt::controller::run {

class Ledger {
public:
    Ledger(usecase::Summary::Run run, usecase::Summary::Clock clock);

    void StepStarted(const char* name, const std::vector<usecase::Kind>& kinds);
    void StepEnded(const char* name, const std::vector<usecase::Kind>& kinds, bool ok);

    // The client as the use case should see it, counted for the summary; it must not outlive
    // `client` or the ledger.
    std::unique_ptr<usecase::ThreeX> Counted(usecase::ThreeX& client);
    std::unique_ptr<usecase::Sorn> Counted(usecase::Sorn& client);

    // What the use case reports to.
    usecase::Summary& Summary() { return summary_; }

    // Completes the summary, prints it on standard error and, when `keep`, writes it into the
    // data directory.
    void Finish(bool ok, const std::string& data_path, bool keep);

private:
    usecase::Summary summary_;
};

}  // namespace kmt::controller::run
