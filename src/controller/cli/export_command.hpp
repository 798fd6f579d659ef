// The `export` command group: its persistent connection flags and the subcommands attached to it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/cli/server_option.hpp"

namespace kmt::controller::cli {

class ExportCommand {
public:
    CLI::App* command = nullptr;  // the group; owned by the command tree
    serverOption option;

    // Copies each flag's current value (the one given, else its default) into `option`.
    void fillOption();
};

// What a subcommand does once the flags are parsed; `fillOption` has already run.
using ExportAction = std::function<Result<void>(ExportCommand&)>;

// Attaches a subcommand to the export group. Flags of the group are accepted after it, and words
// after it that are not flags are ignored. An error of the action goes back to the parser, whose
// caller logs it as a fatal line.
CLI::App* AddExportSubcommand(ExportCommand& group, const std::string& name, const std::string& description,
                              ExportAction action);

// Attaches the export subcommands, in their order, to the group (defined beside the subcommands).
void AttachExportSubcommands(ExportCommand& group);

// Builds the `export` group with its flags and subcommands, ready for the root command.
std::shared_ptr<CLI::App> GetExportCommand();

}  // namespace kmt::controller::cli
