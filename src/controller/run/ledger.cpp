#include "controller/run/ledger.hpp"

#include <cstdlib>
#include <iostream>

#include "log/log.hpp"
#include "usecase/counting_clients.hpp"

namespace kmt::controller::run {

Ledger::Ledger(usecase::Summary::Run run, usecase::Summary::Clock clock) : summary_(run, std::move(clock)) {}

// The summary still derives the kinds from the operation's name.
void Ledger::StepStarted(const char* name, const std::vector<usecase::Kind>&) {
    summary_.Started(name);
}

void Ledger::StepEnded(const char* name, const std::vector<usecase::Kind>&, bool ok) {
    summary_.Ended(name, ok);
}

std::unique_ptr<usecase::ThreeX> Ledger::Counted(usecase::ThreeX& client) {
    return std::make_unique<usecase::CountingThreeX>(client, summary_);
}

std::unique_ptr<usecase::Sorn> Ledger::Counted(usecase::Sorn& client) {
    // The config-center files go under the new server's data root, where the summary looks for them.
    const char* root = std::getenv("TalvikPro_Data");
    return std::make_unique<usecase::CountingSorn>(client, summary_, root ? root : "");
}

void Ledger::Finish(bool ok, const std::string& data_path, bool keep) {
    summary_.Finish(data_path, ok);
    std::cerr << summary_.Table() << std::flush;
    if (!keep) return;
    if (auto written = summary_.Write(data_path); !written)
        log::Get().Errorf("write %s: %s", summary_.FileName(), written.error().message);
}

}  // namespace kmt::controller::run
