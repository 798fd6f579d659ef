#include "controller/cli/commands.hpp"

#include <cstddef>

namespace kmt::controller::cli {

namespace {

// A group's name and description, and its switch that turns the verification of certificates
// off (without the leading "--") with the switch's help.
struct GroupText {
    const char* name;
    const char* description;
    const char* insecure;
    const char* insecureHelp;
};

// By GroupKind.
const GroupText k_groups[] = {
    {"export", "export data from Talvik", "source-insecure",
     "skip certificate verification when Talvik is on another host (no effect for a loopback host, "
     "whose certificate is not verified)"},
    {"import", "import and migrate data to Talvik v1.1", "dest-insecure",
     "do not verify the new server's certificate (hosts other than loopback only; a loopback host is "
     "never verified)"},
};

// The connection flags in the order of the connection's fields (scheme, host, port, user name,
// password, CA certificate file), as the export group and the import group name them.
const FlagSpec k_connectionFlags[6][2] = {
    // The import scheme's help text ends in two closing brackets, as the program has always shown it.
    {{"source-scheme", "http", "Talvik use scheme ['http', 'https']"},
     {"dest-scheme", "https", "Talvik v1.1 use scheme ['http', 'https']]"}},
    {{"source-host", "127.0.0.1", "Talvik host"}, {"dest-host", "127.0.0.1", "Talvik v1.1 host"}},
    {{"source-port", "80", "Talvik port"}, {"dest-port", "443", "Talvik v1.1 port"}},
    {{"source-username", "admin", "Talvik user"}, {"dest-username", "admin", "Talvik v1.1 user"}},
    {{"source-password", k_defaultPassword, "Talvik password", true},
     {"dest-password", k_defaultPassword, "Talvik v1.1 password", true}},
    {{"source-cacert", "",
      "CA certificate file to trust when Talvik is on another host (no effect for a loopback host, "
      "whose certificate is not verified)"},
     {"dest-cacert", "",
      "CA certificate file to verify the new server's certificate with (hosts other than "
      "loopback only; a loopback host is never verified)"}},
};

// The stall limit's flag, the same on both groups.
constexpr const char* k_stallLimitFlag = "--stall-limit";
constexpr const char* k_stallLimitHelp =
    "give up a request after this many seconds without a byte sent or received (0: never)";

}  // namespace

void CommandGroup::fillOption() {
    const auto column = static_cast<std::size_t>(kind_);
    const auto value = [&](std::size_t field) {
        return FlagValue(*command, k_connectionFlags[field][column]);
    };
    option.scheme = value(0);
    option.host = value(1);
    option.port = value(2);
    option.username = value(3);
    option.password = value(4);
    option.cacert = value(5);
    const CLI::Option* insecure = command->get_option_no_throw(std::string("--") + k_groups[column].insecure);
    option.insecure = insecure != nullptr && insecure->count() > 0 && insecure->as<bool>();
    const CLI::Option* stall = command->get_option_no_throw(k_stallLimitFlag);
    option.stall_limit = stall != nullptr && stall->count() > 0 ? stall->as<long>() : k_defaultStallLimit;
}

std::shared_ptr<CLI::App> CommandGroup::newApp(std::shared_ptr<void> owner) const {
    const auto column = static_cast<std::size_t>(kind_);
    const GroupText& text = k_groups[column];
    auto app = NewGroup(text.name, text.description, std::move(owner));
    for (const auto& flags : k_connectionFlags) AddFlag(*app, flags[column]);
    app->add_flag(std::string("--") + text.insecure, text.insecureHelp);
    app->add_option(k_stallLimitFlag, k_stallLimitHelp)
        ->type_name("SECONDS")
        ->expected(1)
        ->check(CLI::NonNegativeNumber)
        ->default_str(std::to_string(k_defaultStallLimit));
    return app;
}

namespace {

// Builds a group of kind `Group` with its flags, and lets `attach` add its subcommands.
template <class Group>
std::shared_ptr<CLI::App> buildGroup(void (*attach)(Group&)) {
    // The record lives as long as the group, which holds it.
    auto group = std::make_shared<Group>();
    auto app = group->newApp(group);
    group->command = app.get();
    attach(*group);
    return app;
}

}  // namespace

std::shared_ptr<CLI::App> GetExportCommand() {
    return buildGroup<ExportCommand>(AttachExportSubcommands);
}

std::shared_ptr<CLI::App> GetImportCommand() {
    return buildGroup<ImportCommand>(AttachImportSubcommands);
}

}  // namespace kmt::controller::cli
