#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/export_subcommands.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

bool RunExportAll(const serverOption& option, run::ProgressChoice progress) {
    auto seams = run::DefaultExportSeams();
    seams.progress = progress;
    const auto& factories = CurrentExportFactories();
    seams.open_client = [&factories](const run::Connection& connection, usecase::Tally&) {
        return factories.new_threex(connection);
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
                            // The failure has been logged and reported: only the status is left.
                            if (!RunExportAll(g.option, g.progress)) AllRunExit()(1);
                            return Ok();
                        });
}

}  // namespace kmt::controller::cli
