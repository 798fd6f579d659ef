/*
 * Exercises the import journal end to end: entries are encoded as JSON lines, appended by a
 * FileJournal, read back through ReadJournal or LoadJournal, and looked up through a JournalIndex.
 * The file tests work in a scratch directory and compare the exact bytes on disk, so a change to
 * the line format, the field order or the error wording shows up here. The rest build lines or
 * indexes in memory and check which older lines are accepted, which entries belong to a server,
 * and which entry wins when several share a kind and key.
 */
#include "usecase/resume/journal.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"

namespace kmt::usecase {
namespace {

// Adds nothing to the scratch fixture; it gives the tests that need a directory a suite name of
// their own. Suites written with plain TEST touch no files.
class JournalTest : public test::Scratch {};

// The sample most tests start from, copying it and changing one field at a time. Its name holds
// quotation marks so that JSON escaping is exercised, and its new id of 20 lets lookups tell this
// creation from later variants. No phase is given, which stands for an accepted creation.
const JournalEntry k_group{"2024-05-06T09:08:09+02:00",
                           {"https", "127.0.0.1", "443", "site-1"},
                           Kind::Groups,
                           "2",
                           "Plant \"A\"",
                           20};

TEST_F(JournalTest, AppendsOneLinePerEntryAndReadsThemBack) {
    FileJournal journal(dir().string());
    // A new id of 0 means there is none: the expected lines for these two entries carry no
    // "new_id". The angle brackets and ampersand in the second entry would reveal any markup
    // escaping.
    JournalEntry device{"2024-05-06T09:08:10+02:00", k_group.target, Kind::Devices, "7", "10.0.0.7", 0};
    JournalEntry key{"2024-05-06T09:08:11+02:00", k_group.target, Kind::APIKeys, "k<1>", "backup & co", 0};
    // The same object in three phases, so the lines for key 7 differ in nothing but "phase". That
    // proves a line is appended per record, without merging by key.
    JournalEntry intent = device;
    intent.phase = JournalPhase::Intent;
    JournalEntry refused = device;
    refused.phase = JournalPhase::Refused;
    for (const auto& entry : {k_group, intent, refused, device, key}) ASSERT_TRUE(journal.Record(entry));
    const auto text = test::ReadText(dir() / "import-journal.jsonl");
    // The format first, kinds by their stable id, markup kept as it is for people reading it; an
    // accepted creation names no phase.
    EXPECT_EQ(
        text,
        R"({"format":2,"time":"2024-05-06T09:08:09+02:00","scheme":"https","host":"127.0.0.1",)"
        R"("port":"443","site":"site-1","kind":"groups","key":"2","name":"Plant \"A\"","new_id":20})"
        "\n"
        R"({"format":2,"time":"2024-05-06T09:08:10+02:00","scheme":"https","host":"127.0.0.1",)"
        R"("port":"443","site":"site-1","kind":"devices","key":"7","name":"10.0.0.7","phase":"intent"})"
        "\n"
        R"({"format":2,"time":"2024-05-06T09:08:10+02:00","scheme":"https","host":"127.0.0.1",)"
        R"("port":"443","site":"site-1","kind":"devices","key":"7","name":"10.0.0.7","phase":"refused"})"
        "\n"
        R"({"format":2,"time":"2024-05-06T09:08:10+02:00","scheme":"https","host":"127.0.0.1",)"
        R"("port":"443","site":"site-1","kind":"devices","key":"7","name":"10.0.0.7"})"
        "\n"
        R"({"format":2,"time":"2024-05-06T09:08:11+02:00","scheme":"https","host":"127.0.0.1",)"
        R"("port":"443","site":"site-1","kind":"api_keys","key":"k<1>","name":"backup & co"})"
        "\n");
    // The journal must be readable and writable by its owner alone, whatever the default
    // permissions of the process would give.
    EXPECT_EQ(platform::GetMode(dir() / "import-journal.jsonl").value(), 0600u);
    auto loaded = LoadJournal(dir().string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 5u);
    // Comparing the encoded text checks every written field at once, without an equality operator
    // on the entry.
    EXPECT_EQ(EncodeJournalLine((*loaded)[0]), EncodeJournalLine(k_group));
    EXPECT_EQ((*loaded)[1].phase, JournalPhase::Intent);
    EXPECT_EQ((*loaded)[2].phase, JournalPhase::Refused);
    EXPECT_EQ(EncodeJournalLine((*loaded)[3]), EncodeJournalLine(device));
    EXPECT_EQ(EncodeJournalLine((*loaded)[4]), EncodeJournalLine(key));
}

