// `export all` and `import all` as a script sees them: the exit status tells success from failure,
// and a run that never got to its data directory prints its summary without touching one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/install_tree.hpp"

namespace kmt::test {
namespace {

TEST(AllCommands, AFailedRunEndsWithStatusOneAfterItsReportAndLeavesAnEarlierRunsFilesAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string version;
        std::string report;
        std::string failedStep;
        bool earlierData;  // an earlier export's data directory lies beside the program
    };
    // Port 1 on the loopback host: nothing listens there, so the connection is refused at once.
    const Case cases[] = {
        {{"export", "all", "--source-port", "1"}, "3.2.13", "Export fail", "NewThreeX", true},
        {{"import", "all", "--dest-scheme", "http", "--dest-port", "1"},
         "1.7.2",
         "Import fail",
         "NewSorn",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        InstallTree tree;
        tree.WriteVersion(c.version);
        tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
        const auto data = tree.bin() / "data";
        const std::string earlier = R"({"result": "success"})";
        if (c.earlierData) {
            std::filesystem::create_directory(data);
            WriteText(data / "export-summary.json", earlier);
        }
        const auto run = tree.Run(c.args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Press Ctrl+C"), std::string::npos) << "an unattended run does not wait";
        EXPECT_NE(run.err.find("not run"), std::string::npos) << "the summary table: " << run.err;
        EXPECT_NE(run.err.find("the run ended at " + c.failedStep + ": "), std::string::npos) << run.err;
        if (c.earlierData) {
            EXPECT_EQ(ReadText(data / "export-summary.json"), earlier) << "an earlier export's summary stays";
        } else {
            EXPECT_FALSE(std::filesystem::exists(data)) << "no data directory is made for a summary";
        }
    }
}

}  // namespace
}  // namespace kmt::test
