#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/whole_run.hpp"
#include "usecase/record/keep.hpp"

namespace kmt::controller::cli {

int RunExportAll(const ExportCommand& group, run::ExportSeams seams) {
    seams.progress = group.progress;
    auto context = run::CheckContextOf(seams, group.option);
    seams.checks = [checks = run::ExportChecks(context)] { return run::RunChecks(checks); };
    seams.stop = run::StopOnSignals();
    // Last, the checksum list over every file the export wrote, the summary included, then the
    // summary; a finished export with problems still lists its files: they are what it kept.
    seams.keep_summary = [digests = seams.digests](usecase::Summary& summary, const std::string& data_path) {
        return usecase::KeepExport(summary, data_path, true, digests.get());
    };
    run::WholeRun whole_run(seams);
    return whole_run.RunAndReport(group.option);
}

void AttachExportAll(ExportCommand& group) {
    AddExportSubcommand(group, "all", "export everything, as the wizard does, without questions",
                        [](ExportCommand& g) -> Result<void> {
                            if (!AllNamedFirst(*g.command)) return Ok();
                            const auto seams = g.wiring();
                            // The failure has been logged and reported: only the status is left.
                            if (const int status = RunExportAll(g, seams); status != 0) seams.exit(status);
                            return Ok();
                        });
}

}  // namespace kmt::controller::cli
