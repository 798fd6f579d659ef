// The import group's subcommands: each connects to the new server, imports one kind of data from
// the data directory and ends, without logging out.
#include <functional>
#include <memory>

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/look_commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/run_lock.hpp"
#include "controller/run/seams.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/record/rejects.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::controller::cli {

namespace {

using Operation = std::function<Result<void>(usecase::Import&)>;

Result<void> runImport(ImportCommand& group, const Operation& operation) {
    auto lock = run::TakeRunLock();
    if (!lock) return lock.error();
    usecase::ImportSettings settings;
    settings.installation = usecase::modules::ReadInstallation();
    settings.dataPath = run::ImportDataPath();
    settings.usersDir = run::UsersDir();
    // What is created is recorded, and what is not carried over kept apart, as in a whole run.
    usecase::RejectFile rejects(usecase::Untallied(), settings.dataPath);
    rejects.Start();
    usecase::FileJournal journal(settings.dataPath);
    settings.tally = &rejects;
    settings.journal = &journal;
    settings.target = run::JournalTargetOf(group.option);
    auto client = run::NewSornClient(group.option, settings.installation, &rejects);
    if (!client) return client.error();
    auto import = usecase::NewImport(*client.value(), std::move(settings));
    if (!import) return import.error();
    return operation(*import.value());
}

struct Subcommand {
    const char* name;
    const char* description;
    Operation operation;
};

}  // namespace

void AttachImportSubcommands(ImportCommand& group) {
    const Subcommand subcommands[] = {
        {"device", "import device",
         [](usecase::Import& import) -> Result<void> {
             // A run of its own has no group map yet: take it from the groups an earlier
             // `import group` created, matched by name, creating nothing.
             if (auto map = import.LoadGroupMap(); !map) return map.error();
             return import.ImportDevice();
         }},
        {"preference", "import preference",
         [](usecase::Import& import) { return import.ProcessPreferenceFiles(); }},
        {"group", "import groups",
         [](usecase::Import& import) -> Result<void> {
             if (auto map = import.ProcessGroupFiles(); !map) return map.error();
             return Ok();
         }},
        {"link", "import link", [](usecase::Import& import) { return import.ImportLinks(); }},
        {"configcenter", "import configcenter",
         [](usecase::Import& import) -> Result<void> {
             // Refused, as a whole import's checks refuse it, rather than written somewhere else.
             if (auto target = run::RunChecks({run::ConfigCenterTargetCheck(run::ImportDataPath())}); !target)
                 return target;
             return import.ProcessConfigCenterFiles();
         }},
        {"customevent", "import custom event",
         [](usecase::Import& import) { return import.ProcessCustomEventFiles(); }},
        {"action", "import action data(only transfer email actions)",
         [](usecase::Import& import) { return import.ProcessActionsFiles(); }},
        {"notification", "import notification data(only transfer email actions)",
         [](usecase::Import& import) { return import.ProcessNotificationsFiles(); }},
        {"job", "import job data", [](usecase::Import& import) { return import.ImportJob(); }},
    };
    for (const auto& sub : subcommands) {
        AddImportSubcommand(group, sub.name, sub.description, [operation = sub.operation](ImportCommand& g) {
            return runImport(g, operation);
        });
    }
    AttachImportAll(group);
    AttachImportCheck(group);
    AttachImportValidate(group);
    AttachImportLooks(group);
}

}  // namespace kmt::controller::cli
