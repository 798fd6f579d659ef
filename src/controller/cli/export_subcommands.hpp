// The export group's subcommands: one per kind of data, each connecting, exporting that kind and ending.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "controller/run/steps.hpp"
#include "usecase/ports/export_usecase.hpp"

namespace kmt::controller::cli {

class ExportCommand;

// One subcommand: its name, description and its table of one step, which runs the use-case
// operations of its kind in order.
struct ExportSubcommand {
    std::string name;
    std::string description;
    run::Step<usecase::ExportUseCase> step;
};

// The nine subcommands, in the order they are attached.
const std::vector<ExportSubcommand>& ExportSubcommands();

// Runs the subcommand's table with the group's connection through the group's wiring; its first
// failure is the result.
Result<void> RunExportSubcommand(const ExportSubcommand& subcommand, const ExportCommand& group);

}  // namespace kmt::controller::cli
