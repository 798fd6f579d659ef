#include "controller/cli/commands.hpp"

#include <cstddef>
#include <cstdlib>
#include <sstream>

#include "base/format.hpp"
#include "controller/cli/help_text.hpp"
#include "controller/run/diagnosis.hpp"
#include "controller/run/place.hpp"
#include "controller/run/seams.hpp"
#include "platform/platform.hpp"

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

// Where a group's password may come from besides its flag: a file (flag without the leading
// "--", and its help) and an environment variable.
struct PasswordSource {
    const char* fileFlag;
    const char* fileHelp;
    const char* variable;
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
    {{"source-scheme", "http", "Talvik use scheme ['http', 'https']", "SCHEME"},
     {"dest-scheme", "https", "Talvik v1.1 use scheme ['http', 'https']]", "SCHEME"}},
    {{"source-host", "127.0.0.1", "Talvik host", "HOST"},
     {"dest-host", "127.0.0.1", "Talvik v1.1 host", "HOST"}},
    {{"source-port", "80", "Talvik port", "PORT"}, {"dest-port", "443", "Talvik v1.1 port", "PORT"}},
    {{"source-username", "admin", "Talvik user", "USER"},
     {"dest-username", "admin", "Talvik v1.1 user", "USER"}},
    {{"source-password", k_defaultPassword, "Talvik password", "PASSWORD", true},
     {"dest-password", k_defaultPassword, "Talvik v1.1 password", "PASSWORD", true}},
    {{"source-cacert", "",
      "CA certificate file to trust when Talvik is on another host (no effect for a loopback host, "
      "whose certificate is not verified)",
      "FILE"},
     {"dest-cacert", "",
      "CA certificate file to verify the new server's certificate with (hosts other than "
      "loopback only; a loopback host is never verified)",
      "FILE"}},
};

// By GroupKind.
const PasswordSource k_passwordSources[] = {
    {"source-password-file",
     "the password file: its first line is the Talvik password, and only its owner may read it "
     "(without it and without --source-password, KELVO_SOURCE_PASSWORD is read)",
     k_sourcePasswordVariable},
    {"dest-password-file",
     "the password file: its first line is the Talvik v1.1 password, and only its owner may read it "
     "(without it and without --dest-password, KELVO_DEST_PASSWORD is read)",
     k_destPasswordVariable},
};

const char* const k_progressHelp = "show the progress line on standard error even when it is not a terminal";
const char* const k_noProgressHelp =
    "never show the progress line (shown by default on a terminal; wins over --progress)";

// The password default as the help shows it: the factory password itself is never printed.
constexpr const char* k_passwordPlaceholder = "<factory password>";

// The end of each group's help: what an administrator looks for once the flags are known.
// Paragraphs, wrapped when shown; the example's lines are kept as they are.
const char* const k_examples[] = {
    "Example:\n"
    "  KelvoMigrationTool export all --installation /opt/talvik \\\n"
    "      --source-scheme https --source-port 443 \\\n"
    "      --source-password-file ~/.kmt-password",
    "Example:\n"
    "  KelvoMigrationTool import all --installation /opt/sorn \\\n"
    "      --dest-scheme https --dest-port 443 \\\n"
    "      --dest-password-file ~/.kmt-password",
};
const char* const k_footers[] = {
    "The installation is the one --installation names, else KELVO_INSTALLATION, else the one whose "
    "bin/ holds the program: its configs/ is read; its bin/ keeps migrate.log, the lock and the data "
    "directory data/.\n"
    "Environment: KELVO_SOURCE_PASSWORD (the password when no flag gives it), KELVO_INSTALLATION, "
    "LOG_LEVEL (panic, fatal, error, warn, info, debug, trace), LOG_FORMAT (text, json), "
    "LOG_NEED_CALLER (true, false), NO_COLOR (plain output).\n"
    "'KelvoMigrationTool help export SUBCOMMAND' says what one reads, writes and exits with.",
    "The installation is the one --installation names, else KELVO_INSTALLATION, else the one whose "
    "bin/ holds the program: its configs/ is read; its bin/ keeps migrate.log and the lock, and, "
    "when it was named, the data directory data/ (else data/ of the working directory).\n"
    "Environment: KELVO_DEST_PASSWORD (the password when no flag gives it), KELVO_INSTALLATION, "
    "TalvikPro_Data (the new server's data directory), LOG_LEVEL (panic, fatal, error, warn, info, "
    "debug, trace), LOG_FORMAT (text, json), LOG_NEED_CALLER (true, false), NO_COLOR (plain "
    "output).\n"
    "'KelvoMigrationTool help import SUBCOMMAND' says what one reads, writes and exits with.",
};

