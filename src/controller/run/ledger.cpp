/*
 * Feeds one run's Summary at its two ends. Begin fills in the header, Finish closes the summary,
 * and whatever happens between them reaches it through Summary().
 */
#include "controller/run/ledger.hpp"

#include <filesystem>
#include <iostream>

#include "base/format.hpp"
#include "log/log.hpp"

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

void Ledger::Finish(bool ok, int exit_status, const std::string& data_path, bool keep) {
    summary_.Finish(ok, exit_status);
    std::cerr << summary_.Table() << std::flush;
    // The table is already printed by now, and a failed write below is only logged: the exit
    // status stands.
    if (!keep) return;
    if (auto written = summary_.Write(data_path); !written)
        log::Get().Errorf("write %s: %s", summary_.FileName(), written.error().message);
}

}  // namespace kmt::controller::run
