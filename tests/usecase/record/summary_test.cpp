/*
 * Checks how a Summary adds up the counts of an import or export and renders them as a table, as
 * JSON and as a file in the data directory. ImportRun plays one whole failed import with scripted
 * clocks, and the tests of the sums, the table and the JSON each build it afresh and look at a
 * different rendering. The export tests drive their own Summary through the same order of calls:
 * Begin, the steps with their counts and problems, then Finish. Rendering comes after Finish
 * wherever the result or the end time matters.
 */
#include "usecase/record/summary.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "support/install_tree.hpp"

namespace kmt::usecase {
namespace {

using nlohmann::json;
using test::TempDir;

// A clock that reads the given values, one per reading, then stays at the last.
Summary::Clock Readings(std::vector<double> readings) {
    // Position and values sit behind shared pointers so that copies of the returned lambda advance
    // one common position. The list needs at least one value, since size() - 1 wraps round on an
    // empty one.
    auto at = std::make_shared<std::size_t>(0);
    auto values = std::make_shared<std::vector<double>>(std::move(readings));
    return [at, values] {
        // With three readings the fourth call has *at == 3, which is held to index 2, so surplus
        // readings repeat the last value and a time measured between them is 0.
        const double now = (*values)[std::min(*at, values->size() - 1)];
        ++*at;
        return now;
    };
}

// The same scheme for the wall clock, giving ready-made text, so that the start and end times can
// be compared literally.
Summary::WallClock Times(std::vector<std::string> times) {
    auto at = std::make_shared<std::size_t>(0);
    auto values = std::make_shared<std::vector<std::string>>(std::move(times));
    return [at, values] { return (*values)[std::min((*at)++, values->size() - 1)]; };
}

// These values come back in the table's first line and in the JSON, where the address is "target"
// for an import and "source" for an export.
RunInfo Info() {
    return {"https://127.0.0.1:8443", "admin", "1.7.2", "", "/srv/bin/data"};
}

// One call of Summary::Count held as data. The variant keeps the type of what was reported, so the
// matching overload can be picked when the list is replayed.
struct Report {
    Kind kind;
    std::variant<Outcome, Reason> what;  // a skip or a failure is counted by its reason
    std::int64_t n;
};

// An import as the use case and the client report it: each record once, skips with their reason.
const Report k_importReports[] = {
    {Kind::Groups, Outcome::Read, 3},         {Kind::Groups, Reason::RootGroup, 1},
    {Kind::Groups, Outcome::Created, 2},      {Kind::Devices, Outcome::Read, 3},
    {Kind::Devices, Outcome::Created, 2},     {Kind::Devices, Reason::Refused, 1},
    {Kind::Links, Outcome::Read, 4},          {Kind::Links, Outcome::Created, 1},
    {Kind::Links, Reason::LinkEndUnknown, 1}, {Kind::Users, Outcome::Read, 3},
    {Kind::Users, Reason::UserExists, 1},     {Kind::Users, Reason::NoRoleForAuthority, 1},
    {Kind::Users, Outcome::Created, 1},
};

// Plans five steps, runs three and fails at the third, so that done, failed and never started rows
// all occur in one summary.
Summary ImportRun() {
    // Each step takes two clock readings, one at its start and one at its end: 12.5 - 10 = 2.5, 21
    // - 20 = 1 and 30.25 - 30 = 0.25 seconds. The two wall clock texts become the start and the
    // end of the run.
    Summary summary(Summary::Run::Import, Readings({10, 12.5, 20, 21, 30, 30.25}),
                    Times({"2024-05-06T09:00:00+02:00", "2024-05-06T09:01:00+02:00"}));
    summary.Begin(Info());
    summary.PlanStep("ProcessGroupFiles", {Kind::Groups});
    summary.PlanStep("ImportDevice", {Kind::Devices});
    // One step may cover two kinds. Both rows take the step's state, while its time is booked to
    // the first kind alone, so that the total does not count it twice.
    summary.PlanStep("ImportLinks", {Kind::Links, Kind::LinkThresholds});
    summary.PlanStep("ImportUsers", {Kind::Users});
    // ImportUsers and ImportJob are planned but never started, which is what leaves their rows at
    // "not run".
    summary.PlanStep("ImportJob", {Kind::Jobs});
    // The list of steps holds a pointer to this error, so it has to outlive the loop below.
    const Error refused{"links refused"};
    const std::pair<const char*, const Error*> steps[] = {
        {"ProcessGroupFiles", nullptr}, {"ImportDevice", nullptr}, {"ImportLinks", &refused}};
    for (const auto& [step, error] : steps) {
        // No kinds are passed here: they are known from PlanStep under the same step name, so the
        // names in both places must agree.
        summary.StepStarted(step, {});
        summary.StepEnded(step, error);
    }
    // The counts arrive after the steps have ended, so they are booked by their kind and not by
    // the step in progress. The generic lambda is instantiated for Outcome and for Reason and so
    // reaches both overloads of Count.
    for (const auto& r : k_importReports)
        std::visit([&](auto what) { summary.Count(r.kind, what, r.n); }, r.what);
    summary.Finish(false, 1);
    return summary;
}

// The order of Kinds is the planned one, and Jobs is listed although nothing was counted for it.
TEST(Summary, AddsUpTheReportsPerKindInRunOrderWithTheirReasonsAndTotals) {
    const Summary summary = ImportRun();
    EXPECT_EQ(summary.Kinds(), (std::vector<Kind>{Kind::Groups, Kind::Devices, Kind::Links,
                                                  Kind::LinkThresholds, Kind::Users, Kind::Jobs}));
    struct Expect {
        Kind kind;
        std::int64_t read, created, exists, ignored, notTranslatable, failed;
        SummaryRow::State state;
    };
    using S = SummaryRow::State;
    // Where a step got through, the columns add up: groups read 3 = 2 created + 1 ignored. Links
    // read 4, but only 1 created and 1 not translatable are booked; the other 2 stay visible as a
    // gap.
    const Expect expected[] = {
        {Kind::Groups, 3, 2, 0, 1, 0, 0, S::Done},
        {Kind::Devices, 3, 2, 0, 0, 0, 1, S::Done},
        // What the failed step did not get to is not booked to anything.
        {Kind::Links, 4, 1, 0, 0, 1, 0, S::Failed},
        {Kind::LinkThresholds, 0, 0, 0, 0, 0, 0, S::Failed},
        // Counted though its step never ran: a report is never lost.
        {Kind::Users, 3, 1, 1, 0, 1, 0, S::NotRun},
        {Kind::Jobs, 0, 0, 0, 0, 0, 0, S::NotRun},
    };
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
    // Reasons are kept by their text, so two reasons with the same words would share one count.
    EXPECT_EQ(summary.Row(Kind::Users).reasons,
              (std::map<std::string, std::int64_t, std::less<>>{
                  {ReasonText(Reason::UserExists), 1}, {ReasonText(Reason::NoRoleForAuthority), 1}}));
    EXPECT_DOUBLE_EQ(summary.Row(Kind::Groups).seconds, 2.5);
    EXPECT_DOUBLE_EQ(summary.Row(Kind::Links).seconds, 0.25);
    EXPECT_DOUBLE_EQ(summary.Row(Kind::LinkThresholds).seconds, 0);
    // Read is 3 + 3 + 4 + 3 = 13 and created 2 + 2 + 1 + 1 = 6. Skipped joins exists, ignored and
    // not translatable: 1 group, 1 link and 2 users make 4. The failed device is kept apart from
    // these.
    const SummaryRow totals = summary.Totals();
    EXPECT_EQ(totals.read, 13);
    EXPECT_EQ(totals.created, 6);
    EXPECT_EQ(totals.Skipped(), 4);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_DOUBLE_EQ(totals.seconds, 3.75);
}

TEST(Summary, TheTableHasTheHeaderTheRowsTheTotalsAndTheStepThatEndedTheRun) {
    const std::string table = ImportRun().Table();
    // Only chosen lines are listed, and the total line stops before its last column, so the rows
    // for devices, links and thresholds may lie between them unchecked.
    const std::string lines[] = {
        // The server's own version is left out when no read of it was made.
        "import: target https://127.0.0.1:8443, user admin, installed version 1.7.2, data directory "
        "/srv/bin/data, started 2024-05-06T09:00:00+02:00\n",
        "kind                    read  created  updated  skipped  failed   seconds  skipped because\n",
        "groups                     3        2        0        1       0      2.50  1 the root group is the "
        "new "
        "server's own\n",
        "users                      3        1        0        2       0   not run  1 no role on the new "
        "server "
        "for its authority, 1 user already on the new server\n",
        "jobs                       0        0        0        0       0   not run  \n",
        "total                     13        6        0        4       1      3.75  ",
        "the run ended at ImportLinks: links refused\n",
    };
    // Each search starts behind the previous match, so a line that is present but too early counts
    // as missing. That is how the order of the rows is checked.
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = table.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << table;
        at = found + line.size();
    }
    // An export's table has one "written" column where an import's has "created" and "updated".
    Summary exported(Summary::Run::Export);
    exported.Count(Kind::Settings, Outcome::Written, 15);
    EXPECT_NE(exported.Table().find("read  written  skipped"), std::string::npos) << exported.Table();
}

TEST(Summary, NamesTheFileOfADecodingErrorAndListsTheFilesKeptFromFailedAnswers) {
    Summary summary(Summary::Run::Export);
    summary.Begin(Info());
    summary.StepStarted("ExportGroup", {Kind::Groups});
    summary.Problem(Kind::Groups, "{a}.png", 500);
    // Status 0 stands for a file that got no answer at all. Its error text is then shown in place
    // of a status, in the table as well as in the JSON.
    summary.Problem(Kind::Groups, "images/backgrounds/b.jpg", 0, "connection refused");
    summary.StepEnded("ExportGroup", nullptr);
    summary.StepStarted("ExportDevices", {Kind::Devices});
    // The error's second member names the file being decoded, and it is put in front of the
    // message: "devices.json: json: unexpected end of JSON input".
    const Error decoding{"json: unexpected end of JSON input", "devices.json"};
    summary.StepEnded("ExportDevices", &decoding);
    summary.Finish(false, 1);

    const std::string table = summary.Table();
    EXPECT_NE(table.find("the run ended at ExportDevices: devices.json: json: unexpected end of JSON input\n"
                         "2 files kept from answers that were not a success or not downloaded:\n"
                         "  groups {a}.png: status 500\n"
                         "  groups images/backgrounds/b.jpg: not downloaded, connection refused\n"),
              std::string::npos)
        << table;
    const auto kept = json::parse(summary.Json());
    EXPECT_EQ(kept["error"], "devices.json: json: unexpected end of JSON input");
    EXPECT_EQ(kept["problems"], json::parse(R"([
        {"kind": "groups", "file": "{a}.png", "status": 500},
        {"kind": "groups", "file": "images/backgrounds/b.jpg", "status": 0, "error": "connection refused"}])"));

    // A run without problems leaves the key out altogether instead of writing an empty list.
    Summary clean(Summary::Run::Export);
    clean.Finish(true, 0);
    EXPECT_FALSE(json::parse(clean.Json()).contains("problems"));
}

TEST(Summary, AFileKeptWrongIsListedOnceWithEveryRecordThatRefersToItAndTheResultSaysProblems) {
    Summary summary(Summary::Run::Export);
    summary.Begin(Info());
    summary.StepStarted("ExportDevices", {Kind::Devices});
    for (const char* device : {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"}) {
        summary.Problem(Kind::Devices, "dev_images/{s}.png", 404);
        summary.Refers(Kind::Devices, "dev_images/{s}.png", device);
    }
    // A file fetched well is no problem, whoever refers to it.
    summary.Refers(Kind::Devices, "dev_images/{fine}.png", "10.0.0.4");
    summary.StepEnded("ExportDevices", nullptr);
    summary.Finish(true, 2);
    EXPECT_NE(summary.Table().find("1 files kept from answers that were not a success or not downloaded:\n"
                                   "  devices dev_images/{s}.png: status 404 (devices: 10.0.0.1, 10.0.0.2, "
                                   "10.0.0.3)\n"),
              std::string::npos)
        << summary.Table();
    const auto kept = json::parse(summary.Json());
    // A run that finished but kept a wrong file is neither "success" nor "fail": Finish(true, 2)
    // gives this third result.
    EXPECT_EQ(kept["result"], "problems");
    EXPECT_EQ(kept["problems"],
              json::parse(R"([{"kind": "devices", "file": "dev_images/{s}.png", "status": 404,
        "records": ["10.0.0.1", "10.0.0.2", "10.0.0.3"]}])"));
}

TEST(Summary, TheJsonCarriesTheRunItsTimesItsResultAndEveryNumber) {
    const json got = json::parse(ImportRun().Json());
    EXPECT_EQ(got["format_version"], 3);
    EXPECT_EQ(got["run"], "import");
    EXPECT_EQ(got["target"], "https://127.0.0.1:8443");
    EXPECT_EQ(got["user"], "admin");
    EXPECT_EQ(got["installed_version"], "1.7.2");
    EXPECT_FALSE(got.contains("server_version")) << "left out when the client does not know it";
    EXPECT_EQ(got["data_dir"], "/srv/bin/data");
    EXPECT_EQ(got["started"], "2024-05-06T09:00:00+02:00");
    EXPECT_EQ(got["ended"], "2024-05-06T09:01:00+02:00");
    EXPECT_EQ(got["result"], "fail");
    EXPECT_EQ(got["exit_status"], 1);
    EXPECT_EQ(got["failed_step"], "ImportLinks");
    EXPECT_EQ(got["error"], "links refused");
    ASSERT_EQ(got["kinds"].size(), 6u);
    // Index 4 follows from the planned order: groups, devices, links, thresholds, users, jobs. The
    // 2 skipped are split into 1 that exists and 1 not translatable.
    const json& users = got["kinds"][4];
    EXPECT_EQ(users, json::parse(R"({"kind": "users", "status": "not run", "read": 3, "created": 1,
        "updated": 0, "skipped": 2, "skipped_exists": 1, "skipped_ignored": 0, "skipped_not_translatable": 1, "failed": 0,
        "skip_reasons": {"no role on the new server for its authority": 1, "user already on the new server": 1},
        "seconds": 0})"));
    EXPECT_EQ(got["totals"]["read"], 13);
    EXPECT_EQ(got["totals"]["created"], 6);

    // An export names the server as its source and counts "written"; the import's keys must be
    // absent, not merely 0.
    Summary exported(Summary::Run::Export);
    exported.Begin(Info());
    exported.Count(Kind::Groups, Outcome::Written, 2);
    exported.Finish(true, 0);
    const json e = json::parse(exported.Json());
    EXPECT_EQ(e["source"], "https://127.0.0.1:8443");
    EXPECT_EQ(e["result"], "success");
    EXPECT_EQ(e["kinds"][0]["written"], 2);
    EXPECT_FALSE(e.contains("failed_step"));
    EXPECT_FALSE(e["kinds"][0].contains("created"));
}

TEST(Summary, WritesItsFileOnlyIntoADirectoryThatIsThere) {
    TempDir dir;
    const auto data = dir.path() / "data";
    // Both kinds of run must report failure through the return value and leave the path alone when
    // the directory is missing.
    for (const auto run : {Summary::Run::Export, Summary::Run::Import}) {
        Summary summary(run);
        summary.Finish(true, 0);
        EXPECT_FALSE(summary.Write(data.string()));
        EXPECT_FALSE(std::filesystem::exists(data)) << "the summary never makes the data directory";
    }
    std::filesystem::create_directory(data);
    for (const auto run : {Summary::Run::Export, Summary::Run::Import}) {
        Summary summary(run);
        summary.Finish(true, 0);
        ASSERT_TRUE(summary.Write(data.string()));
        const auto file = data / summary.FileName();
        // The file holds exactly what Json gives, so Json must return the same text when called
        // again after Finish.
        EXPECT_EQ(test::ReadText(file), summary.Json());
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits. What remains must let the owner read and write and
        // give nobody else access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The two runs use different file names, so an import into the same directory does not
    // overwrite the export's summary.
    EXPECT_TRUE(std::filesystem::exists(data / "export-summary.json"));
    EXPECT_TRUE(std::filesystem::exists(data / "import-summary.json"));
}

}  // namespace
}  // namespace kmt::usecase