bool given(const CLI::App& group, const std::string& flag) {
    const CLI::Option* option = group.get_option_no_throw("--" + flag);
    return option != nullptr && option->count() > 0;
}

// The password from its flag, its file, its variable or the default, in this order.
Result<std::string> resolvePassword(const CLI::App& group, const FlagSpec& flag,
                                    const PasswordSource& source) {
    const bool fromFlag = given(group, flag.name);
    const bool fromFile = given(group, source.fileFlag);
    if (fromFlag && fromFile) return Errorf("give either --%s or --%s, not both", flag.name, source.fileFlag);
    if (fromFlag) return FlagValue(group, flag);
    if (fromFile) {
        const std::string path = group.get_option("--" + std::string(source.fileFlag))->as<std::string>();
        auto password = platform::ReadSecretFile(path);
        if (!password) return Errorf("--%s: %s", source.fileFlag, password.error().message);
        return std::move(*password);
    }
    if (const char* value = std::getenv(source.variable)) return std::string(value);
    return flag.defaultValue;
}
// The import's switch that lets through a data directory whose export recorded problems.
const char* const k_acceptExportProblems = "accept-export-problems";
const char* const k_acceptHelp =
    "import a data directory although its export kept error answers or missed files (listed in "
    "export-summary.json)";
const char* const k_installationHelp =
    "the server installation to work on: its configs/ is read, its bin/ keeps migrate.log, the "
    "lock and data/ (default: KELVO_INSTALLATION, else the installation the program sits in)";
// The stall limit's flag, the same on both groups.
constexpr const char* k_stallLimitFlag = "--stall-limit";
constexpr const char* k_stallLimitHelp =
    "give up a request after this many seconds without a byte sent or received (0: never)";
// The minimum rate's flag, beside the stall limit on both groups.
constexpr const char* k_minRateFlag = "--min-rate";
constexpr const char* k_minRateHelp =
    "give up a request whose answer, once begun, moves fewer than this many bytes per second on "
    "average over a whole stall limit (0: never)";

}  // namespace

Result<void> CommandGroup::fillOption() {
    const auto column = static_cast<std::size_t>(kind_);
    const auto value = [&](std::size_t field) {
        return FlagValue(*command, k_connectionFlags[field][column]);
    };
    option.scheme = value(0);
    option.host = value(1);
    option.port = value(2);
    option.username = value(3);
    option.cacert = value(5);
    const CLI::Option* insecure = command->get_option_no_throw(std::string("--") + k_groups[column].insecure);
    option.insecure = insecure != nullptr && insecure->count() > 0 && insecure->as<bool>();
    const CLI::Option* stall = command->get_option_no_throw(k_stallLimitFlag);
    option.stall_limit = stall != nullptr && stall->count() > 0 ? stall->as<long>() : k_defaultStallLimit;
    const CLI::Option* rate = command->get_option_no_throw(k_minRateFlag);
    option.min_rate = rate != nullptr && rate->count() > 0 ? rate->as<long>() : k_defaultMinRate;
    progress = given(*command, "no-progress") ? run::ProgressChoice::Off
               : given(*command, "progress")  ? run::ProgressChoice::On
                                              : run::ProgressChoice::Auto;
    auto password = resolvePassword(*command, k_connectionFlags[4][column], k_passwordSources[column]);
    if (!password) return password.error();
    option.password = std::move(*password);
    return Ok();
}

