// The import group's subcommands: each connects to the new server, imports one kind of data from
// the data directory and ends, without logging out.
#include <functional>
#include <memory>

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/look_commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

namespace {

using usecase::ImportUseCase;
using usecase::Kind;

// One subcommand: its name, description and its table of one step.
struct Subcommand {
    const char* name;
    const char* description;
    run::Step<ImportUseCase> step;
    // Writes config-center files: refused before anything, as a whole import's checks refuse it,
    // when they would land anywhere but in the new server's data directory.
    bool needsDataRoot = false;
};

}  // namespace

void AttachImportSubcommands(ImportCommand& group) {
    // Each runs a step of the whole import's table, except the devices'.
    const Subcommand subcommands[] = {
        {"device",
         "import device",
         {"ImportDevice",
          {Kind::Devices},
          [](ImportUseCase& import) -> Result<void> {
              // A run of its own has no group map yet: take it from the groups an earlier
              // `import group` created, matched by name, creating nothing.
              if (auto map = import.LoadGroupMap(); !map) return map.error();
              return import.ImportDevice();
          }}},
        {"preference", "import preference", run::ImportStepOf({"ProcessPreferenceFiles"})},
        {"group", "import groups", run::ImportStepOf({"ProcessGroupFiles"})},
        {"link", "import link", run::ImportStepOf({"ImportLinks"})},
        {"configcenter", "import configcenter", run::ImportStepOf({"ProcessConfigCenterFiles"}), true},
        {"customevent", "import custom event", run::ImportStepOf({"ProcessCustomEventFiles"})},
        {"action", "import action data(only transfer email actions)",
         run::ImportStepOf({"ProcessActionsFiles"})},
        {"notification", "import notification data(only transfer email actions)",
         run::ImportStepOf({"ProcessNotificationsFiles"})},
        {"job", "import job data", run::ImportStepOf({"ImportJob"})},
    };
    for (const auto& sub : subcommands) {
        // What is created is recorded, and what is not carried over kept apart, as in a whole run.
        AddImportSubcommand(
            group, sub.name, sub.description,
            [step = sub.step, root = sub.needsDataRoot](ImportCommand& g) -> Result<void> {
                auto wiring = g.wiring(run::ImportRun::OneKind);
                if (root)
                    if (auto target = run::RunChecks({run::ConfigCenterTargetCheck(wiring.data_path)});
                        !target)
                        return target;
                return run::RunSubcommand(wiring, {step}, g.option);
            });
    }
    AttachImportAll(group);
    AttachImportCheck(group);
    AttachImportValidate(group);
    AttachImportLooks(group);
}

}  // namespace kmt::controller::cli