// An absent file is a success with no entries, not an error, so a caller needs no existence check
// before the first import.
TEST_F(JournalTest, AMissingJournalIsEmpty) {
    auto loaded = LoadJournal(dir().string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->empty());
}

TEST_F(JournalTest, AJournalThatIsALinkIsNeitherReadNorAppendedTo) {
    namespace fs = std::filesystem;
    // The journal goes in a subdirectory so that the link targets lie outside it, and any write
    // through the link can be seen there.
    fs::create_directories(dir() / "data");
    test::WriteText(dir() / "elsewhere.jsonl", EncodeJournalLine(k_group) + "\n");
    // The dangling case matters separately: an open that creates missing files would follow the
    // link and make planted.jsonl at its far end.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a journal elsewhere");
        const fs::path link = dir() / "data" / "import-journal.jsonl";
        // Removes the link itself, not what it points to. On the first pass there is nothing to
        // remove, which is no error; on the second, creating the new link would fail if the old
        // one were still there.
        fs::remove(link);
        fs::create_symlink(dangling ? dir() / "planted.jsonl" : dir() / "elsewhere.jsonl", link);
        // Reading and recording must give this same message, which names the link and not its
        // target.
        const std::string refused = "open " + link.string() + ": it is a symbolic link";
        const auto loaded = LoadJournal((dir() / "data").string());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, refused);
        FileJournal journal((dir() / "data").string());
        // Constructing the journal reports nothing; the refusal arrives with the first record.
        const auto recorded = journal.Record(k_group);
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().message, refused);
        EXPECT_EQ(test::ReadText(dir() / "elsewhere.jsonl"), EncodeJournalLine(k_group) + "\n");
        EXPECT_FALSE(fs::exists(dir() / "planted.jsonl"));
    }
}

TEST(JournalFormatTest, ReadsTheLinesOfTheReleaseBeforeWhichNamedKindsByLabel) {
    // As the release before wrote them: no format, every kind by its label of the time.
    const std::string head = R"({"time":"2024-05-06T09:08:09+02:00","scheme":"https","host":"127.0.0.1",)"
                             R"("port":"443","site":"site-1",)";
    // Pairs the label found in an old line with the kind it must decode to.
    struct Case {
        std::string kind;
        Kind want;
    };
    const Case cases[] = {
        {"groups", Kind::Groups},
        {"link thresholds", Kind::LinkThresholds},
        {"config-center files", Kind::ConfigCenterFiles},
        {"custom events", Kind::CustomEvents},
        {"API keys", Kind::APIKeys},
        {"settings", Kind::Settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The shared head opens the object and ends in a comma, so the kind can follow directly.
        // For format 1 its opening brace is dropped with substr(1), because the text then starts
        // with {"format":1, instead.
        auto entry =
            DecodeJournalLine(head + R"("kind":")" + c.kind + R"(","key":"7","name":"n","new_id":70})");
        // Format 1, the release before this one's, reads the same.
        auto first = DecodeJournalLine(R"({"format":1,)" + head.substr(1) + R"("kind":")" + c.kind +
                                       R"(","key":"7","name":"n","new_id":70})");
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->phase, JournalPhase::Created);
        ASSERT_TRUE(entry) << entry.error().message;
        EXPECT_EQ(entry->kind, c.want);
        EXPECT_EQ(entry->key, "7");
        EXPECT_EQ(entry->newID, 70);
        EXPECT_EQ(entry->target, k_group.target);
        // Written again, the line is of the current format.
        EXPECT_EQ(entry->phase, JournalPhase::Created) << "a line of before is an accepted creation";
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(EncodeJournalLine(*entry).rfind(R"({"format":2,)", 0), 0u);
        // The label that was read is replaced by the stable id on writing: "API keys" comes in and
        // "api_keys" goes out.
        EXPECT_NE(EncodeJournalLine(*entry).find(std::string(R"("kind":")") + std::string(InfoOf(c.want).id) +
                                                 "\""),
                  std::string::npos);
    }
}

