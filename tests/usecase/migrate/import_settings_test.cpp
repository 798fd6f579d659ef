/*
 * Runs the import steps for preferences, config center, custom events, actions, notifications and
 * jobs against a fake server, and compares what was sent, logged and returned. A test writes JSON
 * files into the data directory, calls a step through `import()`, then reads `sorn.calls`, the
 * typed copies the fake keeps, and the pauses held by `sleeper`. Actions and notifications are
 * linked by a file: the first step writes actionmap.json and the second reads it, so their order
 * matters. Calls and log lines pile up within a test, so an assertion on the whole list also
 * covers earlier runs.
 */
#include "platform/platform.hpp"
#include "support/import_fixture.hpp"

namespace kmt::usecase {
namespace {

using test::ImportTest;

using namespace std::chrono_literals;

class PreferenceTest : public ImportTest {
protected:
    // Writes every file the preference step is given here, so a test can spoil one of them and
    // know that the others are good. Calling it again restores a file that was removed or
    // overwritten.
    void writeAll() {
        // The second record is a decoy: a topology style of 9 reaching the server would mean that
        // the wrong record was taken.
        write("preference.json", R"([{"topology_style":2,"language":"en"},{"topology_style":9}])");
        write("access.json", R"([{"username":"a"}])");
        write("background.json", R"([{"background_color":"#fff"}])");
        // One decoy is higher and one lower than 8, so picking the largest, the smallest or the
        // last record would all be caught.
        write("passwordPolicy.json",
              R"([{"min_password_length":8},{"min_password_length":99},{"min_password_length":1}])");
        // This list and securityview.json hold no record, yet all ten steps are still expected:
        // these two being empty skips nothing.
        write("suppress.json", "null");
        write("deviceAlias.json", R"([{"prefix":1}])");
        write("linkThresholds.json", R"([{"id":0}])");
        write("linkColors.json", R"([{"rstp_color":"red"}])");
        write("managementInterfaces.json", R"([{"http":80}])");
        write("syslog.json", R"([{"port":514}])");
        write("syslogStatus.json", R"([{"status":true}])");
        write("email.json", R"([{"server":"mail"}])");
        write("securityview.json", "[]");
        write("securityviewItem.json", R"([{"site_id":"s"}])");
        write("bottomLable.json", R"([{"type":3}])");
    }
    // The order matters, as the tests compare it with `sorn.calls` as a whole. The 3 at the end is
    // the type from bottomLable.json.
    const std::vector<std::string> allSteps = {"PutPasswordPolicy",       "PutDeviceSettingsTemplate",
                                               "PutGlobalDeviceSettings", "PutSystemSettings",
                                               "PutAppearanceSettings",   "PutPreferenceDeviceSettings",
                                               "PutTableSpacingSettings", "PutTopologyStyle",
                                               "PutSecurityViewSettings", "PutBottomLabelSetting 3"};
};

TEST_F(PreferenceTest, AppliesTheTenStepsWithTheFirstRecordOfEachFile) {
    writeAll();
    ASSERT_TRUE(import().ProcessPreferenceFiles());
    EXPECT_EQ(sorn.calls, allSteps);
    EXPECT_EQ(sorn.passwordPolicy.MinPasswordLength, 8);
    EXPECT_EQ(sorn.appearancePreference.TopologyStyle, 2);
    // The empty list must arrive as a list that is present and has no elements, which is why
    // presence and emptiness are checked apart.
    ASSERT_TRUE(sorn.securityViews);
    EXPECT_TRUE(sorn.securityViews->empty());
    ASSERT_TRUE(sorn.securityViewItems);
    EXPECT_EQ(sorn.securityViewItems->size(), 1u);
    EXPECT_TRUE(
        logHasInOrder({"import password policy success", "import device settings template success",
                       "import global device settings success", "import system settings success",
                       "import appearance settings success", "import device settings success",
                       "import table spacing settings success", "import topology style success",
                       "import security view settings success", "import bottom lable settings success"}));
}

// All the files are read and decoded before the first request, so a bad file leaves the server's
// settings untouched instead of half replaced.
TEST_F(PreferenceTest, AnyMissingOrUndecodableFileFailsBeforeAnythingIsSent) {
    const char* files[] = {"preference.json", "suppress.json", "bottomLable.json", "securityviewItem.json"};
    for (const auto* file : files) {
        SCOPED_TRACE(file);
        writeAll();
        std::filesystem::remove(dir() / "data" / file);
        auto missing = import().ProcessPreferenceFiles();
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().message.find(file), std::string::npos) << missing.error().message;
        // Brings back the file removed above, so that the second run can fail only on the one
        // overwritten next.
        writeAll();
        // This is valid JSON of the wrong shape: an object where a list is needed must fail just
        // as a missing file does.
        write(file, R"({"not":"a list"})");
        EXPECT_FALSE(import().ProcessPreferenceFiles());
        // The calls are never cleared, so this covers both runs of this round and those of the
        // rounds before.
        EXPECT_TRUE(sorn.calls.empty());
    }
}

// Empty is not the same as missing: the run goes on and succeeds. An empty syslogStatus.json costs
// the system settings step, while preference.json feeds four steps and costs them all, so five of
// the ten calls remain.
TEST_F(PreferenceTest, AnEmptyListSkipsOnlyItsStepWithAWarningNamingTheFile) {
    writeAll();
    write("syslogStatus.json", "[]");
    write("preference.json", "null");
    ASSERT_TRUE(import().ProcessPreferenceFiles());
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"PutPasswordPolicy", "PutDeviceSettingsTemplate",
                                                    "PutGlobalDeviceSettings", "PutSecurityViewSettings",
                                                    "PutBottomLabelSetting 3"}));
    EXPECT_TRUE(logHas("syslogStatus.json holds no record, import system settings skipped"));
    EXPECT_TRUE(logHas("preference.json holds no record, import topology style skipped"));
    EXPECT_FALSE(logHas("import system settings success"));
}

