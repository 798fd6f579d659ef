// The reject file: every count goes on to the inner tally, and a named record whose reason the
// reasons table rejects gets one line with that reason's words.
#include "usecase/record/rejects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/import_fixture.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {
namespace {

// Keeps every report it is passed as "kind outcome-or-reason n".
struct RecordingTally final : Tally {
    std::vector<std::string> reports;
    void Count(Kind kind, Outcome outcome, std::int64_t n) override {
        reports.push_back(std::string(InfoOf(kind).id) + " outcome " +
                          std::to_string(static_cast<int>(outcome)) + " " + std::to_string(n));
    }
    void Count(Kind kind, Reason reason, std::int64_t n) override {
        reports.push_back(std::string(InfoOf(kind).id) + " " + std::string(InfoOf(reason).id) + " " +
                          std::to_string(n));
    }
};

class RejectFileTest : public test::ImportTest {
protected:
    std::string lines() const { return test::ReadText(dir() / "data" / DataDirectory::k_rejects); }
    RecordingTally inner;
    RejectFile rejects{inner, dataPath(), [] { return std::string("t"); }};
};

TEST_F(RejectFileTest, PassesEveryCountOnAndWritesALineForTheReasonsItRejects) {
    rejects.Start();
    rejects.Count(Kind::Devices, Outcome::Read, 4);
    rejects.Count(Kind::Devices, Outcome::Created);
    rejects.CountNamed(Kind::Devices, Reason::InJournal, {"1", "10.0.0.1"});
    rejects.CountNamed(Kind::Devices, Reason::Refused, {"2", "10.0.0.2", "400 bad"});
    rejects.CountNamed(Kind::ConfigCenterFiles, Reason::NotWritten, {"00:11", "a.cfg", "/srv/a.cfg: denied"});
    rejects.CountNamed(Kind::Devices, Reason::StoppedBySigint,
                       {"3", "10.0.0.3", "stopped by SIGINT before POST"});
    rejects.Count(Kind::Settings, Reason::SettingFileEmpty);
    EXPECT_EQ(inner.reports,
              (std::vector<std::string>{"devices outcome 0 4", "devices outcome 2 1", "devices in_journal 1",
                                        "devices refused 1", "config_center_files not_written 1",
                                        "devices stopped_sigint 1", "settings setting_file_empty 1"}));
    // What an earlier run created is no reject; a count without a name has no line.
    EXPECT_EQ(
        lines(),
        R"({"format":1,"time":"t","kind":"devices","key":"2","name":"10.0.0.2","outcome":"failed",)"
        R"("reason_id":"refused","reason":"refused by the new server","error":"400 bad"})"
        "\n"
        R"({"format":1,"time":"t","kind":"config_center_files","key":"00:11","name":"a.cfg",)"
        R"("outcome":"failed","reason_id":"not_written",)"
        R"("reason":"could not be written on this host: /srv/a.cfg: denied","error":"/srv/a.cfg: denied"})"
        "\n"
        R"({"format":1,"time":"t","kind":"devices","key":"3","name":"10.0.0.3","outcome":"interrupted",)"
        R"("reason_id":"stopped_sigint","reason":"stopped by SIGINT before the server answered",)"
        R"("error":"stopped by SIGINT before POST"})"
        "\n");
}

// A notification whose actions all stay behind is left behind by design, under its own key, as
// the plan says; one the server refuses is failed under its key too.
TEST_F(RejectFileTest, NotificationsAreRejectedUnderTheirKeyWithTheirReason) {
    write("actionmap.json", R"({"1":101})");
    write("notification.json", R"([{"name":"Mail","actions":[1]},{"name":"Script only","actions":[2]},)"
                               R"({"name":"Refused","actions":[1]}])");
    sorn.failures["PostNotification Refused"] = Error{"400 no"};
    ImportSettings settings;
    settings.dataPath = dataPath();
    settings.sleeper = &sleeper;
    settings.tally = &rejects;
    Import import(sorn, settings, modules::DB{}, false);
    rejects.Start();
    EXPECT_FALSE(import.ProcessNotificationsFiles().has_value());
    EXPECT_EQ(inner.reports,
              (std::vector<std::string>{"notifications outcome 0 3", "notifications outcome 2 1",
                                        "notifications no_email_action 1", "notifications refused 1"}));
    EXPECT_EQ(
        lines(),
        R"({"format":1,"time":"t","kind":"notifications","key":"1","name":"Script only",)"
        R"("outcome":"ignored","reason_id":"no_email_action","reason":"names no e-mail action","error":""})"
        "\n"
        R"({"format":1,"time":"t","kind":"notifications","key":"2","name":"Refused",)"
        R"("outcome":"failed","reason_id":"refused","reason":"refused by the new server","error":"400 no"})"
        "\n");
}

}  // namespace
}  // namespace kmt::usecase
