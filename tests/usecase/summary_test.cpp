/*
 * Checks the accounts that a run's summary keeps per kind of object. Steps are reported by name
 * through Started and Ended, with outcomes counted along the way; Finish then takes the data
 * directory and settles the records that have no outcome yet. In an import such a remainder
 * becomes not translatable if the step succeeded, failed if it did not, and is left alone if the
 * step never ran. Rows, table and JSON are therefore examined after Finish. A scripted clock makes
 * the durations exact.
 */
#include "usecase/summary.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "fakes/install_tree.hpp"

namespace kmt::usecase {
namespace {

using test::TempDir;
using test::WriteText;

// A clock that advances by the given steps, one per reading.
Summary::Clock Steps(std::vector<double> readings) {
    // Index and values are shared, so a copy of the clock goes on where the other stopped instead
    // of starting again.
    auto at = std::make_shared<std::size_t>(0);
    auto values = std::make_shared<std::vector<double>>(std::move(readings));
    return [at, values] {
        // Past the end the last reading repeats, so later steps take 0 seconds. At least one
        // reading is required, because size() - 1 wraps around for an empty list.
        const double now = (*values)[std::min(*at, values->size() - 1)];
        ++*at;
        return now;
    };
}

// Filled by position, so the field order is the column order of the expected tables below.
struct Expect {
    Kind kind;
    std::int64_t read, created, exists, ignored, notTranslatable, failed;
    SummaryRow::State state;
};

// Checks only the kinds listed; a wrong row of another kind goes unnoticed.
void CheckRows(const Summary& summary, const std::vector<Expect>& expected) {
    for (const auto& e : expected) {
        SCOPED_TRACE(KindName(e.kind));
        const auto& row = summary.Row(e.kind);
        EXPECT_EQ(row.read, e.read);
        EXPECT_EQ(row.created, e.created);
        EXPECT_EQ(row.exists, e.exists);
        EXPECT_EQ(row.ignored, e.ignored);
        EXPECT_EQ(row.notTranslatable, e.notTranslatable);
        EXPECT_EQ(row.failed, e.failed);
        EXPECT_EQ(row.state, e.state);
    }
}

// Where a step ran, read must equal the sum of the other counts. For users that is 3 = 1 created +
// 1 existing + 1 not translatable.
TEST(Summary, ImportAccountsForEveryRecordReadWithTheReasonOrTheFailure) {
    TempDir data;
    const auto p = data.path();
    WriteText(p / "groups.json", R"([{"id":1,"name":"Root"},{"id":2,"name":"A"},{"id":3,"name":"B"}])");
    WriteText(p / "devices.json",
              R"([{"id":1,"ip":"10.0.0.1"},{"id":2,"ip":"10.0.0.2"},{"id":3,"ip":"10.0.0.3"}])");
    WriteText(p / "links.json", R"([{"id":1},{"id":2},{"id":3},{"id":4}])");
    WriteText(p / "link_threshold_1.json", "{}");
    WriteText(p / "link_threshold_2.json", "{}");
    WriteText(p / "users.json",
              R"([{"username":"admin","authority":65537},{"username":"op","authority":131073},)"
              R"({"username":"odd","authority":3}])");
    WriteText(p / "job.json", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])");

    // Started and Ended take one reading each: 10 to 12.5 gives groups 2.5 seconds, 30 to 30.25
    // gives links 0.25. The users step is past the list, reads 30.25 twice and so shows 0.000 in
    // the JSON.
    Summary summary(Summary::Run::Import, Steps({10, 12.5, 20, 21, 30, 30.25}));
    summary.Started("ProcessGroupFiles");
    summary.Skipped(Kind::Groups, SkipReason::Ignored);  // Root
    summary.Created(Kind::Groups);                       // A; B found no match
    summary.Ended("ProcessGroupFiles", true);
    summary.Started("ImportDevice");
    summary.Created(Kind::Devices, 2);
    summary.Failed(Kind::Devices);
    summary.Ended("ImportDevice", true);
    // One step covers links and their thresholds, so its failure marks both rows: 4 links less 1
    // created leaves 3 failed, 2 thresholds less 1 created leaves 1.
    summary.Started("ImportLinks");
    summary.Created(Kind::Links);
    summary.Created(Kind::LinkThresholds);
    summary.Ended("ImportLinks", false);
    // Reported before the users step starts, and still counted in that row.
    summary.ExistingUser("admin");
    summary.Started("ImportUsers");
    summary.Created(Kind::Users);
    summary.Ended("ImportUsers", true);
    summary.Finish(p.string(), false);

