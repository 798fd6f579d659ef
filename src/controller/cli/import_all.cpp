#include <cstdlib>
#include <iostream>

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/whole_run.hpp"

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

bool AcceptExportProblems(const ImportCommand& group) {
    const CLI::Option* flag = group.command->get_option_no_throw("--accept-export-problems");
    return flag != nullptr && flag->count() > 0;
}

int RunImportAll(const ImportCommand& group, bool retry_in_doubt) {
    auto seams = group.wiring(true);
    seams.progress = group.progress;
    if (seams.retry_in_doubt) *seams.retry_in_doubt = retry_in_doubt;
    auto context = run::CheckContextOf(seams, group.option);
    context.acceptExportProblems = AcceptExportProblems(group);
    seams.checks = [checks = run::ImportChecks(context)] { return run::RunChecks(checks); };
    seams.stop = run::StopOnSignals();
    run::WholeRun whole_run(seams);
    whole_run.RunAndReport(group.option);
    return whole_run.ExitStatus();
}

void AttachImportAll(ImportCommand& group) {
    auto retry = std::make_shared<bool>(false);
    CLI::App* all =
        AddImportSubcommand(group, "all", "import everything, as the wizard does, without questions",
                            [retry](ImportCommand& g) -> Result<void> {
                                if (!AllNamedFirst(*g.command)) return Ok();
                                // The failure has been logged and reported: only the status is left.
                                if (const int status = RunImportAll(g, *retry); status != 0)
                                    AllRunExit()(status);
                                return Ok();
                            });
    all->add_flag(
        "--retry-in-doubt", *retry,
        "send again the custom events, notifications and jobs an earlier run sent without "
        "an answer (listed in doubt): only once you have seen that the new server does not hold them");
}

}  // namespace kmt::controller::cli
