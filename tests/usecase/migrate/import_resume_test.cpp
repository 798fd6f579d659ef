// The import's journal and its resumed run: what an earlier run created or the server holds is
// passed over, what is created is recorded, and a journal that cannot be read stops everything.
#include <gtest/gtest.h>

#include "support/import_fixture.hpp"
#include "usecase/record/rejects.hpp"
#include "usecase/record/summary.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {
namespace {

const JournalTarget k_target{"https", "127.0.0.1", "443", "site-1"};

class MemoryJournal final : public Journal {
public:
    std::vector<JournalEntry> entries;
    std::vector<JournalEntry> recorded;
    Result<void> Record(const JournalEntry& entry) override {
        recorded.push_back(entry);
        return Ok();
    }
    Result<std::vector<JournalEntry>> Load() override { return entries; }
};

JournalEntry line(Kind kind, std::string key, std::int64_t id = 0) {
    return {"t", {k_target.scheme, k_target.host, k_target.port, ""}, kind, std::move(key), "", id};
}

class ResumeTest : public test::ImportTest {
protected:
    // An import whose journal is `journal` unless another is given.
    std::unique_ptr<Import> build(bool resume, Journal* other_journal = nullptr) {
        ImportSettings settings;
        settings.dataPath = dataPath();
        settings.usersDir = dir() / "users";
        settings.sleeper = &sleeper;
        settings.installation = {std::filesystem::path("/opt/bin"), std::string("1.6.1"), modules::DB{}};
        settings.tally = &rejects;
        settings.journal = other_journal != nullptr ? other_journal : &journal;
        settings.target = {k_target.scheme, k_target.host, k_target.port, ""};
        settings.resume = resume;
        settings.journalClock = [] { return std::string("t"); };
        auto made = NewImport(sorn, settings);
        EXPECT_TRUE(made) << made.error().message;
        return made ? std::move(made.value()) : nullptr;
    }
    // The creations accepted; their intents have lines of their own.
    std::vector<std::string> recordedKeys(Kind kind) const {
        std::vector<std::string> keys;
        for (const auto& e : journal.recorded)
            if (e.kind == kind && e.phase == JournalPhase::Created) keys.push_back(e.key);
        return keys;
    }

    MemoryJournal journal;
    Summary summary{Summary::Run::Import};
    RejectFile rejects{summary, dataPath(), [] { return std::string("t"); }};
};

TEST_F(ResumeTest, PassesOverWhatIsThereCreatesTheRestAndRecordsIt) {
    for (const char* site : {"site-1", "other-site"}) {
        // The same lines for another site of the same address are not this server's.
        journal.entries.push_back(line(Kind::Groups, "2", 20));
        journal.entries.back().target.site = site;
    }
    journal.entries.push_back(line(Kind::Devices, "1"));
    journal.entries.back().target.site = "site-1";
    journal.entries.push_back(line(Kind::Users, "ops"));
    journal.entries.back().target.site = "site-1";
    write("groups.json",
          R"([{"id":1,"name":"Root"},{"id":2,"name":"A","parent_id":1},{"id":3,"name":"B","parent_id":1}])");
    write("groupbackground.json", "null");
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1","group":2},{"id":2,"ip":"10.0.0.2","group":3},
        {"id":3,"ip":"10.0.0.3","group":2},{"id":4,"ip":"10.0.0.4","group":2}])");
    write("deviceAccessSetting.json", "null");
    write("users.json", R"([{"username":"admin"},{"username":"ops"},{"username":"eve"}])");
    sorn.groups = std::vector<entity::Group>{{1, "Root"}, {20, "A"}, {30, "B"}};
    const auto device = [](std::int64_t id, std::string ip, std::int64_t group) {
        entity::DeviceFromSorn d;
        d.ID = id;
        d.IP = std::move(ip);
        d.Group = group;
        return d;
    };
    sorn.devices = std::vector<entity::DeviceFromSorn>{
        device(101, "10.0.0.1", 20), device(102, "10.0.0.2", 30), device(103, "10.0.0.3", 99)};
    // The user the journal records is on the server's list too: a line the list contradicts would
    // be a conflict.
    sorn.users = std::vector<entity::User>{{"admin", 0}, {"ops", 0}};

    auto import = build(true);
    ASSERT_TRUE(import);
    ASSERT_TRUE(import->ProcessGroupFiles());
    EXPECT_EQ(sorn.knownGroups, (IDMap{{2, 20}, {3, 30}}));
    ASSERT_TRUE(import->ImportDevice());
    ASSERT_TRUE(import->ImportUsers());
    // The reads the decisions are made from come once, when the import is built, before any write.
    // No group is decided to get a background: none is sent.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetGroups", "GetDevices", "GetAllLinks", "GetActions",
                                                    "GetUsers", "PutGroupSettings " + dataPath() + " 3",
                                                    "PostDevice 10.0.0.4 20", "GetUsers", "PutUser eve 0"}));
    EXPECT_EQ(recordedKeys(Kind::Devices), (std::vector<std::string>{"4"}));
    EXPECT_EQ(recordedKeys(Kind::Users), (std::vector<std::string>{"eve"}));
    EXPECT_EQ(journal.recorded.front().target, (JournalTarget{"https", "127.0.0.1", "443", "site-1"}));
    // The user an earlier run created keeps its password file: none is written for it.
    EXPECT_FALSE(std::filesystem::exists(dir() / "users/ops.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "users/eve.txt"));

    const auto& groups = summary.Row(Kind::Groups);
    EXPECT_EQ(groups.exists, 2);
    EXPECT_EQ(groups.reasons.at(ReasonText(Reason::InJournal)), 1);
    EXPECT_EQ(groups.reasons.at(ReasonText(Reason::MatchedOnServer)), 1);
    // The devices there get their login account again (no read shows it): they are updated.
    const auto& devices = summary.Row(Kind::Devices);
    EXPECT_EQ(devices.updated, 2);
    EXPECT_EQ(devices.created, 1);
    EXPECT_EQ(devices.failed, 1);  // 10.0.0.3 is held in another group
    const auto& users = summary.Row(Kind::Users);
    EXPECT_EQ(users.exists, 2);
    EXPECT_EQ(users.created, 1);
    // The root group left behind, the device in conflict and the existing user are rejects; what
    // the journal holds is not.
    const auto rejected = test::ReadText(dir() / "data/import-rejects.jsonl");
    EXPECT_EQ(rejected,
              R"({"format":1,"time":"t","kind":"groups","key":"1","name":"Root","outcome":"ignored",)"
              R"("reason_id":"root_group","reason":"the root group is the new server's own","error":""})"
              "\n"
              R"({"format":1,"time":"t","kind":"devices","key":"3","name":"10.0.0.3","outcome":"failed",)"
              R"("reason_id":"key_taken","reason":"in conflict with an object on the new server",)"
              R"("error":"the address is held by device 103 in group 99, not in group 20"})"
              "\n"
              R"({"format":1,"time":"t","kind":"users","key":"admin","name":"admin","outcome":"exists",)"
              R"("reason_id":"user_exists","reason":"user already on the new server","error":""})"
              "\n");
}

TEST_F(ResumeTest, WithoutResumingEverythingIsSentAndRecorded) {
    journal.entries.push_back(line(Kind::Devices, "1"));
    write("groups.json", "[]");
    write("groupbackground.json", "null");
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1","group":2}])");
    write("deviceAccessSetting.json", "null");
    auto import = build(false);
    ASSERT_TRUE(import);
    ASSERT_TRUE(import->ProcessGroupFiles());
    ASSERT_TRUE(import->ImportDevice());
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"PutGroupSettings " + dataPath() + " 0",
                                                    "PutGroupBackgroundSettings " + dataPath() + " 0",
                                                    "PostDevice 10.0.0.1 0"}));
    EXPECT_EQ(recordedKeys(Kind::Devices), (std::vector<std::string>{"1"}));
}