    using S = SummaryRow::State;
    CheckRows(summary, {
                           {Kind::Groups, 3, 1, 0, 1, 1, 0, S::Done},
                           {Kind::Devices, 3, 2, 0, 0, 0, 1, S::Done},
                           // The link import failed: what it did not get to counts as failed.
                           {Kind::Links, 4, 1, 0, 0, 0, 3, S::Failed},
                           {Kind::LinkThresholds, 2, 1, 0, 0, 0, 1, S::Failed},
                           {Kind::Users, 3, 1, 1, 0, 1, 0, S::Done},
                           // Never run: read, but neither skipped nor failed.
                           {Kind::Jobs, 2, 0, 0, 0, 0, 0, S::NotRun},
                           {Kind::Settings, 0, 0, 0, 0, 0, 0, S::NotRun},
                       });
    EXPECT_DOUBLE_EQ(summary.Row(Kind::Groups).seconds, 2.5);
    EXPECT_DOUBLE_EQ(summary.Row(Kind::Links).seconds, 0.25);
    // The time of the shared step is booked on links alone, so it does not appear twice.
    EXPECT_DOUBLE_EQ(summary.Row(Kind::LinkThresholds).seconds, 0);

    const std::string table = summary.Table();
    // The skipped column is the sum of the reasons at the end of the line, here 1 + 1. The spaces
    // are part of the expected text, so a change of column width must be made here too.
    EXPECT_NE(table.find("groups                     3        1        2       0      2.50  1 ignored, 1 not "
                         "translatable\n"),
              std::string::npos)
        << table;
    // For a step that never ran, these words take the place of the seconds.
    EXPECT_NE(table.find("jobs                       2        0        0       0   not run"),
              std::string::npos)
        << table;
    const std::string json = summary.Json();
    EXPECT_NE(json.find(R"("run": "import",)"), std::string::npos);
    EXPECT_NE(json.find(R"("result": "fail",)"), std::string::npos);
    EXPECT_NE(json.find(R"({"kind": "users", "status": "done", "read": 3, "created": 1, "skipped": 2, )"
                        R"("skipped_exists": 1, "skipped_ignored": 0, "skipped_not_translatable": 1, )"
                        R"("failed": 0, "seconds": 0.000})"),
              std::string::npos)
        << json;
}

// Config files are counted across the list's elements, 2 + 1 = 3, while preference.json and
// access.json count as one setting each, even with an empty list inside.
TEST(Summary, ExportCountsWhatTheDataDirectoryHoldsAndTheFailedRead) {
    TempDir dir;
    const auto p = dir.path() / "data";
    WriteText(p / "groups.json", R"([{"id":1,"name":"Root"},{"id":2,"name":"A"}])");
    WriteText(p / "preference.json", "[]");
    WriteText(p / "access.json", "[]");
    WriteText(p / "links.json", R"([{"id":7},{"id":8},{"id":9}])");
    WriteText(p / "link_threshold_7.json", "{}");
    WriteText(
        p / "configcenter.json",
        R"([{"config_files":[{"filename":"a.ini"},{"filename":"b.ini"}]},{"config_files":[{"filename":"c"}]}])");

    Summary summary(Summary::Run::Export, Steps({0}));
    for (const char* op : {"ExportPreference", "ExportGroup", "ExportLinks", "ExportConfigCenter"}) {
        summary.Started(op);
        summary.Ended(op, true);
    }
    // The reported count stands over the single threshold file on disk, and the difference, 3 - 1
    // = 2, is shown as ignored.
    summary.Read(Kind::LinkThresholds, 3);  // every link's own record was read, one equals the site's
    // With no file to count, the failed step still has to show up, as one failure with nothing
    // read.
    summary.Started("ExportDevices");
    summary.Ended("ExportDevices", false);
    summary.Finish(p.string(), false);

    using S = SummaryRow::State;
    CheckRows(summary, {
                           {Kind::Settings, 2, 0, 0, 0, 0, 0, S::Done},
                           {Kind::Groups, 2, 0, 0, 0, 0, 0, S::Done},
                           {Kind::Links, 3, 0, 0, 0, 0, 0, S::Done},
                           {Kind::LinkThresholds, 3, 0, 0, 2, 0, 0, S::Done},
                           {Kind::ConfigCenterFiles, 3, 0, 0, 0, 0, 0, S::Done},
                           {Kind::Devices, 0, 0, 0, 0, 0, 1, S::Failed},
                           {Kind::APIKeys, 0, 0, 0, 0, 0, 0, S::NotRun},
                       });
}

// Finish must cope with an absent directory and Write must create it. This applies to the first
// pass; the second finds the directory with the export's file in it.
TEST(Summary, WritesItsFileEvenWhereTheRunNeverMadeTheDataDirectory) {
    TempDir dir;
    const auto data = dir.path() / "data";
    for (const auto run : {Summary::Run::Export, Summary::Run::Import}) {
        Summary summary(run);
        summary.Finish(data.string(), true);
        ASSERT_TRUE(summary.Write(data.string()));
        const auto file = data / summary.FileName();
        // Json must give the same text again after Finish, even with the default clock used here.
        EXPECT_EQ(test::ReadText(file), summary.Json());
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask keeps the permission bits: the owner may read and write, group and others get
        // nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Both runs share the directory, so each needs its own file name or the import would replace
    // the export's summary.
    EXPECT_TRUE(std::filesystem::exists(data / "export-summary.json"));
    EXPECT_TRUE(std::filesystem::exists(data / "import-summary.json"));
}

}  // namespace
}  // namespace kmt::usecase
