#include "controller/cli/export_subcommands.hpp"

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

namespace {

using usecase::ExportUseCase;
using usecase::Kind;

}  // namespace

const std::vector<ExportSubcommand>& ExportSubcommands() {
    static const std::vector<ExportSubcommand> subcommands = {
        {"device",
         "export device data",
         {"ExportDevices", {Kind::Devices}, [](ExportUseCase& u) { return u.ExportDevices(); }}},
        {"preference",
         "export preference setting data",
         {"ExportPreference",
          {Kind::Settings, Kind::Users},
          [](ExportUseCase& u) -> Result<void> {
              if (auto r = u.ExportPreference(); !r) return r;
              return u.ExportUsers();
          }}},
        {"group",
         "export group setting data",
         {"ExportGroup",
          {Kind::Groups},
          [](ExportUseCase& u) -> Result<void> {
              if (auto groups = u.ExportGroup(); !groups) return groups.error();
              return Ok();
          }}},
        {"link",
         "export link data",
         {"ExportLinks",
          {Kind::Links, Kind::LinkThresholds, Kind::Groups},
          [](ExportUseCase& u) -> Result<void> {
              auto groups = u.ExportGroup();
              if (!groups) return groups.error();
              return u.ExportLinks(usecase::GroupIDs(*groups));
          }}},
        {"configCenter",
         "export config center data",
         {"ExportConfigCenter",
          {Kind::ConfigCenterFiles},
          [](ExportUseCase& u) { return u.ExportConfigCenter(); }}},
        {"customevent",
         "export customevent data",
         {"ExportCustomEvent", {Kind::CustomEvents}, [](ExportUseCase& u) { return u.ExportCustomEvent(); }}},
        {"action",
         "export action data",
         {"ExportActions", {Kind::Actions}, [](ExportUseCase& u) { return u.ExportActions(); }}},
        {"notification",
         "export notification data",
         {"ExportNotifications",
          {Kind::Notifications},
          [](ExportUseCase& u) { return u.ExportNotifications(); }}},
        {"job",
         "export job data (without logs)",
         {"ExportJobs", {Kind::Jobs}, [](ExportUseCase& u) { return u.ExportJobs(); }}},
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