TEST_F(ResumeTest, AJournalLineThatCannotBeReadStopsTheRunBeforeAnyRequest) {
    write("import-journal.jsonl",
          EncodeJournalLine(line(Kind::Groups, "2", 20)) + "\n{\"kind\":\"groups\"\n");
    FileJournal file(dataPath());
    ImportSettings settings;
    settings.dataPath = dataPath();
    settings.installation = {std::filesystem::path("/opt/bin"), std::string("1.6.1"), modules::DB{}};
    settings.journal = &file;
    auto made = NewImport(sorn, settings);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message.rfind(dataPath() + "/import-journal.jsonl line 2: ", 0), 0u)
        << made.error().message;
    EXPECT_TRUE(sorn.calls.empty());
}

TEST_F(ResumeTest, AnUnfinishedLastLineIsToldNotCountedAndItsObjectSentAgain) {
    // The run before was cut off while it appended the line of event 2.
    JournalEntry one = line(Kind::CustomEvents, "1", 1001);
    one.target.site = "site-1";
    JournalEntry two = line(Kind::CustomEvents, "2", 1002);
    two.target.site = "site-1";
    two.name = "e2";
    const std::string torn = EncodeJournalLine(two).substr(0, 40);
    write("import-journal.jsonl", EncodeJournalLine(one) + "\n" + torn);
    write("customevent.json", R"([{"id":1,"name":"e1"},{"id":2,"name":"e2"}])");
    FileJournal file(dataPath());
    auto import = build(true, &file);
    ASSERT_TRUE(import);
    EXPECT_TRUE(
        logHas("import-journal.jsonl line 2: an unfinished write (no line break at its end), not counted"))
        << logged();
    ASSERT_TRUE(import->ProcessCustomEventFiles());
    // After the reads the decisions are made from, only event 2 is sent.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetGroups", "GetDevices", "GetAllLinks", "GetActions",
                                                    "GetUsers", "PutCustomEventSettings 1"}));
    // Its lines, the intent and the creation, are written anew where the cut-off one was.
    JournalEntry intent = two;
    intent.newID = 0;
    intent.phase = JournalPhase::Intent;
    EXPECT_EQ(
        test::ReadText(dir() / "data/import-journal.jsonl"),
        EncodeJournalLine(one) + "\n" + EncodeJournalLine(intent) + "\n" + EncodeJournalLine(two) + "\n");
}

}  // namespace
}  // namespace kmt::usecase
