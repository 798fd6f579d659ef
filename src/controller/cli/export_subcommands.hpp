// The export group's subcommands: one per kind of data, each connecting, exporting that kind and ending.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "controller/cli/server_option.hpp"
#include "controller/run/run_lock.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/export_usecase.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/ports/threex.hpp"

namespace kmt::controller::cli {

// How a subcommand opens the legacy client and the export; tests put fakes in their place. The
// client tells the tally of the files it kept from answers that were not a success; the export is
// given the installation the run read.
struct ExportFactories {
    std::function<Result<std::unique_ptr<usecase::ThreeX>>(const serverOption&, usecase::Tally&)> new_threex;
    std::function<Result<std::unique_ptr<usecase::ExportUseCase>>(usecase::ThreeX&, usecase::Tally&,
                                                                  const usecase::modules::Installation&)>
        new_export;
    // The one-run lock, taken before the client is opened; empty: none.
    run::RunLockTaker take_lock;
};

// The factories the subcommands use: the real client and use case unless a test replaced them.
ExportFactories& CurrentExportFactories();
ExportFactories DefaultExportFactories();

// One subcommand: its name, description and the use-case operations it runs in order.
struct ExportSubcommand {
    std::string name;
    std::string description;
    std::function<Result<void>(usecase::ExportUseCase&)> run;
};

// The nine subcommands, in the order they are attached.
const std::vector<ExportSubcommand>& ExportSubcommands();

// Opens the client and the use case with the option and runs the subcommand's operations.
Result<void> RunExportSubcommand(const ExportSubcommand& subcommand, const serverOption& option);

}  // namespace kmt::controller::cli