// One unreadable line that ends in a line break fails the whole load, even with good lines around
// it. This differs from an unfinished last line, which is tolerated.
TEST_F(JournalTest, ACompleteLineThatCannotBeReadIsNamedByItsNumber) {
    const std::string good = EncodeJournalLine(k_group);
    // The text is the whole content of the file; the error is the start of what must follow the
    // path in the message.
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {good + "\n{\"time\":\"t\",\"scheme\":\"https\"\n", "line 2: "},
        {good + "\n\n" + good + "\nnot json\n", "line 4: "},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"gadgets","key":"1"})"
         "\n",
         "line 1: unknown kind \"gadgets\""},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"groups"})"
         "\n",
         "line 1: \"key\" is missing or empty"},
        {R"({"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1","new_id":"x"})"
         "\n",
         "line 1: "},
        {good + "\n" +
             R"({"format":3,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1"})" +
             "\n" + good + "\n",
         "line 2: format 3 is newer than this release reads (2)"},
        {R"({"format":2,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1","phase":"maybe"})"
         "\n",
         "line 1: unknown \"phase\" \"maybe\""},
        {R"({"format":2,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1","op":"frob"})"
         "\n",
         "line 1: unknown operation \"frob\""},
        {R"({"format":2,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1",)"
         R"("op":"move_device"})"
         "\n",
         "line 1: operation \"move_device\" is no write of groups"},
        {R"({"format":2,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1",)"
         R"("op":"move_group","digest":"md5:00"})"
         "\n",
         "line 1: \"digest\" \"md5:00\" is not of the form sha256:<hex>"},
        {R"({"format":-1,"time":"t","scheme":"https","host":"h","port":"1","kind":"groups","key":"1"})"
         "\n",
         "line 1: \"format\" -1 is not a format of the journal"},
        // A broken line before the last one was complete once: the run stops all the same.
        {"{\"time\":\n" + good, "line 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::WriteText(dir() / "import-journal.jsonl", c.text);
        auto loaded = LoadJournal(dir().string());
        ASSERT_FALSE(loaded);
        // Only the beginning is compared, so details after the expected text may vary without
        // breaking the test.
        const std::string prefix = (dir() / "import-journal.jsonl").string() + " " + c.error;
        EXPECT_EQ(loaded.error().message.rfind(prefix, 0), 0u) << loaded.error().message;
    }
}

TEST_F(JournalTest, AnUnfinishedLastLineIsToldAndNotCountedAndTheNextRecordCutsItOff) {
    const std::string good = EncodeJournalLine(k_group) + "\n";
    const std::string path = (dir() / "import-journal.jsonl").string();
    struct Case {
        std::string tail;  // what an append cut off left after the complete lines
        // Complete entries expected before the next record. It is 1 in each case, since the tail
        // is not counted even where it would parse as a full entry.
        std::size_t entries;
    };
    const Case cases[] = {
        {R"({"format":1,"time":"2024-05-06T09:0)", 1},
        {std::string(5, '\0'), 1},  // a file system that kept the length but not the bytes
        // Every byte but the line break: the object may be on the new server, yet the line is
        // not known to be whole.
        {EncodeJournalLine(k_group), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // The log is emptied for each case so that a warning from the previous one cannot satisfy
        // or spoil the checks below.
        clearLog();
        test::WriteText(path, good + c.tail);
        auto read = ReadJournal(dir().string());
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->entries.size(), c.entries);
        EXPECT_EQ(read->unfinished.rfind(
                      path + " line 2: an unfinished write (no line break at its end), not counted: ", 0),
                  0u)
            << read->unfinished;
        EXPECT_TRUE(logged().empty()) << "reading alone tells nothing";

        auto loaded = LoadJournal(dir().string());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->size(), c.entries);
        EXPECT_TRUE(logHas("WARN")) << logged();
        EXPECT_TRUE(logHas("line 2: an unfinished write")) << logged();

        // The next run's first record starts a line of its own; what it cut off is in the log.
        clearLog();
        FileJournal journal(dir().string());
        JournalEntry device{"t", k_group.target, Kind::Devices, "7", "10.0.0.7", 0};
        // Two records are made because only the first has a tail to cut off; the second must
        // append without removing what the first wrote.
        ASSERT_TRUE(journal.Record(device));
        ASSERT_TRUE(journal.Record(device));
        EXPECT_EQ(test::ReadText(path),
                  good + EncodeJournalLine(device) + "\n" + EncodeJournalLine(device) + "\n");
        EXPECT_TRUE(logHas("is cut off before the next record")) << logged();
        // The removed bytes are logged in quoted form, so even the tail of five zero bytes can be
        // recovered from the log.
        EXPECT_TRUE(logHas(QuoteJsonString(c.tail, MarkupEscapes::Kept))) << logged();
        auto again = ReadJournal(dir().string());
        ASSERT_TRUE(again) << again.error().message;
        // One good line and two device records; the tail has gone for good.
        EXPECT_EQ(again->entries.size(), 3u);
        EXPECT_TRUE(again->unfinished.empty());
    }

    // Blanks after the last line break are no unfinished write; the next line goes after them.
    clearLog();
    // Trailing blanks are kept, not cut. The record first ends their line with a line break and
    // then writes its own, so two blanks become a line by themselves and no warning is logged.
    test::WriteText(path, good + "  ");
    auto read = ReadJournal(dir().string());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->unfinished.empty());
    FileJournal journal(dir().string());
    ASSERT_TRUE(journal.Record(k_group));
    EXPECT_EQ(test::ReadText(path), good + "  \n" + good);
    EXPECT_FALSE(logHas("WARN")) << logged();
}

