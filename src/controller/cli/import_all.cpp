#include <iostream>

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::cli {

const char* const k_resendHelp =
    "send every write again, also those the import journal records as sent with the same content "
    "(objects are still created once)";

bool AllNamedFirst(const CLI::App& group) {
    const CLI::Option* words = group.get_option_no_throw("args");
    // Words after `all` land in the subcommand's own "args", so these came before it: `import foo
    // all` counts 1 here, prints the help and runs nothing.
    if (words == nullptr || words->count() == 0) return true;
    // The group's own help: App::help would show that of the subcommand just parsed.
    const CLI::App* parent = group.get_parent();
    std::cout << group.get_formatter()->make_help(
        &group, (parent != nullptr ? parent->get_name() + " " : std::string()) + group.get_name(),
        CLI::AppFormatMode::Normal);
    return false;
}

bool AcceptExportProblems(const ImportCommand& group) {
    // A group without this flag counts as not accepting, just like one where it was not given.
    const CLI::Option* flag = group.command->get_option_no_throw("--accept-export-problems");
    return flag != nullptr && flag->count() > 0;
}

int RunImportAll(const ImportCommand& group, run::ImportSeams seams, const run::ImportRunOptions& options) {
    *seams.options = options;
    seams.progress = group.progress;
    auto context = run::CheckContextOf(seams, group.option);
    context.acceptExportProblems = AcceptExportProblems(group);
    seams.checks = [checks = run::ImportChecks(context)] { return run::RunChecks(checks); };
    seams.stop = run::StopOnSignals();
    run::WholeRun whole_run(seams);
    whole_run.RunAndReport(group.option);
    return whole_run.ExitStatus();
}

void AttachImportAll(ImportCommand& group) {
    auto options = std::make_shared<run::ImportRunOptions>();
    CLI::App* all =
        AddImportSubcommand(group, "all", "import everything, as the wizard does, without questions",
                            [options](ImportCommand& g) -> Result<void> {
                                if (!AllNamedFirst(*g.command)) return Ok();
                                const auto seams = g.wiring(run::ImportRun::Resume);
                                // The failure has been logged and reported: only the
                                // status is left.
                                if (const int status = RunImportAll(g, seams, *options); status != 0)
                                    seams.exit(status);
                                return Ok();
                            });
    all->add_flag("--resend", options->resend, k_resendHelp);
    all->add_flag("--assume-none-imported", options->assumeNoneImported,
                  "create the custom events, notifications and jobs although no import journal knows the "
                  "new server and it already holds groups or devices of this data directory");
    all->add_flag(
        "--retry-in-doubt", options->retryInDoubt,
        "send again the custom events, notifications and jobs an earlier run sent without an answer "
        "(listed in doubt): only once you have seen that the new server does not hold them");
}

}  // namespace kmt::controller::cli
