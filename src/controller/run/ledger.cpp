#include "controller/run/ledger.hpp"

#include <filesystem>
#include <iostream>

#include "base/format.hpp"
#include "log/log.hpp"
#include "usecase/record/keep.hpp"

namespace kmt::controller::run {

Ledger::Ledger(usecase::Summary::Run run, usecase::Summary::Clock clock) : summary_(run, std::move(clock)) {}

void Ledger::Begin(const Connection& connection, usecase::modules::InstallationOnce* installation,
                   const std::string& data_path) {
    usecase::RunInfo info;
    info.url = Sprintf("%s://%s:%s", connection.scheme, connection.host, connection.port);
    info.user = connection.username;
    if (installation != nullptr) {
        if (const auto& version = installation->Get().version) info.installedVersion = *version;
    }
    // With an error code the call reports failure instead of throwing, and the path is then kept
    // as given.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(data_path, ec);
    info.dataDir = ec ? data_path : absolute.lexically_normal().string();
    summary_.Begin(std::move(info));
}

bool Ledger::Finish(bool ok, int exit_status, const std::string& data_path, bool keep, const Keeper& keeper) {
    summary_.Finish(ok, exit_status);
    if (!keep) return true;
    auto kept = keeper ? keeper(summary_, data_path) : usecase::KeepSummary(summary_, data_path);
    if (kept) return true;
    log::Get().Error(kept.error().message);
    return false;
}

void Ledger::Print() const {
    std::cerr << summary_.Table() << std::flush;
}

}  // namespace kmt::controller::run
