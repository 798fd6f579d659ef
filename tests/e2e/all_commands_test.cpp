// `export all` and `import all` as a script sees them: the exit status tells success from failure,
// the summary is printed whatever happened and kept only in a data directory the run prepared
// (the export) or found (the import).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/install_tree.hpp"

namespace kmt::test {
namespace {

TEST(AllCommands, AFailedRunEndsWithStatusOneAfterItsReportAndKeepsItsSummaryOnlyInItsOwnDataDirectory) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string version;
        std::string report;
        std::string failed_step;  // where the summary says the run ended
        std::string summary;      // relative to bin/
        bool data_dir_before;
        std::string kept;  // what the summary file holds afterwards; empty: no data directory at all
    };
    // Port 1 on the loopback host: nothing listens there, so the database check before the first
    // write refuses the run at once, before the export has prepared a data directory.
    const std::vector<std::string> export_all = {"export", "all", "--source-port", "1"};
    const std::vector<std::string> import_all = {"import", "all",         "--dest-scheme",
                                                 "http",   "--dest-port", "1"};
    const Case cases[] = {
        {"export", export_all, "3.2.13", "Export fail", "Checks", "data/export-summary.json", false, ""},
        {"export after an earlier one", export_all, "3.2.13", "Export fail", "Checks",
         "data/export-summary.json", true, "earlier"},
        {"import", import_all, "1.7.2", "Import fail", "Checks", "data/import-summary.json", true,
         "\"result\": \"fail\""},
        {"import without data", import_all, "1.7.2", "Import fail", "Checks", "data/import-summary.json",
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        tree.WriteVersion(c.version);
        tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
        if (c.data_dir_before) WriteText(tree.bin() / c.summary, "earlier");
        const auto run = tree.Run(c.args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Press Ctrl+C"), std::string::npos) << "an unattended run does not wait";
        // The summary's header and the failure; no table of zeros for a run that reached no kind.
        EXPECT_EQ(run.err.rfind(c.version == "3.2.13" ? "export: source " : "import: target ", 0), 0u)
            << run.err;
        EXPECT_EQ(run.err.find("not run"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("the run ended at " + c.failed_step + ": "), std::string::npos) << run.err;
        if (c.kept.empty()) {
            EXPECT_FALSE(std::filesystem::exists(tree.bin() / "data"));
        } else {
            const std::string kept = ReadText(tree.bin() / c.summary);
            EXPECT_NE(kept.find(c.kept), std::string::npos) << kept;
        }
    }
}

}  // namespace
}  // namespace kmt::test
