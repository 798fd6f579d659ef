/*
 * Ties the `--source-…` flags to the option that the export subcommands run with. GetExportCommand
 * only registers the flags and subcommands; values are read later, when a parsed subcommand's
 * callback calls fillOption and then its action.
 */
#include "controller/cli/export_command.hpp"

#include "controller/cli/group.hpp"

namespace kmt::controller::cli {

namespace {

// fillOption picks entries by position, so inserting or reordering a flag here means changing its
// indices too.
const FlagSpec k_flags[] = {
    {"source-scheme", "http", "Talvik use scheme ['http', 'https']"},
    {"source-host", "127.0.0.1", "Talvik host"},
    {"source-port", "80", "Talvik port"},
    {"source-username", "admin", "Talvik user"},
    {"source-password", k_defaultPassword, "Talvik password", true},
    {"source-cacert", "",
     "CA certificate file to trust when Talvik is on another host (no effect for a loopback host, "
     "whose certificate is not verified)"},
};

// Certificates of a Talvik host other than this one are verified unless this is given.
constexpr const char* k_insecureFlag = "--source-insecure";
constexpr const char* k_insecureHelp =
    "skip certificate verification when Talvik is on another host (no effect for a loopback host, "
    "whose certificate is not verified)";

}  // namespace

void ExportCommand::fillOption() {
    option.scheme = FlagValue(*command, k_flags[0]);
    option.host = FlagValue(*command, k_flags[1]);
    option.port = FlagValue(*command, k_flags[2]);
    option.username = FlagValue(*command, k_flags[3]);
    option.password = FlagValue(*command, k_flags[4]);
    option.cacert = FlagValue(*command, k_flags[5]);
    const CLI::Option* insecure = command->get_option_no_throw(k_insecureFlag);
    // The count is tested first, so the conversion runs only for a flag that was given.
    // `--source-insecure=false` counts once but still yields false.
    option.insecure = insecure != nullptr && insecure->count() > 0 && insecure->as<bool>();
}

CLI::App* AddExportSubcommand(ExportCommand& group, const std::string& name, const std::string& description,
                              ExportAction action) {
    // The callback keeps a reference to the group, so the record has to outlive the parse.
    return AddSubcommand(*group.command, name, description, [&group, action = std::move(action)] {
        group.fillOption();
        return action(group);
    });
}

std::shared_ptr<CLI::App> GetExportCommand() {
    // The record lives as long as the group, which holds it.
    auto group = std::make_shared<ExportCommand>();
    auto app = NewGroup("export", "export data from Talvik", group);
    for (const auto& flag : k_flags) AddFlag(*app, flag);
    app->add_flag(k_insecureFlag, k_insecureHelp);
    // Set before attaching, because AddExportSubcommand dereferences it. It stays a raw pointer:
    // the app already owns the record, and a shared pointer back would form a cycle that is never
    // freed.
    group->command = app.get();
    AttachExportSubcommands(*group);
    return app;
}

}  // namespace kmt::controller::cli
