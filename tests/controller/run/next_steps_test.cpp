/*
 * Feeds NextSteps five made-up ends of a run, imports and exports, finished or not, and checks the
 * closing text it returns. One filled-in RunEnd serves as the base; a case copies it and sets the
 * flags that choose the last line. The text is checked from both ends: a fixed opening, the log
 * line, two lines that belong to imports, and a tail that depends on the case.
 */
#include "controller/run/next_steps.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt::controller::run {
namespace {

TEST(NextSteps, EachRunEndsWithWhereItsFilesAreAndTheCommandThatComesNext) {
    RunEnd import;
    import.exporting = false;
    import.summary = "/opt/sorn/bin/data/import-summary.json";
    import.rejects = "/opt/sorn/bin/data/import-rejects.jsonl";
    import.users = "/opt/sorn/bin/users";
    import.usersCreated = 3;
    import.log = "/opt/sorn/bin/migrate.log";
    struct Case {
        const char* what;
        bool exporting, finished, resumes, wizard;
        std::string next;
    };
    const Case cases[] = {
        {"a finished import", false, true, true, false,
         "  next: `KelvoMigrationTool import verify`, with this run's connection flags, compares what "
         "arrived\n"},
        {"an import stopped or failed", false, false, true, false,
         "  next: run the same command again to continue: nothing is created twice\n"},
        {"the wizard's import stopped", false, false, false, true,
         "  next: `KelvoMigrationTool import all` continues: nothing is created twice\n"},
        {"a finished export", true, true, false, false,
         "  next: copy /opt/talvik/bin/data whole into the new installation's bin/, check it there with "
         "`sha256sum -c SHA256SUMS`, then `KelvoMigrationTool import check`\n"},
        {"the wizard's export failed", true, false, false, true,
         "  next: run the wizard with the same answers again once the cause is mended: an export starts "
         "afresh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunEnd end = import;
        end.exporting = c.exporting;
        end.finished = c.finished;
        end.resumes = c.resumes;
        end.wizard = c.wizard;
        // Another root than the summary and log paths have, so the finished export's copy command
        // can only have taken its path from dataDir.
        end.dataDir = "/opt/talvik/bin/data";
        // An export has no rejects and creates no users; with both emptied, the two lines about
        // them must go away.
        if (c.exporting) end.rejects.clear(), end.usersCreated = 0;
        const std::string said = NextSteps(end);
        // rfind with position 0 matches at the very start or not at all, so nothing may come
        // before the heading.
        EXPECT_EQ(said.rfind("what next:\n  the summary: /opt/sorn/bin/data/import-summary.json\n", 0), 0u)
            << said;
        EXPECT_NE(said.find("  the log: /opt/sorn/bin/migrate.log\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("the reject file: ") != std::string::npos, !c.exporting) << said;
        EXPECT_EQ(said.find("the new users' passwords: /opt/sorn/bin/users/<name>.txt (3 created): hand them "
                            "over, then delete them\n") != std::string::npos,
                  !c.exporting)
            << said;
        // Comparing the tail makes the next command the last thing said: a line added after it
        // fails here.
        EXPECT_EQ(said.substr(said.size() - c.next.size()), c.next) << said;
    }
}

}  // namespace
}  // namespace kmt::controller::run
