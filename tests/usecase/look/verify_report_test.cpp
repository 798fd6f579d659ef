// verify-report.json as it is kept: the format first, the kinds by their stable id, the data
// directory's indented layout with the texts as they stand.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "usecase/look/verify.hpp"

namespace kmt::usecase {
namespace {

using VerifyReportFile = test::Scratch;

// The whole file is compared as one text, so the order of the keys, the indentation of one space
// per level and the final line end are all part of the format. A new or moved key breaks this test
// on purpose of the comparison, not by accident.
TEST_F(VerifyReportFile, FormatFirstKindsByStableIdInTheIndentedLayout) {
    VerifyReport report;
    report.journalFound = true;
    report.sections.push_back({Kind::APIKeys, {{Mark::Arrived, "backup <nightly>", "backup <nightly>", ""}}});
    report.sections.push_back(
        {Kind::LinkThresholds,
         {{Mark::Wrong, "10.0.0.1:1-10.0.0.2:2 +thresholds", "", "missing on the new server"},
          {Mark::Unverified, "link 7", "", "the new server offers no read of it"}}});
    // A kind without objects keeps its place in the report and is written with an empty list.
    report.sections.push_back({Kind::Jobs, {}});
    // Target, directory and time are set by hand, which keeps the text the same on any machine and
    // at any hour.
    report.target = {"https", "127.0.0.1", "8443", "site-1"};
    report.dataDir = "/opt/sorn/bin/data";
    report.time = "2024-05-01T10:00:00+02:00";
    // The result and the two counts are not set here: they follow from the marks. One Wrong gives
    // "missing_or_different" 1, one Unverified gives "unverified" 1, and together with them the
    // result is "incomplete".
    ASSERT_TRUE(WriteVerifyReport(dir().string(), report));
    EXPECT_EQ(test::ReadText(dir() / "verify-report.json"),
              "{\n"
              " \"format\": 1,\n"
              " \"target\": {\n"
              "  \"scheme\": \"https\",\n"
              "  \"host\": \"127.0.0.1\",\n"
              "  \"port\": \"8443\",\n"
              "  \"site\": \"site-1\"\n"
              " },\n"
              " \"data_dir\": \"/opt/sorn/bin/data\",\n"
              " \"time\": \"2024-05-01T10:00:00+02:00\",\n"
              " \"result\": \"incomplete\",\n"
              " \"missing_or_different\": 1,\n"
              " \"unverified\": 1,\n"
              " \"journal\": true,\n"
              " \"kinds\": [\n"
              "  {\n"
              "   \"kind\": \"api_keys\",\n"
              "   \"objects\": [\n"
              "    {\n"
              "     \"mark\": \"==\",\n"
              "     \"legacy\": \"backup <nightly>\",\n"
              "     \"new\": \"backup <nightly>\",\n"
              "     \"difference\": \"\"\n"
              "    }\n"
              "   ]\n"
              "  },\n"
              "  {\n"
              "   \"kind\": \"link_thresholds\",\n"
              "   \"objects\": [\n"
              "    {\n"
              "     \"mark\": \"!!\",\n"
              "     \"legacy\": \"10.0.0.1:1-10.0.0.2:2 +thresholds\",\n"
              "     \"new\": \"\",\n"
              "     \"difference\": \"missing on the new server\"\n"
              "    },\n"
              "    {\n"
              "     \"mark\": \"??\",\n"
              "     \"legacy\": \"link 7\",\n"
              "     \"new\": \"\",\n"
              "     \"difference\": \"the new server offers no read of it\"\n"
              "    }\n"
              "   ]\n"
              "  },\n"
              "  {\n"
              "   \"kind\": \"jobs\",\n"
              "   \"objects\": []\n"
              "  }\n"
              " ]\n"
              "}\n");
    // The mode is compared exactly: read and write for the owner, nothing for group and others.
    EXPECT_EQ(platform::GetMode(dir() / "verify-report.json").value(), 0600u);
    // A directory that does not exist makes the write fail; the function reports that through its
    // result.
    EXPECT_FALSE(WriteVerifyReport((dir() / "missing").string(), report));
}

TEST(VerifyTable, ProblemsOnlyListsWhatIsMissingOrDifferentUnderTheCountsOfItsKind) {
    VerifyReport report;
    report.sections.push_back({Kind::APIKeys, {{Mark::Arrived, "backup", "backup", ""}}});
    // Of these three lines one has arrived, yet the table says "1 of 2": the object left behind by
    // design is not part of the total.
    report.sections.push_back({Kind::Devices,
                               {{Mark::Arrived, "10.0.0.1 core", "10.0.0.1 core", ""},
                                {Mark::Wrong, "10.0.0.2 edge", "", "missing on the new server"},
                                {Mark::ByDesign, "10.0.0.3 old", "", "left behind"}}});
    // An object that could not be checked is not listed as a problem, so the whole jobs section
    // disappears from the short table, but it still counts in the closing line.
    report.sections.push_back({Kind::Jobs, {{Mark::Unverified, "nightly", "", "no journal"}}});
    const std::string all = VerifyTable(report);
    const std::string problems = VerifyTable(report, true);
    for (const char* shown : {"devices: 1 of 2 arrived", "10.0.0.2 edge", "missing on the new server",
                              "1 object(s) missing or different", "1 object(s) could not be checked"}) {
        EXPECT_NE(problems.find(shown), std::string::npos) << shown << "\n" << problems;
        EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;
    }
    // These texts must be present in the full table too. Otherwise a misspelt or never printed
    // text would pass as hidden.
    for (const char* hidden : {"API keys:", "10.0.0.1 core", "10.0.0.3 old", "jobs:", "nightly"}) {
        EXPECT_EQ(problems.find(hidden), std::string::npos) << hidden << "\n" << problems;
        EXPECT_NE(all.find(hidden), std::string::npos) << hidden << "\n" << all;
    }
}

}  // namespace
}  // namespace kmt::usecase
