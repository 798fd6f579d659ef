// The `import` command group: its persistent connection flags and the subcommands attached to it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/cli/server_option.hpp"
#include "usecase/sorn.hpp"
#include "usecase/tally.hpp"

namespace kmt::controller::cli {

class ImportCommand {
public:
    CLI::App* command = nullptr;  // the group; owned by the command tree
    serverOption option;

    // Copies each flag's current value (the one given, else its default) into `option`.
    void fillOption();
};

// The new server's client for the connection settings, its TLS settings included.
Result<std::unique_ptr<usecase::Sorn>> NewSornClient(const serverOption& option,
                                                     usecase::Tally* tally = nullptr);

// What a subcommand does once the flags are parsed; `fillOption` has already run.
using ImportAction = std::function<Result<void>(ImportCommand&)>;

// Attaches a subcommand to the import group. Flags of the group are accepted after it, and words
// after it that are not flags are ignored. An error of the action goes back to the parser, whose
// caller logs it as a fatal line.
CLI::App* AddImportSubcommand(ImportCommand& group, const std::string& name, const std::string& description,
                              ImportAction action);

// Attaches the import subcommands, in their order, to the group (defined beside the subcommands).
void AttachImportSubcommands(ImportCommand& group);

// Builds the `import` group with its flags and subcommands, ready for the root command.
std::shared_ptr<CLI::App> GetImportCommand();

}  // namespace kmt::controller::cli