TEST_F(JournalTest, WritesAfterTheCreationCarryTheirOperationAndDigestAndAreIndexedApart) {
    // Same kind and key as the creation, so only the operation sets these entries apart. With the
    // new id cleared, Find returning one of them by mistake would show 0 instead of 20.
    JournalEntry moved = k_group;
    moved.op = Write::MoveGroup;
    moved.digest = "sha256:ab12";
    moved.newID = 0;
    JournalEntry movedAgain = moved;
    movedAgain.digest = "sha256:cd34";
    EXPECT_EQ(EncodeJournalLine(moved),
              R"({"format":2,"time":"2024-05-06T09:08:09+02:00","scheme":"https","host":"127.0.0.1",)"
              R"("port":"443","site":"site-1","kind":"groups","key":"2","name":"Plant \"A\"",)"
              R"("op":"move_group","digest":"sha256:ab12"})");
    auto back = DecodeJournalLine(EncodeJournalLine(moved));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->op, Write::MoveGroup);
    EXPECT_EQ(back->digest, "sha256:ab12");

    // A write is no creation: the creation stays what Find answers, the later write counts.
    const JournalIndex index({k_group, moved, movedAgain}, k_group.target);
    ASSERT_NE(index.Find(Kind::Groups, "2"), nullptr);
    EXPECT_EQ(index.Find(Kind::Groups, "2")->newID, 20);
    ASSERT_NE(index.FindWrite(Kind::Groups, "2", Write::MoveGroup), nullptr);
    // Of two writes with the same operation the later one wins: cd34 replaces ab12.
    EXPECT_EQ(index.FindWrite(Kind::Groups, "2", Write::MoveGroup)->digest, "sha256:cd34");
    EXPECT_EQ(index.FindWrite(Kind::Groups, "2", Write::GroupIcon), nullptr);
    EXPECT_TRUE(index.Knows());
    // The single entry given here belongs to another server, so the index knows nothing of the
    // target asked for.
    EXPECT_FALSE(JournalIndex({moved}, {"http", "h", "1", ""}).Knows());
}

TEST_F(JournalTest, KeptBesideTheProgramWithACopyInTheDataDirectoryThatMayBeRemoved) {
    namespace fs = std::filesystem;
    // The data directory lies inside the program's directory, so removing it later leaves the main
    // journal in place.
    const fs::path bin = dir() / "bin", data = dir() / "bin" / "data";
    fs::create_directories(data);
    // The data directory comes first and the program's directory second. Both are plain strings,
    // so swapping them would still compile.
    const JournalPlace place{data.string(), bin.string()};
    // A journal an earlier release kept in the data directory alone is taken over.
    JournalEntry device{"t", k_group.target, Kind::Devices, "7", "10.0.0.7", 0};
    test::WriteText(data / "import-journal.jsonl", EncodeJournalLine(device) + "\n");
    auto before = LoadJournal(place);
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_EQ(before->size(), 1u);
    {
        // The inner scope destroys the journal before the files are compared.
        FileJournal journal(place);
        ASSERT_TRUE(journal.Record(k_group));
    }
    const std::string both = EncodeJournalLine(device) + "\n" + EncodeJournalLine(k_group) + "\n";
    // The first record carries the older line over into the program's directory before adding its
    // own, so the order of entries is kept in both files.
    EXPECT_EQ(test::ReadText(bin / "import-journal.jsonl"), both);
    EXPECT_EQ(test::ReadText(data / "import-journal.jsonl"), both) << "the copy";

    // The data directory removed and copied afresh: nothing is lost, and the copy is whole again.
    fs::remove_all(data);
    fs::create_directories(data);
    // The data directory is empty now, so both entries must come from the journal beside the
    // program.
    auto after = LoadJournal(place);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->size(), 2u);
    EXPECT_TRUE(JournalExists(place));
    JournalEntry link{"t", k_group.target, Kind::Links, "9", "a-b", 0};
    {
        FileJournal journal(place);
        ASSERT_TRUE(journal.Record(link));
    }
    // A copy holding only the new line would mean it was merely appended to; the full content
    // shows that the earlier lines were restored as well.
    EXPECT_EQ(test::ReadText(data / "import-journal.jsonl"), both + EncodeJournalLine(link) + "\n");
    EXPECT_EQ(test::ReadText(bin / "import-journal.jsonl"), both + EncodeJournalLine(link) + "\n");
    EXPECT_FALSE(JournalExists({(dir() / "none").string(), (dir() / "nowhere").string()}));
}

