// The `export` and `import` command groups: their connection flags and the subcommands attached
// to them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "controller/cli/group.hpp"
#include "controller/cli/server_option.hpp"
#include "controller/run/progress.hpp"
#include "controller/run/seams.hpp"

namespace kmt::controller::cli {

// The two command groups.
enum class GroupKind { Export, Import };

// A command group and the connection its flags carry to its subcommands.
class CommandGroup {
public:
    explicit CommandGroup(GroupKind kind) : kind_(kind) {}

    CLI::App* command = nullptr;  // the group; owned by the command tree
    serverOption option;
    // From "--progress" and "--no-progress".
    run::ProgressChoice progress = run::ProgressChoice::Auto;

    // Copies each flag's current value (the one given, else its default) into `option`. The
    // password comes from its flag, else from the first line of the password file, else from the
    // group's environment variable, else the default; a password file that others may read, or
    // both the password and the file, are refused.
    Result<void> fillOption();
    // A new group of this kind with its flags, holding `owner`.
    std::shared_ptr<CLI::App> newApp(std::shared_ptr<void> owner) const;
    // What most likely caused a subcommand's failure, in the words of this group's flags.
    std::string Diagnose(const Error& error) const;

private:
    GroupKind kind_;
};

// What every subcommand of a group reaches outside the process through: the seams of a run, made
// anew for each subcommand (the import's resuming for `import all` only), its exit included. The
// real ones unless a test gives its fakes.
using ExportWiring = std::function<run::ExportSeams()>;
using ImportWiring = std::function<run::ImportSeams(run::ImportRun which)>;

// The export group: the legacy server's connection, flags "--source-…".
class ExportCommand : public CommandGroup {
public:
    ExportCommand() : CommandGroup(GroupKind::Export) {}
    ExportWiring wiring = run::DefaultExportSeams;
};

// The import group: the new server's connection, flags "--dest-…".
class ImportCommand : public CommandGroup {
public:
    ImportCommand() : CommandGroup(GroupKind::Import) {}
    ImportWiring wiring = run::DefaultImportSeams;
};

// What a subcommand does once the flags are parsed; `fillOption` has already run.
using ExportAction = std::function<Result<void>(ExportCommand&)>;
using ImportAction = std::function<Result<void>(ImportCommand&)>;

// Attaches a subcommand to the group. Flags of the group are accepted after it, and words after
// it that are not flags are ignored. An error of the action goes back to the parser, whose caller
// logs it as a fatal line.
template <class Group>
CLI::App* AddGroupSubcommand(Group& group, const std::string& name, const std::string& description,
                             std::type_identity_t<std::function<Result<void>(Group&)>> action) {
    return AddSubcommand(*group.command, name, description, [&group, action = std::move(action)] {
        if (auto filled = group.fillOption(); !filled) return filled;
        auto done = action(group);
        if (!done) throw ActionError(done.error().message, group.Diagnose(done.error()));
        return done;
    });
}
inline CLI::App* AddExportSubcommand(ExportCommand& group, const std::string& name,
                                     const std::string& description, ExportAction action) {
    return AddGroupSubcommand(group, name, description, std::move(action));
}
inline CLI::App* AddImportSubcommand(ImportCommand& group, const std::string& name,
                                     const std::string& description, ImportAction action) {
    return AddGroupSubcommand(group, name, description, std::move(action));
}

// Attach each group's subcommands, in their order (defined beside the subcommands).
void AttachExportSubcommands(ExportCommand& group);
void AttachImportSubcommands(ImportCommand& group);

// The environment variables a group's password is read from when neither its password flag nor
// its password file is given.
inline constexpr const char* k_sourcePasswordVariable = "KELVO_SOURCE_PASSWORD";
inline constexpr const char* k_destPasswordVariable = "KELVO_DEST_PASSWORD";

// The value of --installation given to the group the root parsed; nothing when none was given.
std::optional<std::string> InstallationFlag(const CLI::App& root);
// True when the root parsed a group and one of its subcommands (not only a group's help).
bool RunsSubcommand(const CLI::App& root);

// Build each group with its flags and subcommands, ready for the root command.
std::shared_ptr<CLI::App> GetExportCommand(ExportWiring wiring = run::DefaultExportSeams);
std::shared_ptr<CLI::App> GetImportCommand(ImportWiring wiring = run::DefaultImportSeams);

}  // namespace kmt::controller::cli
