#include "controller/run/next_steps.hpp"

#include "base/format.hpp"

namespace kmt::controller::run {

namespace {

// How the administrator names what repeats this run: its command line, or the wizard's answers.
std::string again(const RunEnd& end) {
    return end.wizard ? "the wizard with the same answers" : "the same command";
}

}  // namespace

std::string NextSteps(const RunEnd& end) {
    std::string out;
    auto line = [&out](const std::string& text) { out += "  " + text + "\n"; };
    if (!end.summary.empty()) line("the summary: " + end.summary);
    if (!end.rejects.empty())
        line("the reject file: " + end.rejects + " (what was left behind, refused or interrupted, and why)");
    if (end.usersCreated > 0)
        line(Sprintf("the new users' passwords: %s/<name>.txt (%d created): hand them over, then delete them",
                     end.users, end.usersCreated));
    if (!end.log.empty()) line("the log: " + end.log);
    if (end.exporting) {
        if (end.finished)
            line("next: copy " + end.dataDir +
                 " whole into the new installation's bin/, check it there with `sha256sum -c SHA256SUMS`, "
                 "then `KelvoMigrationTool import check`");
        else
            line("next: run " + again(end) + " again once the cause is mended: an export starts afresh");
    } else if (end.finished) {
        line(
            "next: `KelvoMigrationTool import verify`, with this run's connection flags, compares what "
            "arrived");
    } else if (end.resumes) {
        line("next: run " + again(end) + " again to continue: nothing is created twice");
    } else {
        // The wizard records what it creates but does not resume: the whole import does.
        line("next: `KelvoMigrationTool import all` continues: nothing is created twice");
    }
    return "what next:\n" + out;
}

}  // namespace kmt::controller::run
