// `export all` and `import all` as a script sees them: the exit status tells success from failure,
// and the summary is kept in the data directory whatever happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/install_tree.hpp"

namespace kmt::test {
namespace {

TEST(AllCommands, AFailedRunEndsWithStatusOneAfterItsReportAndKeepsItsSummary) {
    struct Case {
        std::vector<std::string> args;
        std::string version;
        std::string report;
        std::string summary;  // relative to bin/
    };
    // Port 1 on the loopback host: nothing listens there, so the connection is refused at once.
    const Case cases[] = {
        {{"export", "all", "--source-port", "1"}, "3.2.13", "Export fail", "data/export-summary.json"},
        {{"import", "all", "--dest-scheme", "http", "--dest-port", "1"},
         "1.7.2",
         "Import fail",
         "data/import-summary.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        InstallTree tree;
        tree.WriteVersion(c.version);
        tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
        const auto run = tree.Run(c.args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Press Ctrl+C"), std::string::npos) << "an unattended run does not wait";
        EXPECT_NE(run.err.find("not run"), std::string::npos) << "the summary table: " << run.err;
        const std::string kept = ReadText(tree.bin() / c.summary);
        EXPECT_NE(kept.find("\"result\": \"fail\""), std::string::npos) << kept;
    }
}

}  // namespace
}  // namespace kmt::test
