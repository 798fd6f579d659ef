#include "controller/cli/export_subcommands.hpp"

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "usecase/migrate/export.hpp"

namespace kmt::controller::cli {

namespace {

using usecase::ExportUseCase;

}  // namespace

ExportFactories DefaultExportFactories() {
    ExportFactories factories;
    factories.new_threex = [](const serverOption& option, usecase::Tally& tally) {
        return run::NewThreeXClient(option, &tally);
    };
    factories.new_export = [](usecase::ThreeX& client, usecase::Tally& tally,
                              const usecase::modules::Installation& installation) {
        auto setup = usecase::DefaultExportSetup(installation);
        setup.tally = &tally;
        return usecase::NewExport(client, setup);
    };
    factories.take_lock = run::TakeRunLock;
    return factories;
}

ExportFactories& CurrentExportFactories() {
    static ExportFactories factories = DefaultExportFactories();
    return factories;
}

const std::vector<ExportSubcommand>& ExportSubcommands() {
    static const std::vector<ExportSubcommand> subcommands = {
        {"device", "export device data", [](ExportUseCase& u) { return u.ExportDevices(); }},
        {"preference", "export preference setting data",
         [](ExportUseCase& u) -> Result<void> {
             if (auto r = u.ExportPreference(); !r) return r;
             return u.ExportUsers();
         }},
        {"group", "export group setting data",
         [](ExportUseCase& u) -> Result<void> {
             if (auto groups = u.ExportGroup(); !groups) return groups.error();
             return Ok();
         }},
        {"link", "export link data",
         [](ExportUseCase& u) -> Result<void> {
             auto groups = u.ExportGroup();
             if (!groups) return groups.error();
             return u.ExportLinks(usecase::GroupIDs(*groups));
         }},
        {"configCenter", "export config center data",
         [](ExportUseCase& u) { return u.ExportConfigCenter(); }},
        {"customevent", "export customevent data", [](ExportUseCase& u) { return u.ExportCustomEvent(); }},
        {"action", "export action data", [](ExportUseCase& u) { return u.ExportActions(); }},
        {"notification", "export notification data",
         [](ExportUseCase& u) { return u.ExportNotifications(); }},
        {"job", "export job data (without logs)", [](ExportUseCase& u) { return u.ExportJobs(); }},
    };
    return subcommands;
}

Result<void> RunExportSubcommand(const ExportSubcommand& subcommand, const serverOption& option) {
    auto& factories = CurrentExportFactories();
    run::RunLock lock;
    if (factories.take_lock) {
        auto taken = factories.take_lock();
        if (!taken) return taken.error();
        lock = std::move(*taken);
    }
    auto client = factories.new_threex(option, usecase::Untallied());
    if (!client) return client.error();
    auto use_case =
        factories.new_export(**client, usecase::Untallied(), usecase::modules::ReadInstallation());
    if (!use_case) return use_case.error();
    // A subcommand leaves the login open: only a whole export logs out.
    return subcommand.run(**use_case);
}

void AttachExportSubcommands(ExportCommand& group) {
    for (const auto& subcommand : ExportSubcommands()) {
        AddExportSubcommand(group, subcommand.name, subcommand.description, [&subcommand](ExportCommand& g) {
            return RunExportSubcommand(subcommand, g.option);
        });
    }
    AttachExportAll(group);
    AttachExportCheck(group);
}

}  // namespace kmt::controller::cli