TEST_F(PreferenceTest, AFailingStepStopsTheRest) {
    writeAll();
    sorn.failures = {{"PutGlobalDeviceSettings", Error{"API fail: x"}}};
    EXPECT_EQ(import().ProcessPreferenceFiles().error().message, "API fail: x");
    // The fake records a call before failing it: two steps went through and the third is the one
    // that failed, with nothing sent after it.
    EXPECT_EQ(sorn.calls.size(), 3u);
    EXPECT_TRUE(logHasInOrder({"import password policy success", "import device settings template success"}));
    EXPECT_FALSE(logHas("import global device settings success"));
}

class EventsTest : public ImportTest {};

// Both lists go out in one request with the number of records at its end. An empty config center
// list is still sent, as 0.
TEST_F(EventsTest, ConfigCenterAndCustomEventsAreHandedOverWhole) {
    write("configcenter.json", "[]");
    write("customevent.json", R"([{"id":1,"devices":["1"]},{"id":2}])");
    ASSERT_TRUE(import().ProcessConfigCenterFiles());
    ASSERT_TRUE(import().ProcessCustomEventFiles());
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"SaveConfigCenterFiles 0", "PutCustomEventSettings 2"}));
    EXPECT_TRUE(logHasInOrder({"import configcenter success", "import customevent success"}));

    // The key leaves out the count that the recorded call carries, so it fails this request
    // whatever the number of events.
    sorn.failures = {{"PutCustomEventSettings", Error{"API fail: ev"}}};
    EXPECT_EQ(import().ProcessCustomEventFiles().error().message, "API fail: ev");
    std::filesystem::remove(dir() / "data" / "configcenter.json");
    EXPECT_FALSE(import().ProcessConfigCenterFiles());
}

