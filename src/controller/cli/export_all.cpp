#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/export_subcommands.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

int RunExportAll(const serverOption& option) {
    auto seams = run::DefaultExportSeams();
    const auto& factories = CurrentExportFactories();
    seams.open_client = [&factories](const run::Connection& connection, usecase::Tally& tally) {
        return factories.new_threex(connection, tally);
    };
    // The summary's header and the use case see the one installation the run read.
    seams.new_use_case = [&factories, installation = seams.installation](usecase::ThreeX& client,
                                                                         usecase::Summary& summary) {
        return factories.new_export(client, summary, installation->Get());
    };
    return run::WholeRun(seams).RunAndReport(option);
}

void AttachExportAll(ExportCommand& group) {
    AddExportSubcommand(group, "all", "export everything, as the wizard does, without questions",
                        [](ExportCommand& g) -> Result<void> {
                            if (!AllNamedFirst(*g.command)) return Ok();
                            // The outcome has been logged and reported: only the status is left.
                            if (const int status = RunExportAll(g.option); status != 0) AllRunExit()(status);
                            return Ok();
                        });
}

}  // namespace kmt::controller::cli