std::string CommandGroup::Diagnose(const Error& error) const {
    run::FailureFacts facts;
    facts.server = kind_ == GroupKind::Export ? run::Server::Legacy : run::Server::New;
    facts.scheme = option.scheme;
    facts.host = option.host;
    facts.port = option.port;
    if (kind_ == GroupKind::Import) facts.importData = run::ImportDataPath();
    facts.database = run::DatabaseDiagnosisOf(usecase::modules::ReadInstallation());
    const auto diagnosis = run::DiagnoseFailure(error, facts);
    return diagnosis ? diagnosis->Text() : std::string();
}

std::shared_ptr<CLI::App> CommandGroup::newApp(std::shared_ptr<void> owner) const {
    const auto column = static_cast<std::size_t>(kind_);
    const GroupText& text = k_groups[column];
    auto app = NewGroup(text.name, text.description, std::move(owner));
    for (const auto& flags : k_connectionFlags) {
        CLI::Option* flag = AddFlag(*app, flags[column]);
        if (flags[column].secret) flag->default_str(k_passwordPlaceholder);
    }
    const PasswordSource& password = k_passwordSources[column];
    app->add_option(std::string("--") + password.fileFlag, password.fileHelp)->type_name("FILE")->expected(1);
    app->add_flag(std::string("--") + text.insecure, text.insecureHelp);
    app->add_flag("--progress", k_progressHelp);
    app->add_flag("--no-progress", k_noProgressHelp);
    std::string footer = k_examples[column];
    std::istringstream paragraphs(k_footers[column]);
    for (std::string paragraph; std::getline(paragraphs, paragraph);)
        footer += "\n" + Wrapped(paragraph, k_helpColumns);
    app->footer(footer);
    if (kind_ == GroupKind::Import) app->add_flag(std::string("--") + k_acceptExportProblems, k_acceptHelp);
    app->add_option(run::k_installationFlag, k_installationHelp)->type_name("DIR")->expected(1);
    app->add_option(k_stallLimitFlag, k_stallLimitHelp)
        ->expected(1)
        // Without a description the check's name stays out of the value's.
        ->check(CLI::Validator(CLI::NonNegativeNumber).description(""))
        ->type_name("SECONDS")
        ->default_str(std::to_string(k_defaultStallLimit));
    app->add_option(k_minRateFlag, k_minRateHelp)
        ->expected(1)
        ->check(CLI::Validator(CLI::NonNegativeNumber).description(""))
        ->type_name("BYTES_PER_SECOND")
        ->default_str(std::to_string(k_defaultMinRate));
    return app;
}

namespace {

// Builds a group of kind `Group` with its flags and wiring, and lets `attach` add its subcommands.
template <class Group, class Wiring>
std::shared_ptr<CLI::App> buildGroup(void (*attach)(Group&), Wiring wiring) {
    // The record lives as long as the group, which holds it.
    auto group = std::make_shared<Group>();
    group->wiring = std::move(wiring);
    auto app = group->newApp(group);
    group->command = app.get();
    attach(*group);
    DescribeSubcommands(*app);
    return app;
}

}  // namespace

std::optional<std::string> InstallationFlag(const CLI::App& root) {
    for (const CLI::App* group : root.get_subcommands()) {
        const CLI::Option* flag = group->get_option_no_throw(run::k_installationFlag);
        if (flag != nullptr && flag->count() > 0) return flag->as<std::string>();
    }
    return std::nullopt;
}

bool RunsSubcommand(const CLI::App& root) {
    for (const CLI::App* group : root.get_subcommands())
        if (group->get_option_no_throw(run::k_installationFlag) != nullptr &&
            !group->get_subcommands().empty())
            return true;
    return false;
}

std::shared_ptr<CLI::App> GetExportCommand(ExportWiring wiring) {
    return buildGroup(AttachExportSubcommands, std::move(wiring));
}

std::shared_ptr<CLI::App> GetImportCommand(ImportWiring wiring) {
    return buildGroup(AttachImportSubcommands, std::move(wiring));
}

}  // namespace kmt::controller::cli
