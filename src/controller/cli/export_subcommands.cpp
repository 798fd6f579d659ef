#include "controller/cli/export_subcommands.hpp"

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

const std::vector<ExportSubcommand>& ExportSubcommands() {
    // Each runs steps of the whole export's table: the links need the groups' identifiers.
    static const std::vector<ExportSubcommand> subcommands = {
        {"device", "export device data", run::ExportStepOf({"ExportDevices"})},
        {"preference", "export preference setting data",
         run::ExportStepOf({"ExportPreference", "ExportUsers"})},
        {"group", "export group setting data", run::ExportStepOf({"ExportGroup"})},
        {"link", "export link data", run::ExportStepOf({"ExportGroup", "ExportLinks"})},
        {"configCenter", "export config center data", run::ExportStepOf({"ExportConfigCenter"})},
        {"customevent", "export customevent data", run::ExportStepOf({"ExportCustomEvent"})},
        {"action", "export action data", run::ExportStepOf({"ExportActions"})},
        {"notification", "export notification data", run::ExportStepOf({"ExportNotifications"})},
        {"job", "export job data (without logs)", run::ExportStepOf({"ExportJobs"})},
    };
    return subcommands;
}

Result<void> RunExportSubcommand(const ExportSubcommand& subcommand, const ExportCommand& group) {
    return run::RunSubcommand(group.wiring(), {subcommand.step}, group.option);
}

void AttachExportSubcommands(ExportCommand& group) {
    for (const auto& subcommand : ExportSubcommands()) {
        AddExportSubcommand(group, subcommand.name, subcommand.description,
                            [&subcommand](ExportCommand& g) { return RunExportSubcommand(subcommand, g); });
    }
    AttachExportAll(group);
    AttachExportCheck(group);
}

}  // namespace kmt::controller::cli