TEST_F(EventsTest, ActionMapFileCarriesActionsToNotifications) {
    write("actions.json", R"([{"id":10,"type":1},{"id":9,"type":2},{"id":3,"type":1}])");
    // Stands in for the server giving out new IDs: actions of type 1 get their old ID plus 40, and
    // others add nothing. The map stays absent until the first such action.
    sorn.onPostAction = [](const entity::Action& a, std::optional<test::FakeSorn::IDMap>& map) {
        if (a.Type != 1) return;
        if (!map) map.emplace();
        (*map)[a.ID] = a.ID + 40;
    };
    ASSERT_TRUE(import().ProcessActionsFiles());
    // The pause follows all three actions, including action 9, which gets no entry in the map.
    EXPECT_EQ(sleeper.pauses, (std::vector<std::chrono::milliseconds>(3, 1000ms)));
    const auto file = dir() / "data" / "actionmap.json";
    // The keys are JSON strings and sorted as text, which puts "10" before "3". Action 9 is left
    // out.
    EXPECT_EQ(platform::ReadFile(file).value(), R"({"10":50,"3":43})");
    // Only the owner may read or write the file.
    EXPECT_EQ(platform::GetMode(file).value(), 0600u);
    EXPECT_TRUE(logHas("import actions success"));

    write("notification.json", R"([{"name":"n1","actions":[10]},{"name":"n2","actions":[99]}])");
    sleeper.pauses.clear();
    ASSERT_TRUE(import().ProcessNotificationsFiles());
    ASSERT_EQ(sorn.notifications.size(), 2u);
    // The map read back from the file is handed over whole with the notification. The one naming
    // action 99, which the map lacks, is sent as well.
    EXPECT_EQ(sorn.notifications[0].first, (test::FakeSorn::IDMap{{10, 50}, {3, 43}}));
    EXPECT_EQ(sleeper.pauses, (std::vector<std::chrono::milliseconds>(2, 1000ms)));
    EXPECT_TRUE(logHasInOrder({"import notification, total: 2", "import 2 notification success"}));
}

// An empty action list gives an empty map, which is written as {}. A run that yields no map leaves
// the file alone.
TEST_F(EventsTest, ActionMapFileIsWrittenOnlyWhenTheMapExists) {
    write("actions.json", "[]");
    ASSERT_TRUE(import().ProcessActionsFiles());
    EXPECT_EQ(platform::ReadFile(dir() / "data" / "actionmap.json").value(), "{}");

    // A file from an earlier run must survive, since the only action here adds no entry and there
    // is no map to replace it with.
    write("actionmap.json", R"({"1":2})");
    write("actions.json", R"([{"id":9,"type":2}])");
    ASSERT_TRUE(import().ProcessActionsFiles());
    EXPECT_EQ(platform::ReadFile(dir() / "data" / "actionmap.json").value(), R"({"1":2})");
    EXPECT_TRUE(logHas("import actions success"));

    std::filesystem::remove(dir() / "data" / "actionmap.json");
    write("actions.json", R"([{"id":1,"type":1},{"id":2,"type":1}])");
    // The first action is accepted and the second refused. The file is written after the last
    // action, so a run that breaks off leaves none, even though the fake already holds an entry
    // for action 1.
    sorn.failures = {{"PostAction 2", Error{"API fail: a"}}};
    sorn.actionMap = test::FakeSorn::IDMap{{1, 5}};
    EXPECT_EQ(import().ProcessActionsFiles().error().message, "API fail: a");
    EXPECT_FALSE(std::filesystem::exists(dir() / "data" / "actionmap.json"));
}

TEST_F(EventsTest, NotificationsNeedTheActionMapFile) {
    write("notification.json", R"([{"name":"n"}])");
    auto missing = import().ProcessNotificationsFiles();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("actionmap.json"), std::string::npos);
    EXPECT_TRUE(sorn.calls.empty());
    // A key that is not a number is dropped without failing the step: only 5 to 17 is passed on.
    write("actionmap.json", R"({"5":17,"x":3})");
    ASSERT_TRUE(import().ProcessNotificationsFiles());
    EXPECT_EQ(sorn.notifications.at(0).first, (test::FakeSorn::IDMap{{5, 17}}));
}

