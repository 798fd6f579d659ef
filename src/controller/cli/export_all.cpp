#include "base/format.hpp"
#include "controller/cli/all_commands.hpp"
#include "controller/cli/export_command.hpp"
#include "controller/cli/export_subcommands.hpp"
#include "controller/prompt/export.hpp"
#include "usecase/summary.hpp"

namespace kmt::controller::cli {

bool RunExportAll(const serverOption& option) {
    auto& factories = CurrentExportFactories();
    prompt::ExportWizard wizard = prompt::DefaultExportWizard();
    wizard.new_export = factories.new_export;
    usecase::Summary summary(usecase::Summary::Run::Export);
    prompt::BeginExport(summary, Sprintf("%s://%s:%s", option.scheme, option.host, option.port),
                        option.username);
    bool prepared = false;
    const bool ok =
        prompt::ExportEverything([&] { return factories.new_threex(option); }, wizard, summary, prepared);
    prompt::ReportExport(ok, summary, prepared, ok ? 0 : 1);
    return ok;
}

void AttachExportAll(ExportCommand& group) {
    AddExportSubcommand(group, "all", "export everything, as the wizard does, without questions",
                        [](ExportCommand& g) -> Result<void> {
                            if (!AllNamedFirst(*g.command)) return Ok();
                            // The failure has been logged and reported: only the status is left.
                            if (!RunExportAll(g.option)) AllRunExit()(1);
                            return Ok();
                        });
}

}  // namespace kmt::controller::cli
