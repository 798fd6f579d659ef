/*
 * Ties the `--dest-…` flags to the option of the import subcommands, and builds the new server's
 * client from such an option. GetImportCommand registers flags and subcommands before anything is
 * parsed; each callback made by AddImportSubcommand fills the option and then runs its action.
 */
#include "controller/cli/import_command.hpp"

#include "controller/cli/group.hpp"
#include "sorn/sorn.hpp"

namespace kmt::controller::cli {

namespace {

// The order matters twice: fillOption reads the entries by index, and the help lists the flags as
// they were registered.
const FlagSpec k_flags[] = {
    // The scheme's help text ends in two closing brackets, as the program has always shown it.
    {"dest-scheme", "https", "Talvik v1.1 use scheme ['http', 'https']]"},
    {"dest-host", "127.0.0.1", "Talvik v1.1 host"},
    {"dest-port", "443", "Talvik v1.1 port"},
    {"dest-username", "admin", "Talvik v1.1 user"},
    {"dest-password", k_defaultPassword, "Talvik v1.1 password", true},
};

// Kept outside k_flags, so the loop over that table misses it and GetImportCommand adds it by
// hand.
const FlagSpec k_caCertFlag = {
    "dest-cacert", "",
    "CA certificate file to verify the new server's certificate with (hosts other than "
    "loopback only; a loopback host is never verified)"};

}  // namespace

// `--dest-port 8443` gives the port "8443"; without the flag it is the table's "443". The values
// stay text and are not checked here.
void ImportCommand::fillOption() {
    option.scheme = FlagValue(*command, k_flags[0]);
    option.host = FlagValue(*command, k_flags[1]);
    option.port = FlagValue(*command, k_flags[2]);
    option.username = FlagValue(*command, k_flags[3]);
    option.password = FlagValue(*command, k_flags[4]);
    option.cacert = FlagValue(*command, k_caCertFlag);
    const CLI::Option* skip = command->get_option_no_throw("--dest-insecure");
    // Merely naming the flag is not enough: `--dest-insecure=false` has a count of 1 and still
    // leaves verification on.
    option.insecure = skip != nullptr && skip->count() > 0 && skip->as<bool>();
}

Result<std::unique_ptr<usecase::Sorn>> NewSornClient(const serverOption& option, usecase::Tally* tally) {
    std::vector<sorn::SornOption> options = {sorn::Scheme(option.scheme),     sorn::Host(option.host),
                                             sorn::Port(option.port),         sorn::Username(option.username),
                                             sorn::Password(option.password), sorn::CACert(option.cacert),
                                             sorn::Insecure(option.insecure)};
    // A null tally, the default, adds no tally option at all.
    if (tally) options.push_back(sorn::WithTally(*tally));
    auto client = sorn::NewSorn(std::move(options));
    if (!client) return client.error();
    // Ownership moves to the caller, who sees the client only through the use case's interface.
    return std::unique_ptr<usecase::Sorn>(std::move(client.value()));
}

CLI::App* AddImportSubcommand(ImportCommand& group, const std::string& name, const std::string& description,
                              ImportAction action) {
    return AddSubcommand(*group.command, name, description, [&group, action = std::move(action)] {
        // Filled inside the callback, since at attach time nothing has been parsed and only
        // defaults would be found.
        group.fillOption();
        return action(group);
    });
}

std::shared_ptr<CLI::App> GetImportCommand() {
    // The record lives as long as the group, which holds it.
    auto group = std::make_shared<ImportCommand>();
    auto app = NewGroup("import", "import and migrate data to Talvik v1.1", group);
    for (const auto& flag : k_flags) AddFlag(*app, flag);
    AddFlag(*app, k_caCertFlag);
    static const std::string insecure_help =
        "do not verify the new server's certificate (hosts other than loopback only; a loopback host is "
        "never "
        "verified)";
    app->add_flag("--dest-insecure", insecure_help);
    // AttachImportSubcommands adds to the app through this pointer, so it must be set first. The
    // app holds the record through NewGroup's `owner`, which keeps the reference captured by the
    // callbacks valid.
    group->command = app.get();
    AttachImportSubcommands(*group);
    return app;
}

}  // namespace kmt::controller::cli