// Fields are read as UTC and overflow is carried instead of refused: January 32 becomes February
// 1, month 0 of 2024 is December 2023, and minute 60 of the last hour of 2023 is midnight on
// January 1, 2024.
TEST(JobTimeTest, CarriesOutOfRangeValuesIntoTheNextUnit) {
    struct Case {
        std::int64_t year, month, day, hour, minute, time;
    };
    // With every field zero, month 0 steps back to December of the year before year 0, and day 0
    // to November 30.
    const Case cases[] = {
        {2024, 1, 31, 8, 30, 1706689800}, {2024, 1, 32, 0, 0, 1706745600},    {2024, 2, 30, 0, 0, 1709251200},
        {2024, 0, 1, 0, 0, 1701388800},   {0, 0, 0, 0, 0, -62169984000},      {1970, 1, 1, 0, 0, 0},
        {2024, 13, 1, 0, 0, 1735689600},  {2023, 12, 31, 23, 60, 1704067200}, {2024, 3, 1, 24, 0, 1709337600},
        {1969, 12, 31, 23, 59, -60},      {2024, -11, 1, 0, 0, 1672531200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            ::testing::PrintToString(std::vector<std::int64_t>{c.year, c.month, c.day, c.hour, c.minute}));
        auto time = jobTime(c.year, c.month, c.day, c.hour, c.minute);
        ASSERT_TRUE(time);
        EXPECT_EQ(time.value(), c.time);
    }
    // A year too large to be turned into seconds gives an error rather than a wrapped number.
    EXPECT_FALSE(jobTime(std::numeric_limits<std::int64_t>::max(), 1, 1, 0, 0));
}

// One device that cannot be translated fails the whole import, and job "a", which is fine, must
// not have been sent by then.
TEST_F(EventsTest, JobsAreTranslatedBeforeAnyIsSent) {
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1"},{"id":2,"ip":"10.0.0.5"}])");
    sorn.deviceIDs = {{"10.0.0.1", 101}};
    struct Case {
        std::string jobs;
        std::string error;
    };
    // Device 2 has an address the new server does not know. Job "b" there has action 2, a kind
    // that is never sent, yet its devices are still checked. Device 77 is not in devices.json at
    // all, so the address in the message is empty.
    const Case cases[] = {
        {R"([{"name":"a","devices":[1]},{"name":"b","action":2,"devices":[2]}])",
         "no corresponding device (IP=10.0.0.5) at the new server"},
        {R"([{"name":"a","devices":[1]},{"name":"b","devices":[77]}])",
         "no corresponding device (IP=) at the new server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobs);
        write("job.json", c.jobs);
        auto r = import().ImportJob();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(sorn.jobs.empty());
    }
}

TEST_F(EventsTest, JobsGetTheirTimeAndImportConfigurationJobsAreIgnored) {
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1"},{"id":2,"ip":"10.0.0.2"}])");
    sorn.deviceIDs = {{"10.0.0.1", 101}, {"10.0.0.2", 102}};
    // The "time" of 5 must be replaced by the one computed from the date fields. Devices 2 and 1
    // are listed in descending order to show that their order is kept.
    write("job.json", R"([
        {"name":"backup","action":1,"year":2024,"month":1,"day":31,"hour":8,"minute":30,"time":5,"devices":[2,1]},
        {"name":"cfg","action":2,"devices":[1]},
        {"name":"none","action":3,"year":1970,"month":1,"day":1}])");
    ASSERT_TRUE(import().ImportJob());
    ASSERT_EQ(sorn.jobs.size(), 2u);
    EXPECT_EQ(sorn.jobs[0].Time, 1706689800);
    EXPECT_EQ(*sorn.jobs[0].Devices, (std::vector<std::int64_t>{102, 101}));
    // A job without devices is sent with an empty list, not with an absent one.
    ASSERT_TRUE(sorn.jobs[1].Devices);
    EXPECT_TRUE(sorn.jobs[1].Devices->empty());
    EXPECT_TRUE(sleeper.pauses.empty());
    // The closing count is of the jobs read, so it says 3 although two were sent.
    EXPECT_TRUE(logHasInOrder({"import job, total: 3",
                               "Notice. Ignored a job of \"Import Configuration\" named by \"cfg\" due to "
                               "unsupported migration.",
                               "import 3 job success"}));

    sorn.failures = {{"PostJob none", Error{"API fail: job"}}};
    EXPECT_EQ(import().ImportJob().error().message, "API fail: job");
}

}  // namespace
}  // namespace kmt::usecase