TEST(JournalIndexTest, KeepsTheLaterEntryOfTheTargetOnly) {
    // Same kind and key but another site: if entries were not filtered by target, its id of 77
    // would replace or join the wanted one.
    JournalEntry other = k_group;
    other.target.site = "site-9";
    other.newID = 77;
    JournalEntry later = k_group;
    later.newID = 21;
    // The foreign entry stands between the two matching ones. Id 20 is replaced by 21 and 77 is
    // left out, so three entries come down to a size of 1.
    const JournalIndex index({k_group, other, later}, k_group.target);
    ASSERT_NE(index.Find(Kind::Groups, "2"), nullptr);
    EXPECT_EQ(index.Find(Kind::Groups, "2")->newID, 21);
    EXPECT_EQ(index.Find(Kind::Devices, "2"), nullptr);
    EXPECT_EQ(index.size(), 1u);
}

// The server is known by the site it names, whatever its host was called; a line that names no
// site goes by its host.
TEST(JournalIndexTest, TheServerIsItsSiteHoweverItsHostWasSpelled) {
    const JournalTarget here{"https", "localhost", "443", "site-1"};
    struct Case {
        JournalTarget line;
        bool same;
    };
    // With a site named on both sides the host may differ, but scheme, port and site must each
    // match. The last case has the same host yet names no site, and is not taken for the server
    // that does.
    const Case cases[] = {
        {{"https", "127.0.0.1", "443", "site-1"}, true},   {{"https", "localhost", "443", "site-1"}, true},
        {{"https", "localhost", "443", "site-2"}, false},  {{"http", "localhost", "443", "site-1"}, false},
        {{"https", "localhost", "8443", "site-1"}, false}, {{"https", "localhost", "443", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.host + " " + c.line.site);
        EXPECT_EQ(here.Same(c.line), c.same);
        JournalEntry line = k_group;
        line.target = c.line;
        // The index must follow the same rule as Same, so each case is checked through both.
        EXPECT_EQ(JournalIndex({line}, here).Find(Kind::Groups, "2") != nullptr, c.same);
    }
    const JournalTarget siteless{"https", "localhost", "443", ""};
    EXPECT_TRUE(siteless.Same(siteless));
    EXPECT_FALSE(siteless.Same({"https", "127.0.0.1", "443", ""}));
}

// A creation's last line tells where it stands: an intent alone is in doubt, a refusal closes it,
// an answer after the intent is the creation.
TEST(JournalIndexTest, AnIntentNoAnswerFollowedIsInDoubt) {
    // Builds an entry that differs from the sample only in key and phase. The new id stays 20 even
    // for an intent, so a lookup that judged by the id instead of the phase would fail here.
    const auto at = [](JournalPhase phase, std::string key) {
        JournalEntry e = k_group;
        e.key = std::move(key);
        e.phase = phase;
        return e;
    };
    // Order matters, as the last line of a key settles it: key 2 goes from intent to created and
    // is found, key 3 from intent to refused and is neither found nor in doubt.
    const JournalIndex index(
        {at(JournalPhase::Intent, "1"), at(JournalPhase::Intent, "2"), at(JournalPhase::Created, "2"),
         at(JournalPhase::Intent, "3"), at(JournalPhase::Refused, "3"), at(JournalPhase::Created, "4")},
        k_group.target);
    struct Case {
        const char* key;
        bool there, doubt;
    };
    // Key 5 has no line at all and gives the same answers as the refused key 3; key 4 shows that a
    // creation counts without an intent before it.
    for (const auto& c : {Case{"1", false, true}, Case{"2", true, false}, Case{"3", false, false},
                          Case{"4", true, false}, Case{"5", false, false}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(index.Find(Kind::Groups, c.key) != nullptr, c.there);
        EXPECT_EQ(index.InDoubt(Kind::Groups, c.key) != nullptr, c.doubt);
    }
}

}  // namespace
}  // namespace kmt::usecase
