#include <cstdlib>
#include <iostream>

#include "base/format.hpp"
#include "controller/cli/all_commands.hpp"
#include "controller/cli/import_command.hpp"
#include "controller/prompt/import_path.hpp"
#include "usecase/summary.hpp"

namespace kmt::controller::cli {

std::function<void(int status)>& AllRunExit() {
    static std::function<void(int)> exit = [](int status) {
        std::cout.flush();
        std::cerr.flush();
        std::exit(status);
    };
    return exit;
}

bool AllNamedFirst(const CLI::App& group) {
    const CLI::Option* words = group.get_option_no_throw("args");
    if (words == nullptr || words->count() == 0) return true;
    // The group's own help: App::help would show that of the subcommand just parsed.
    const CLI::App* parent = group.get_parent();
    std::cout << group.get_formatter()->make_help(
        &group, (parent != nullptr ? parent->get_name() + " " : std::string()) + group.get_name(),
        CLI::AppFormatMode::Normal);
    return false;
}

bool RunImportAll(const ImportCommand& group) {
    const prompt::ImportPathSeams seams = prompt::DefaultImportPathSeams();
    usecase::Summary summary(usecase::Summary::Run::Import);
    const auto& o = group.option;
    prompt::BeginImport(summary, Sprintf("%s://%s:%s", o.scheme, o.host, o.port), o.username, seams.dataPath);
    const bool ok = prompt::ImportEverything(
        [&]() -> Result<std::shared_ptr<usecase::Sorn>> {
            auto client = NewSornClient(group.option, &summary);
            if (!client) return client.error();
            return std::shared_ptr<usecase::Sorn>(std::move(client.value()));
        },
        seams, summary);
    prompt::ReportImport(ok, summary, seams.dataPath, ok ? 0 : 1);
    return ok;
}

void AttachImportAll(ImportCommand& group) {
    AddImportSubcommand(group, "all", "import everything, as the wizard does, without questions",
                        [](ImportCommand& g) -> Result<void> {
                            if (!AllNamedFirst(*g.command)) return Ok();
                            // The failure has been logged and reported: only the status is left.
                            if (!RunImportAll(g)) AllRunExit()(1);
                            return Ok();
                        });
}

}  // namespace kmt::controller::cli
