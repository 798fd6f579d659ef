#include "usecase/resume/journal.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"

namespace kmt::usecase {
namespace {

class JournalTest : public test::Scratch {};

const JournalEntry k_group{"2024-05-06T09:08:09+02:00",
                           {"https", "127.0.0.1", "443", "site-1"},
                           Kind::Groups,
                           "2",
                           "Plant \"A\"",
                           20};

TEST_F(JournalTest, AppendsOneLinePerEntryAndReadsThemBack) {
    FileJournal journal(dir().string());
    JournalEntry device{"2024-05-06T09:08:10+02:00", k_group.target, Kind::Devices, "7", "10.0.0.7", 0};
    ASSERT_TRUE(journal.Record(k_group));
    ASSERT_TRUE(journal.Record(device));
    const auto text = test::ReadText(dir() / "import-journal.jsonl");
    EXPECT_EQ(
        text,
        "{\"time\":\"2024-05-06T09:08:09+02:00\",\"scheme\":\"https\",\"host\":\"127.0.0.1\",\"port\":"
        "\"443\","
        "\"site\":\"site-1\",\"kind\":\"groups\",\"key\":\"2\",\"name\":\"Plant \\\"A\\\"\",\"new_id\":20}\n"
        "{\"time\":\"2024-05-06T09:08:10+02:00\",\"scheme\":\"https\",\"host\":\"127.0.0.1\",\"port\":"
        "\"443\","
        "\"site\":\"site-1\",\"kind\":\"devices\",\"key\":\"7\",\"name\":\"10.0.0.7\"}\n");
    EXPECT_EQ(platform::GetMode(dir() / "import-journal.jsonl").value(), 0600u);
    auto loaded = LoadJournal(dir().string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(EncodeJournalLine((*loaded)[0]), EncodeJournalLine(k_group));
    EXPECT_EQ(EncodeJournalLine((*loaded)[1]), EncodeJournalLine(device));
}

TEST_F(JournalTest, AMissingJournalIsEmpty) {
    auto loaded = LoadJournal(dir().string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->empty());
}

TEST_F(JournalTest, ALineThatCannotBeReadIsNamedByItsNumber) {
    const std::string good = EncodeJournalLine(k_group);
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {good + "\n{\"time\":\"t\",\"scheme\":\"https\"\n", "line 2: "},
        {good + "\n\n" + good + "\nnot json\n", "line 4: "},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"gadgets","key":"1"})",
         "line 1: unknown kind \"gadgets\""},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"groups"})",
         "line 1: \"key\" is missing or empty"},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1","new_id":"x"})",
         "line 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::WriteText(dir() / "import-journal.jsonl", c.text);
        auto loaded = LoadJournal(dir().string());
        ASSERT_FALSE(loaded);
        const std::string prefix = (dir() / "import-journal.jsonl").string() + " " + c.error;
        EXPECT_EQ(loaded.error().message.rfind(prefix, 0), 0u) << loaded.error().message;
    }
}

TEST(JournalIndexTest, KeepsTheLaterEntryOfTheTargetOnly) {
    JournalEntry other = k_group;
    other.target.host = "10.0.0.9";
    other.newID = 77;
    JournalEntry later = k_group;
    later.newID = 21;
    const JournalIndex index({k_group, other, later}, k_group.target);
    ASSERT_NE(index.Find(Kind::Groups, "2"), nullptr);
    EXPECT_EQ(index.Find(Kind::Groups, "2")->newID, 21);
    EXPECT_EQ(index.Find(Kind::Devices, "2"), nullptr);
    EXPECT_EQ(index.size(), 1u);
}

}  // namespace
}  // namespace kmt::usecase
