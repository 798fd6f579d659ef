/*
 * Checks how an import decides, before it writes, what happens to each record of a data directory.
 * Decide compares the data with the journal of earlier runs and with the lists read from the new
 * server, and gives each record a fate, a reason and the writes still to send. Estimate turns
 * these decisions into requests and pauses, and RehearseWrites supplies the digests that tell
 * whether a journalled write has changed. Most tests build the three inputs in memory with the
 * small helpers below; those on the scratch directory read them from files and a fake server. The
 * data carries the legacy identifiers, the target those of the new server, and the expected newID
 * is the translation between them.
 */
#include "usecase/resume/decide.hpp"

#include <gtest/gtest.h>

#include "entity/rules.hpp"
#include "fakes/fake_sorn.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {
namespace {

using namespace std::chrono_literals;

// JournalIndex is built for this target and passes over entries of another one, which the group
// test uses.
const JournalTarget k_target{"https", "127.0.0.1", "443", "site-1"};

// The fixed time comes back in the texts about changed and doubtful writes. A newID of 0 means
// that no identifier was recorded, and the server's own is then used where it lists the object.
JournalEntry entry(Kind kind, std::string key, std::int64_t newID = 0, JournalTarget target = k_target) {
    return {"2024-05-06T09:08:09+02:00", std::move(target), kind, std::move(key), "", newID};
}

// Serves both sides, since the data and the server's list share this type. The parent is 1, the
// root's identifier, in legacy data, and 0 for a top group on the server.
entity::Group group(std::int64_t id, std::string name, std::int64_t parent) {
    entity::Group g;
    g.ID = id;
    g.Name = std::move(name);
    g.ParentID = parent;
    return g;
}

entity::Device device(std::int64_t id, std::string ip, std::int64_t group) {
    entity::Device d;
    d.ID = id;
    d.IP = std::move(ip);
    d.Group = group;
    return d;
}

// A device as the server lists it. This is a type of its own, so device() cannot fill the target's
// list.
entity::DeviceFromSorn held(std::int64_t id, std::string ip, std::int64_t group) {
    entity::DeviceFromSorn d;
    d.ID = id;
    d.IP = std::move(ip);
    d.Group = group;
    return d;
}

// A link is matched by its two ends and ports, not by its identifier, so the arguments after id
// are what Decide compares.
entity::Link link(std::int64_t id, std::int64_t from, std::int64_t fromPort, std::int64_t to,
                  std::int64_t toPort) {
    entity::Link l;
    l.ID = id;
    l.FromDevice = from;
    l.FromPort = fromPort;
    l.ToDevice = to;
    l.ToPort = toPort;
    return l;
}

// The expected decision for one record, in the order of the data. A newID of 0 means that no
// server object is mapped to it.
struct Want {
    const char* key;
    Fate fate;
    std::int64_t newID;
};

void expectFates(const KindFates& got, const std::vector<Want>& want) {
    // The sizes are checked first because the loop indexes both lists. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(got.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string("key ") + want[i].key);
        EXPECT_EQ(got.records[i].key, want[i].key);
        // Names are compared instead of enum values so that a failure can be read, and the
        // record's detail is printed beside it.
        EXPECT_EQ(FateName(got.records[i].fate), std::string(FateName(want[i].fate)))
            << got.records[i].detail;
        EXPECT_EQ(got.records[i].newID, want[i].newID);
    }
}

// Drops the cause and the detail of each planned write, for tests that look only at which writes
// are sent and in what order.
std::vector<Write> writesOf(const RecordFate& fate) {
    std::vector<Write> out;
    for (const auto& write : fate.writes) out.push_back(write.write);
    return out;
}

TEST(DecideTest, GroupsAreRecordedMatchedByNameAndParentMissingOrInConflict) {
    // Legacy: 1 Root; 2 A (top); 3 B under A; 4 C (top); 5 D under C; 6 E (top); 7 F (top); 8 G under F.
    // Out of order on purpose.
    DataContents data;
    // B comes before its parent A here, and its server parent can still be found, so the outcome
    // does not depend on the order of the file.
    data.groups = {group(3, "B", 2), group(1, "Root", 0), group(2, "A", 1), group(4, "C", 1),
                   group(5, "D", 4), group(6, "E", 1),    group(7, "F", 1), group(8, "G", 7)};
    TargetView target;
    target.groups = {
        group(1, "Root", 0), group(20, "A", 0), group(30, "B", 20),
        group(41, "C", 0),   group(40, "D", 0),  // D's name, but at the top instead of under C
        group(60, "E", 0),   group(80, "G", 0),  // G's name at the top, while its parent F is still to be
                                                 // created
    };
    // A is in the journal of this target; E only in the journal of another server (another site).
    const JournalIndex journal(
        {entry(Kind::Groups, "2", 20), entry(Kind::Groups, "6", 99, {"https", "10.0.0.9", "443", "site-9"})},
        k_target);
    // Groups are translated from the parent down. B has legacy parent 2, which is 20 on the
    // server, and the server lists a B under 20: it is there as 30.
    const auto decided = Decide(data, journal, target, DecideMode::Resume);
    const auto& got = decided.Of(Kind::Groups);
    expectFates(got, {
                         {"3", Fate::There, 30},
                         {"1", Fate::LeftBehind, 0},
                         {"2", Fate::There, 20},
                         {"4", Fate::There, 41},
                         {"5", Fate::Conflict, 0},
                         {"6", Fate::There, 60},
                         {"7", Fate::Create, 0},
                         {"8", Fate::Create, 0},
                     });
    // The reason tells which source settled a record. B was found by name and parent, while A was
    // already known from the journal; E was matched by name too, as its journal line belongs to
    // another site.
    EXPECT_EQ(got.records[0].reason, Reason::MatchedOnServer);
    EXPECT_EQ(got.records[1].reason, Reason::RootGroup);
    EXPECT_EQ(got.records[2].reason, Reason::InJournal);
    EXPECT_EQ(got.records[4].reason, Reason::KeyTaken);
    // D belongs under C, which is 41 on the server, but the only D there has parent 0. Creating it
    // would give a second group of that name, so it is held back.
    EXPECT_EQ(got.records[4].detail, "a group of this name is on the new server under parent 0");
    // G's name is on the server too, but its parent F has no server identifier yet, so there is no
    // place to compare. It is created after F, and the detail says why it was not matched.
    EXPECT_EQ(got.records[7].detail, "its parent group is not on the new server");
    EXPECT_EQ(writesOf(got.records[6]), (std::vector<Write>{Write::CreateGroup, Write::MoveGroup}));
    // A conflict must send nothing; a write here would change an object that may belong to
    // somebody else.
    EXPECT_TRUE(got.records[4].writes.empty());
}

TEST(DecideTest, DevicesByAddressInTheirTranslatedGroup) {
    DataContents data;
    data.groups = {group(2, "A", 0)};
    // Device 4 names group 7, which the data does not contain. That does not stop its creation.
    data.devices = {device(1, "10.0.0.1", 2), device(2, "10.0.0.2", 2), device(3, "10.0.0.3", 2),
                    device(4, "10.0.0.4", 7)};
    TargetView target;
    target.groups = {group(20, "A", 0)};
    // Legacy group 2 is group 20 here. The first two devices sit in it, the third in 55, although
    // all three addresses are taken.
    target.devices = {held(101, "10.0.0.1", 20), held(102, "10.0.0.2", 20), held(103, "10.0.0.3", 55)};
    const JournalIndex journal({entry(Kind::Devices, "1")}, k_target);
    const auto decided = Decide(data, journal, target, DecideMode::Resume);
    const auto& got = decided.Of(Kind::Devices);
    // What is there gets its login account again: no read shows it.
    expectFates(got, {
                         {"1", Fate::Update, 101},  // no identifier recorded: the server's
                         {"2", Fate::Update, 102},
                         {"3", Fate::Conflict, 0},
                         {"4", Fate::Create, 0},
                     });
    EXPECT_EQ(got.records[0].reason, Reason::InJournal);
    EXPECT_EQ(got.records[1].reason, Reason::MatchedOnServer);
    // The detail shows both server groups: the one the device is in and the translation of the one
    // it should be in.
    EXPECT_EQ(got.records[2].detail, "the address is held by device 103 in group 55, not in group 20");
    // The order matters: the account and the polling settings belong to a device that has to be
    // created first.
    EXPECT_EQ(writesOf(got.records[3]), (std::vector<Write>{Write::CreateDevice, Write::MoveDevice,
                                                            Write::DeviceAccount, Write::DevicePolling}));
}

TEST(DecideTest, LinksByTheirEndsAndPorts) {
    DataContents data;
    // All three devices are in the data, but only two of them are on the server below. This is
    // what separates a link that waits for its end from one that cannot be translated.
    data.devices = {device(1, "10.0.0.1", 0), device(2, "10.0.0.2", 0), device(3, "10.0.0.3", 0)};
    TargetView target;
    target.devices = {held(101, "10.0.0.1", 0), held(102, "10.0.0.2", 0)};
    entity::LinkGetFromSorn there;
    there.ID = 500;
    there.FromDevice = 101;
    there.FromPort = 1;
    there.ToDevice = 102;
    there.ToPort = 2;
    target.links = {there};
    // Link 1 translates to 101:1 and 102:2 and so matches 500. Link 3 ends at device 3, which is
    // known but not yet on the server, so it will be created. Link 4 ends at device 9, which the
    // data does not have, so no identifier can ever be found for it.
    data.links = {link(1, 1, 1, 2, 2), link(2, 1, 3, 2, 4), link(3, 1, 5, 3, 6), link(4, 1, 7, 9, 0),
                  link(5, 2, 8, 1, 9)};
    const JournalIndex journal({entry(Kind::Links, "2")}, k_target);
    const auto decided = Decide(data, journal, target, DecideMode::Resume);
    const auto& got = decided.Of(Kind::Links);
    expectFates(got, {
                         {"1", Fate::There, 500},
                         // Recorded, but the server lists no link of its ends and ports: the
                         // server's read wins.
                         {"2", Fate::Conflict, 0},
                         {"3", Fate::Create, 0},  // 10.0.0.3 is not on the server yet
                         {"4", Fate::NotTranslatable, 0},
                         {"5", Fate::Create, 0},  // the reverse direction is another link
                     });
    // A link has no name of its own, so one is made from the addresses and ports of its ends.
    EXPECT_EQ(got.records[0].name, "10.0.0.1:1-10.0.0.2:2");
    EXPECT_EQ(got.records[2].detail, "an end device is not on the new server");
    EXPECT_EQ(got.records[3].reason, Reason::LinkEndUnknown);
    EXPECT_EQ(got.records[1].reason, Reason::JournalContradicted);
}

// What is there gets only the writes no read confirms; a read that shows something else is a write
// with what the server holds.
TEST(DecideTest, WhatIsThereIsSentWhatTheReadsCannotConfirmOrShowOtherwise) {
    DataContents data;
    // Hall differs from its server counterpart in one point, the icon. Its position is the same on
    // both sides, so no move may be planned for it.
    auto hall = group(2, "Hall", 0);
    hall.X = 10;
    hall.Y = 20;
    hall.IconURL = "hall.png";
    auto yard = group(3, "Yard", 0);
    data.groups = {hall, yard};
    // A background carries the identifier of its group, here 3 for Yard.
    data.backgrounds.resize(1);
    data.backgrounds[0].ID = 3;
    auto placed = device(1, "10.0.0.1", 2);
    placed.X = 5;
    placed.Y = 6;
    auto moved = device(2, "10.0.0.2", 2);
    moved.X = 7;
    moved.IconURL = "dev_images/{abc}.png";
    data.devices = {placed, moved};
    // The index operator creates the settings entry for this address. That entry is why the second
    // device gets a polling write and the first does not.
    data.accessSettings["10.0.0.2"].IcmpPollingInterval = 30;
    auto labelled = link(9, 1, 1, 2, 2);
    labelled.UseCustomLabel = true;
    labelled.FromPortLabel = "up";
    data.links = {labelled};
    data.users = {{"admin", 0}};
    data.userPreferences = {"admin"};

    TargetView target;
    auto hallThere = group(20, "Hall", 0);
    hallThere.X = 10;
    hallThere.Y = 20;
    target.groups = {hallThere, group(30, "Yard", 0)};
    // Yard is at 0,0 in the data and at 4,0 on the server. The data's position wins, so this plans
    // a move.
    target.groups[1].X = 4;
    auto placedThere = held(101, "10.0.0.1", 20);
    placedThere.X = 5;
    placedThere.Y = 6;
    target.devices = {placedThere, held(102, "10.0.0.2", 20)};
    entity::LinkGetFromSorn there;
    there.ID = 500;
    there.FromDevice = 101;
    there.FromPort = 1;
    there.ToDevice = 102;
    there.ToPort = 2;
    target.links = {there};
    target.users = {"admin"};

    // With an empty journal each match below comes from the server's lists alone.
    const auto decided = Decide(data, {}, target, DecideMode::Resume);
    const auto& groups = decided.Of(Kind::Groups).records;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].fate, Fate::Update);
    EXPECT_EQ(groups[0].writes,
              (std::vector<PlannedWrite>{{Write::GroupIcon, Because::Differs, "no icon on the new server"}}));
    // Two causes side by side: the background is sent again because no read can confirm it, the
    // position because a read shows another one. Only the latter can disappear once the server
    // agrees.
    EXPECT_EQ(groups[1].writes,
              (std::vector<PlannedWrite>{{Write::GroupBackground, Because::Unread,
                                          "the new server offers no read of a group's background"},
                                         {Write::MoveGroup, Because::Differs, "at 4,0 on the new server"}}));
    const auto& devices = decided.Of(Kind::Devices).records;
    // The position 5,6 is the same on both sides, so the account, which no read shows, is all that
    // is left to send.
    EXPECT_EQ(writesOf(devices[0]), (std::vector<Write>{Write::DeviceAccount}));
    // The position differs, 7,0 against 0,0, so the move joins the account. The polling interval
    // and the icon follow because the data has both for this device.
    EXPECT_EQ(writesOf(devices[1]), (std::vector<Write>{Write::MoveDevice, Write::DeviceAccount,
                                                        Write::DevicePolling, Write::DeviceIcon}));
    EXPECT_EQ(devices[1].writes[0].detail, "at 0,0 on the new server");
    const auto& links = decided.Of(Kind::Links).records;
    EXPECT_EQ(links[0].fate, Fate::Update);
    // The ends and ports match link 500, but the server shows no custom labels, so the link is
    // updated rather than created a second time.
    EXPECT_EQ(links[0].writes, (std::vector<PlannedWrite>{{Write::LinkLabels, Because::Differs,
                                                           "no custom labels on the new server"}}));
    const auto& users = decided.Of(Kind::Users).records;
    EXPECT_EQ(users[0].fate, Fate::Update);
    EXPECT_EQ(users[0].reason, Reason::UserExists);
    // An existing user is not created again, yet the saved preferences still hold a language to
    // set. That turns its fate from There into Update.
    EXPECT_EQ(writesOf(users[0]), (std::vector<Write>{Write::UserLanguage}));
    EXPECT_FALSE(decided.NoWrites());
}

TEST(DecideTest, NoWritesOnlyWhenNothingAtAllIsSent) {
    // The root is left behind, group A and the user are found, and the user has no saved
    // preferences, so not a single write remains.
    DataContents data;
    data.groups = {group(1, "Root", 0), group(2, "A", 0)};
    data.users = {{"admin", 0}};
    TargetView target;
    target.groups = {group(1, "Root", 0), group(20, "A", 0)};
    target.users = {"admin"};
    EXPECT_TRUE(Decide(data, {}, target, DecideMode::Resume).NoWrites());
    // A setting with a record of its own is written on every run: the new server offers no read of it.
    data.preferences.passwordPolicy.records.resize(1);
    // One policy record is enough to end the state without writes, although groups and users are
    // unchanged.
    const auto decided = Decide(data, {}, target, DecideMode::Resume);
    EXPECT_FALSE(decided.NoWrites());
    const auto& settings = decided.Of(Kind::Settings).records;
    // Each setting gets an entry even when there is nothing to send for it; an empty one is left
    // behind with the name of its file as the detail.
    ASSERT_EQ(settings.size(), 10u);
    EXPECT_EQ(settings[0].name, "password policy");
    EXPECT_EQ(settings[0].fate, Fate::Update);
    EXPECT_EQ(settings[1].fate, Fate::LeftBehind);
    EXPECT_EQ(settings[1].reason, Reason::SettingFileEmpty);
    EXPECT_EQ(settings[1].detail, "access.json");
}

// The wizard's and the one-kind subcommands' order of writes: every record created with every write
// its creation takes, whatever the journal and the lists say; what their own reads show is there.
TEST(DecideTest, ThePartModeCreatesEveryRecordButWhatItsOwnReadsFind) {
    DataContents data;
    data.groups = {group(1, "Root", 0), group(2, "A", 0)};
    data.devices = {device(1, "10.0.0.1", 2)};
    data.actions.resize(2);
    // Only the first action is given the e-mail type. The second keeps the default and is
    // therefore left behind.
    data.actions[0].ID = 1;
    data.actions[0].Type = entity::k_emailActionType;
    data.actions[1].ID = 2;
    data.users = {{"admin", 0}, {"eve", 0}};
    data.userPreferences = {"admin"};
    TargetView target;
    target.users = {"admin"};  // the users' own read
    // Both lines would map a record to a server object in Resume mode. In Part mode they must have
    // no effect.
    const JournalIndex journal({entry(Kind::Groups, "2", 20), entry(Kind::Actions, "1", 5)}, k_target);
    const auto decided = Decide(data, journal, target, DecideMode::Part);
    expectFates(decided.Of(Kind::Groups), {{"1", Fate::LeftBehind, 0}, {"2", Fate::Create, 0}});
    expectFates(decided.Of(Kind::Devices), {{"1", Fate::Create, 0}});
    expectFates(decided.Of(Kind::Actions), {{"1", Fate::Create, 0}, {"2", Fate::LeftBehind, 0}});
    const auto& users = decided.Of(Kind::Users).records;
    EXPECT_EQ(users[0].fate, Fate::There);
    EXPECT_EQ(users[0].reason, Reason::UserExists);
    // The Part sets the language of a user already there too.
    EXPECT_EQ(writesOf(users[0]), (std::vector<Write>{Write::UserLanguage}));
    // The second user has no saved preferences, so its creation is not followed by a language
    // write.
    EXPECT_EQ(writesOf(users[1]), (std::vector<Write>{Write::CreateUser}));
    // And it pauses for every action it walks, the one it leaves behind too.
    const Workload work = Estimate(decided, false);
    // The root makes no pause, so this is 1000 + 100 + 2000 = 3100 ms. In Resume mode an action
    // left behind would add none.
    EXPECT_EQ(work.pauses, 1000ms /*group*/ + 100ms /*device*/ + 2 * 1000ms /*actions*/);
}

TEST(DecideTest, AConfigCenterFileTheDiskHoldsIsThereAndADevicesNewestGoesWithItsOtherFiles) {
    // The time decides which of a device's files is its newest, so each call sets it explicitly.
    const auto file = [](std::string mac, std::string name, std::int64_t time) {
        entity::ConfigCenterFile f;
        f.MacAddr = std::move(mac);
        f.Filename = std::move(name);
        f.CreateTime = time;
        return f;
    };
    DataContents data;
    data.configCenters.resize(2);
    data.configCenters[0].ConfigFiles = std::vector<entity::ConfigCenterFile>{
        file("aa", "old.ini", 1), file("aa", "new.ini", 2), file("bb", "one.ini", 1), file("cc", "../x", 1)};
    // This file is newer than those of the first config center, but it lies in the second one. It
    // is left behind and does not count as the device's newest.
    data.configCenters[1].ConfigFiles = std::vector<entity::ConfigCenterFile>{file("aa", "later.ini", 3)};
    TargetView target;
    // The keys are the device's address and the file name joined by a slash, the same as the
    // record keys below.
    target.configCenterFiles = {{"aa/old.ini", DiskState::Different},
                                {"aa/new.ini", DiskState::Same},
                                {"bb/one.ini", DiskState::Same}};
    const auto decided = Decide(data, {}, target, DecideMode::Resume);
    const auto& files = decided.Of(Kind::ConfigCenterFiles);
    // The disk already holds new.ini unchanged, yet it is written: old.ini of the same device must
    // be, and writing that alone could leave "latest" on the older file. Device bb has nothing to
    // write, so its file stays as it is.
    expectFates(files, {{"aa/old.ini", Fate::Create, 0},
                        {"aa/new.ini", Fate::Create, 0},
                        {"bb/one.ini", Fate::There, 0},
                        {"cc/../x", Fate::LeftBehind, 0},
                        {"aa/later.ini", Fate::LeftBehind, 0}});
    // The name "../x" leads out of the device's directory, so the file is refused by its name
    // before the disk matters.
    EXPECT_EQ(files.records[3].reason, Reason::UnsafeFileName);
    EXPECT_EQ(files.records[4].reason, Reason::NotFirstConfigCenter);
    // Both files are created, but the details keep the causes apart: the first has other content,
    // the second goes along with its neighbour.
    EXPECT_EQ(files.records[0].writes[0].detail, "differs from the file on the new server's disk");
    EXPECT_EQ(files.records[1].writes[0].detail,
              "written with its device's other files, so that \"latest\" keeps the newest");
}

// The one estimate: the requests and pauses of the writes decided (group icons and backgrounds
// included), the reads the steps make after the decisions and the logout.
TEST(DecideTest, TheEstimateCountsTheKindsTableForEveryWriteDecided) {
    DataContents data;
    auto hall = group(2, "Hall", 0);
    hall.IconURL = "hall.png";
    data.groups = {group(1, "Root", 0), hall};
    data.backgrounds.resize(1);
    data.backgrounds[0].ID = 2;
    data.devices = {device(1, "10.0.0.1", 2), device(2, "10.0.0.2", 2)};
    data.links = {link(1, 1, 1, 2, 2)};
    data.linkThresholds = {1};
    data.actions.resize(2);
    data.actions[0].ID = 1;
    data.actions[0].Type = entity::k_emailActionType;
    data.actions[1].ID = 2;
    // Against an empty target and an empty journal each record that can go is created, so the full
    // cost of each kind shows.
    const auto decided = Decide(data, {}, {}, DecideMode::Resume);
    for (const bool next : {false, true}) {
        // The flag changes only the reads made after the decisions, 2 instead of 1 for one of
        // them. The writes come to 5 + 8 + 2 + 1 + 2 = 18 requests, and with reads and logout to
        // 25 or 26.
        const Workload work = Estimate(decided, next);
        // Group: creation and its list, icon, background, position; devices: four writes each; the
        // link and its labels, its thresholds; the e-mail action and its list; the reads and logout.
        EXPECT_EQ(work.requests, 5 + 2 * 4 + 2 + 1 + 2 + (5 + (next ? 2 : 1) + 1)) << next;
        // The action left behind makes no pause: nothing is sent for it.
        EXPECT_EQ(work.pauses, 3 * 1000ms + 2 * 100ms + 2 * 50ms + 1000ms) << next;
    }
    // The lists read before the decisions, the action list included.
    EXPECT_EQ(OpeningWorkload(false).requests, 8);
    EXPECT_EQ(OpeningWorkload(true).requests, 8);
}

// For the tests that read real files; the base class gives each of them a directory through dir().
class DecideDataTest : public test::Scratch {};

TEST_F(DecideDataTest, EveryKindFromTheDataDirectoryTheJournalAndTheServer) {
    const auto data = dir() / "data";
    test::WriteText(data / "groups.json", R"([{"id":1,"name":"Root"},{"id":2,"name":"A","parent_id":1}])");
    test::WriteText(data / "devices.json", R"([{"id":7,"ip":"10.0.0.7","group":2}])");
    test::WriteText(data / "links.json",
                    R"([{"id":3,"from_device":7,"from_port":1,"to_device":7,"to_port":2}])");
    // The threshold's key comes from the number in the file name, 3, which is also the link's
    // identifier.
    test::WriteText(data / "link_threshold_3.json", "{}");
    test::WriteText(data / "customevent.json", R"([{"id":11,"name":"hot"}])");
    test::WriteText(data / "actions.json",
                    R"([{"id":21,"type":1,"name":"mail"},{"id":22,"type":2,"name":"trap"}])");
    test::WriteText(data / "notification.json",
                    R"([{"name":"n-mail","actions":[21]},{"name":"n-trap","actions":[22]}])");
    test::WriteText(data / "job.json",
                    R"([{"id":31,"name":"backup","action":1},{"id":32,"name":"load","action":2}])");
    test::WriteText(data / "users.json", R"([{"username":"admin"},{"username":"ops"},{"username":"eve"}])");
    test::WriteText(data / "api_keys.json", R"([{"name":"k1"},{"name":"k2"}])");
    // The files go through the real reader, so the keys and types below are those an import would
    // see.
    auto contents = ReadDataContents(data.string());
    ASSERT_TRUE(contents) << contents.error().message;

    test::FakeSorn sorn;
    // Group A is 20 and the device 70 on this server. No links are set, so the link in the data
    // has nothing to match.
    sorn.groups = std::vector<entity::Group>{group(1, "Root", 0), group(20, "A", 0)};
    sorn.devices = std::vector<entity::DeviceFromSorn>{held(70, "10.0.0.7", 20)};
    sorn.users = std::vector<entity::User>{{"admin", 0}};
    std::int64_t requests = 0;
    auto view = ReadTargetView(sorn, false, &requests);
    ASSERT_TRUE(view) << view.error().message;
    // Five reads in a fixed order. The counter passed in must agree with them, since the caller
    // uses it to know how many requests were made.
    EXPECT_EQ(sorn.calls,
              (std::vector<std::string>{"GetGroups", "GetDevices", "GetAllLinks", "GetActions", "GetUsers"}));
    EXPECT_EQ(requests, 5);
    // None of the five reads lists API keys, so the names known to the server are added by hand.
    view->apiKeys = std::set<std::string>{"k2"};

    // Thresholds, custom events and notifications are not among the lists read, so for them the
    // journal is what decides. A notification has no identifier and is journalled by its position
    // in the file, starting at 0.
    const JournalIndex journal({entry(Kind::LinkThresholds, "3", 900), entry(Kind::CustomEvents, "11", 5),
                                entry(Kind::Notifications, "0"), entry(Kind::Users, "ops")},
                               k_target);
    const auto all = Decide(contents.value(), journal, view.value(), DecideMode::Resume);
    // Link 3 can be created although its device is only updated: both of its ends are device 7,
    // which is on the server as 70.
    const std::vector<std::pair<Kind, std::vector<Want>>> want = {
        {Kind::Groups, {{"1", Fate::LeftBehind, 0}, {"2", Fate::There, 20}}},
        {Kind::Devices, {{"7", Fate::Update, 70}}},
        {Kind::Links, {{"3", Fate::Create, 0}}},
        {Kind::LinkThresholds, {{"3", Fate::There, 900}}},
        {Kind::CustomEvents, {{"11", Fate::There, 5}}},
        {Kind::Actions, {{"21", Fate::Create, 0}, {"22", Fate::LeftBehind, 0}}},
        {Kind::Notifications, {{"0", Fate::There, 0}, {"1", Fate::LeftBehind, 0}}},
        {Kind::Jobs, {{"31", Fate::Create, 0}, {"32", Fate::LeftBehind, 0}}},
        // "ops" is in the journal and not on the server's list: a conflict, not an arrival.
        {Kind::Users, {{"admin", Fate::There, 0}, {"ops", Fate::Conflict, 0}, {"eve", Fate::Create, 0}}},
        {Kind::APIKeys, {{"k1", Fate::Create, 0}, {"k2", Fate::There, 0}}},
    };
    for (const auto& [kind, fates] : want) {
        SCOPED_TRACE(KindName(kind));
        expectFates(all.Of(kind), fates);
    }
    // A fate alone does not say why, so the reasons are checked for records that are left behind,
    // there or in conflict.
    EXPECT_EQ(all.Of(Kind::Actions).records[1].reason, Reason::NotEmailAction);
    EXPECT_EQ(all.Of(Kind::Users).records[0].reason, Reason::UserExists);
    EXPECT_EQ(all.Of(Kind::Users).records[1].reason, Reason::JournalContradicted);
    EXPECT_EQ(all.Of(Kind::APIKeys).records[1].reason, Reason::APIKeyExists);
    // In the order the import runs the kinds.
    std::vector<Kind> order;
    // Kinds gives the running order, which differs from the order of the table above: the jobs
    // come before the users, and the actions before the notifications that refer to them.
    for (const auto& kind : all.Kinds()) order.push_back(kind.kind);
    EXPECT_EQ(order,
              (std::vector<Kind>{Kind::Settings, Kind::ConfigCenterFiles, Kind::Groups, Kind::Devices,
                                 Kind::Links, Kind::LinkThresholds, Kind::Jobs, Kind::Users, Kind::APIKeys,
                                 Kind::CustomEvents, Kind::Actions, Kind::Notifications}));
}

}  // namespace
}  // namespace kmt::usecase

namespace kmt::usecase {
namespace {

TEST_F(DecideDataTest, TheDiskTellsWhichConfigCenterFilesAreThereTheNewestWithItsLatestCopy) {
    const auto root = dir() / "server";
    // The reader is given the server's root and has to find this directory under it by itself.
    const auto center = root / "nms-platform/runtime/generic-processor/data/config_center";
    test::WriteText(center / "aa/new.ini", "n");
    test::WriteText(center / "aa/old.ini", "o");
    test::WriteText(center / "bb/one.ini", "1");
    // Only device bb has a copy of its newest file under "latest". This is the one difference
    // between its state and that of aa/new.ini.
    test::WriteText(center / "bb/latest/one.ini", "1");
    test::WriteText(center / "lost.ini", "");  // a file of no device lies beside their directories
    std::vector<entity::ConfigCenter> centers(1);
    const auto file = [](std::string mac, std::string name, std::int64_t time, std::string content) {
        entity::ConfigCenterFile f;
        f.MacAddr = std::move(mac);
        f.Filename = std::move(name);
        f.CreateTime = time;
        f.Content = entity::Bytes(std::move(content));
        return f;
    };
    centers[0].ConfigFiles = std::vector<entity::ConfigCenterFile>{
        file("aa", "old.ini", 1, "changed"), file("aa", "new.ini", 2, "n"), file("bb", "one.ini", 1, "1"),
        file("", "lost.ini", 1, ""), file("cc", "gone.ini", 1, "g")};
    // The newest file of a device counts as there only with its latest copy, so aa/new.ini is
    // missing although its content matches. The older aa/old.ini needs no such copy and is judged
    // by content: "changed" against "o".
    EXPECT_EQ(ReadConfigCenterDisk(centers, root.string()),
              (std::map<std::string, DiskState>{{"aa/old.ini", DiskState::Different},
                                                {"aa/new.ini", DiskState::Missing},  // no latest copy
                                                {"bb/one.ini", DiskState::Same},
                                                {"/lost.ini", DiskState::Same},
                                                {"cc/gone.ini", DiskState::Missing}}));
}

// A journal line written before the request went out. Without a later line for the same record,
// nobody knows whether the server carried it out.
JournalEntry intent(Kind kind, std::string key) {
    JournalEntry e = entry(kind, std::move(key));
    e.phase = JournalPhase::Intent;
    return e;
}

// A creation whose intent no answer followed: where the server lists the kind its read settles it
// (found: there, to be journalled; not found: created); where it lists nothing it is in doubt, and
// created only when the administrator says so.
TEST(DecideTest, ACreationInDoubtIsSettledByTheReadsOrHeldBack) {
    DataContents data;
    data.groups = {group(2, "A", 0), group(3, "B", 0)};
    data.devices = {device(1, "10.0.0.1", 2), device(2, "10.0.0.2", 2)};
    data.users = {{"ops", 0}, {"eve", 0}};
    entity::CustomEvent event;
    event.ID = 11;
    event.Name = "hot";
    data.customEvents = {event};
    entity::Action mail, other;
    mail.ID = 21;
    mail.Name = "mail";
    mail.Type = entity::k_emailActionType;
    // Copied from the first action so that it has the e-mail type too and is not left behind for
    // its type.
    other = mail;
    other.ID = 22;
    other.Name = "page";
    data.actions = {mail, other};
    entity::Notification notification;
    notification.Name = "n";
    notification.Actions = std::vector<std::int64_t>{21};
    data.notifications = {notification};
    entity::Job job;
    job.ID = 31;
    job.Name = "backup";
    job.Action = 1;
    job.Devices = std::vector<std::int64_t>{1};
    data.jobs = {job};

    TargetView target;
    target.groups = {group(20, "A", 0)};
    target.devices = {held(101, "10.0.0.1", 20)};
    target.users = {"ops"};
    // The same name and type under a server identifier: this is how an action that did arrive
    // shows up in the list.
    entity::Action listed = mail;
    listed.ID = 500;
    target.actions = std::vector<entity::Action>{listed};
    // Every record has an intent and no answer. For groups, devices, users and actions one of each
    // pair is on the server and the other is not.
    const JournalIndex journal(
        {intent(Kind::Groups, "2"), intent(Kind::Groups, "3"), intent(Kind::Devices, "1"),
         intent(Kind::Devices, "2"), intent(Kind::Users, "ops"), intent(Kind::Users, "eve"),
         intent(Kind::CustomEvents, "11"), intent(Kind::Actions, "21"), intent(Kind::Actions, "22"),
         intent(Kind::Notifications, "0"), intent(Kind::Jobs, "31")},
        k_target);
    // The option must not change anything for the kinds the server lists, so the four expectations
    // on them are the same in both rounds.
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "--retry-in-doubt" : "without");
        DecideOptions options;
        options.retryInDoubt = retry;
        const auto decided = Decide(data, journal, target, DecideMode::Resume, options);
        expectFates(decided.Of(Kind::Groups), {{"2", Fate::There, 20}, {"3", Fate::Create, 0}});
        expectFates(decided.Of(Kind::Devices), {{"1", Fate::Update, 101}, {"2", Fate::Create, 0}});
        expectFates(decided.Of(Kind::Users), {{"ops", Fate::There, 0}, {"eve", Fate::Create, 0}});
        expectFates(decided.Of(Kind::Actions), {{"21", Fate::There, 500}, {"22", Fate::Create, 0}});
        // Custom events, notifications and jobs appear in no list here. Without the option they
        // wait for the administrator, since creating them blindly might produce a second copy.
        const Fate unlisted = retry ? Fate::Create : Fate::InDoubt;
        expectFates(decided.Of(Kind::CustomEvents), {{"11", unlisted, 0}});
        expectFates(decided.Of(Kind::Notifications), {{"0", unlisted, 0}});
        expectFates(decided.Of(Kind::Jobs), {{"31", unlisted, 0}});
        // One custom event, one notification and one job make 3; with the option they are all
        // created and none stays in doubt.
        EXPECT_EQ(decided.InDoubt(), retry ? 0 : 3);
        // What the reads found is journalled by the run: it carries the intent's time.
        EXPECT_EQ(decided.Of(Kind::Groups).records[0].doubtSince, "2024-05-06T09:08:09+02:00");
        EXPECT_EQ(decided.Of(Kind::Actions).records[0].reason, Reason::MatchedOnServer);
        if (!retry) {
            const auto& held_back = decided.Of(Kind::CustomEvents).records[0];
            EXPECT_EQ(held_back.reason, Reason::InDoubtEarlier);
            // Held back means that no write is planned, so a run cannot send the record by
            // accident.
            EXPECT_TRUE(held_back.writes.empty());
            EXPECT_EQ(held_back.detail,
                      "sent on 2024-05-06T09:08:09+02:00, no answer recorded; look on the new server for the "
                      "custom event \"hot\": when it is not there, import all --retry-in-doubt creates it");
        }
    }
}

// Where the server lists a kind, a journal line it contradicts is a conflict, not an arrival: the
// object is not there, or the identifier recorded is something else (a forged or stale line must
// not map a group onto another one, the root included).
TEST(DecideTest, AJournalLineTheServerContradictsIsAConflict) {
    DataContents data;
    // C hangs under A, and the device below sits in C. A wrong line for A therefore reaches down
    // two levels.
    data.groups = {group(2, "A", 0), group(3, "B", 0), group(4, "C", 2)};
    data.devices = {device(1, "10.0.0.1", 4)};
    entity::Action mail;
    mail.ID = 21;
    mail.Name = "mail";
    mail.Type = entity::k_emailActionType;
    data.actions = {mail};
    TargetView target;
    // The server has a B, but under 30, while the journal will claim 99. The match by name must
    // not quietly repair the journal line.
    target.groups = {group(1, "Root", 0), group(30, "B", 0)};
    entity::Action elsewhere = mail;
    elsewhere.ID = 600;
    elsewhere.Name = "other";
    target.actions = std::vector<entity::Action>{elsewhere};
    // Three kinds of contradiction: A recorded as 1, which is the root; B as 99, which is not
    // listed; and the action as 600, which has another name.
    const JournalIndex journal(
        {entry(Kind::Groups, "2", 1), entry(Kind::Groups, "3", 99), entry(Kind::Actions, "21", 600)},
        k_target);
    const auto decided = Decide(data, journal, target, DecideMode::Resume);
    // C is under A, which is in conflict: not created at the top instead; nor is its device.
    expectFates(decided.Of(Kind::Groups),
                {{"2", Fate::Conflict, 0}, {"3", Fate::Conflict, 0}, {"4", Fate::Conflict, 0}});
    const auto& groups = decided.Of(Kind::Groups).records;
    EXPECT_EQ(groups[0].reason, Reason::JournalContradicted);
    // The detail gives the recorded identifier and what the server has there, so that the wrong
    // line can be found in the journal.
    EXPECT_EQ(groups[0].detail, "the journal records it as group 1, which the new server names \"Root\"");
    EXPECT_EQ(groups[1].detail, "the journal records it as group 99, which the new server does not list");
    // C's own data is in order; it is stopped only by the conflict of its parent, and its reason
    // says so.
    EXPECT_EQ(groups[2].reason, Reason::DependsOnFailed);
    // The device's group has no server identifier to compare or to create it in, so it is held
    // back too, not put elsewhere.
    expectFates(decided.Of(Kind::Devices), {{"1", Fate::Conflict, 0}});
    expectFates(decided.Of(Kind::Actions), {{"21", Fate::Conflict, 0}});
    EXPECT_EQ(decided.Of(Kind::Actions).records[0].reason, Reason::JournalContradicted);
}

}  // namespace
}  // namespace kmt::usecase

namespace kmt::usecase {
namespace {

// A device there with an account write recorded in the journal, and the digest it would have now.
struct DigestCase {
    // Names the case in the trace of a failing check.
    const char* what;
    std::string recorded;  // the journal's digest of the account write; empty: no line
    std::string now;       // what the rehearsal gives; empty: none
    // Set as with --resend: the comparison of digests is passed over.
    bool resend;
    bool sent;
    // Why the write is planned; looked at only when it is sent.
    Because because;
};

TEST(DecideTest, AWriteTheJournalHoldsWithTheSameDigestIsNotSentAgain) {
    DataContents data;
    // A device in the root group is in group 0 on the server. The held device below uses 0 for
    // that reason, so the two match and no conflict gets in the way.
    data.groups = {group(1, std::string(entity::k_rootGroupName), 0)};
    data.devices = {device(7, "10.0.0.7", 1)};
    TargetView target;
    target.devices = {held(70, "10.0.0.7", 0)};
    // Only one combination saves the write: both digests present, equal, and no resend. Each other
    // row breaks one of these conditions.
    const DigestCase cases[] = {
        {"same digest", "sha256:aa", "sha256:aa", false, false, Because::Unread},
        {"changed on the legacy site", "sha256:aa", "sha256:bb", false, true, Because::Changed},
        {"never journalled", "", "sha256:aa", false, true, Because::Unread},
        {"no digest to compare", "sha256:aa", "", false, true, Because::Unread},
        {"--resend", "sha256:aa", "sha256:aa", true, true, Because::Unread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The creation is journalled in every case, so the device is known and only the account
        // write is in question.
        std::vector<JournalEntry> lines{entry(Kind::Devices, "7", 70)};
        if (!c.recorded.empty()) {
            JournalEntry account = entry(Kind::Devices, "7", 70);
            // The same key as the creation line, told apart by the write it stands for. The digest
            // belongs to that write alone.
            account.op = Write::DeviceAccount;
            account.digest = c.recorded;
            lines.push_back(account);
        }
        WriteDigests digests;
        // Leaving the entry out is how a write without a digest is expressed; with nothing to
        // compare, it is sent.
        if (!c.now.empty()) digests[{Kind::Devices, "7", Write::DeviceAccount}] = c.now;
        DecideOptions options;
        // The options keep only a pointer, so the digests must stay alive until Decide has
        // returned.
        options.digests = &digests;
        options.resend = c.resend;
        // The result of Of is copied here, since the decisions it belongs to are gone at the end
        // of the statement.
        const auto decided = Decide(data, JournalIndex(lines, k_target), target, DecideMode::Resume, options)
                                 .Of(Kind::Devices);
        ASSERT_EQ(decided.records.size(), 1u);
        const RecordFate& fate = decided.records[0];
        EXPECT_EQ(fate.Sends(Write::DeviceAccount), c.sent);
        // The account is the only write this device could need, so dropping it turns the fate from
        // Update into There.
        EXPECT_EQ(fate.fate, c.sent ? Fate::Update : Fate::There);
        if (c.sent) {
            EXPECT_EQ(fate.writes.at(0).because, c.because);
            if (c.because == Because::Changed) {
                EXPECT_EQ(fate.writes.at(0).detail, "changed since it was sent on 2024-05-06T09:08:09+02:00");
            }
        }
    }
}

TEST(DecideTest, OnlyWritesTheJournalHoldsSomethingOfAreRehearsed) {
    // A digest is compared with the journal's and nothing else: a record the journal holds
    // nothing of needs none, so before a first import nothing is rehearsed at all.
    test::FakeSorn sorn;
    sorn.digesting = true;
    DataContents data;
    // Three records with thresholds, so that rehearsing too much would show in the count.
    for (const std::int64_t id : {1, 2, 3}) {
        entity::LinkThresholds thresholds;
        thresholds.ID = id;
        data.linkThresholdRecords[id] = thresholds;
    }
    // An empty journal has no digest to compare with, so the result is present but empty, and the
    // server object is not asked for a single rehearsal.
    auto digests = RehearseWrites(sorn, data, TargetView{}, JournalIndex());
    ASSERT_TRUE(digests);
    EXPECT_TRUE(digests->empty());
    EXPECT_EQ(sorn.rehearsals, 0);

    // The line carries no digest of its own; that the journal knows record 2 at all is enough to
    // rehearse it.
    const std::vector<JournalEntry> lines{entry(Kind::LinkThresholds, LinkThresholdsKey(2), 20)};
    digests = RehearseWrites(sorn, data, TargetView{}, JournalIndex(lines, k_target));
    ASSERT_TRUE(digests);
    ASSERT_EQ(digests->size(), 1u);
    // A digest is filed under kind, key and write, the same triple under which Decide looks it up.
    EXPECT_EQ(digests->begin()->first,
              std::make_tuple(Kind::LinkThresholds, LinkThresholdsKey(2), Write::LinkThresholds));
    EXPECT_EQ(digests->begin()->second, "sha256:PutLinkThreshold 2");
    // The counter runs on from the first call, which added nothing, so the 1 belongs to record 2
    // alone.
    EXPECT_EQ(sorn.rehearsals, 1);
}

TEST(DecideTest, DriftNoWriteCarriesIsListedAndWhatIsGoneStaysListed) {
    // Legacy: Root 1, A 2, B 3; device 7 moved from A to B since the earlier pass; user u's role
    // changed; device 8 and group 4 were created earlier and are gone from the legacy site.
    DataContents data;
    data.groups = {group(1, std::string(entity::k_rootGroupName), 0), group(2, "A", 1), group(3, "B", 1)};
    data.devices = {device(7, "10.0.0.7", 3)};
    entity::User user;
    user.Username = "u";
    user.Authority = 2;
    data.users = {user};
    TargetView target;
    // Group 40 and device 80 are still on the server, but the data no longer has the records they
    // came from.
    target.groups = {group(20, "A", 0), group(30, "B", 0), group(40, "Gone", 0)};
    target.devices = {held(70, "10.0.0.7", 20), held(80, "10.0.0.8", 20)};
    target.users = {"u"};
    // The server gives role "1" while the data has authority 2. The user exists, so no creation
    // will carry the new role.
    target.userRoles = {{"u", "1"}};
    JournalEntry gone = entry(Kind::Devices, "8", 80);
    gone.name = "10.0.0.8";
    // Everything created earlier has a line, including group 4 and device 8, which only the
    // journal still connects with the legacy site.
    const std::vector<JournalEntry> lines{entry(Kind::Groups, "2", 20),
                                          entry(Kind::Groups, "3", 30),
                                          entry(Kind::Groups, "4", 40),
                                          entry(Kind::Devices, "7", 70),
                                          gone,
                                          entry(Kind::Users, "u")};
    const JournalIndex index(lines, k_target);
    const Decisions decided = Decide(data, index, target, DecideMode::Resume);

    const RecordFate& moved = decided.Of(Kind::Devices).records.at(0);
    // The address is still on the server, in group A instead of B. Since the journal knows the
    // device, this is reported as drift and not taken for a new device.
    EXPECT_NE(moved.fate, Fate::Create);
    EXPECT_FALSE(moved.Sends(Write::MoveDevice)) << "its group goes with no write";
    ASSERT_EQ(moved.drift.size(), 1u);
    // The text gives the group names of both sides, as their identifiers, 3 and 20, could not be
    // compared by a reader.
    EXPECT_EQ(moved.drift[0].Text(), "group \"B\" on the legacy site, \"A\" on the new server");
    EXPECT_EQ(decided.Of(Kind::Users).records.at(0).DriftText(),
              "role \"2\" on the legacy site, \"1\" on the new server");
    EXPECT_TRUE(decided.Drifted());
    // Gone records come with the groups before the devices and keep their legacy key and server
    // identifier, so they can be looked up on both sides.
    ASSERT_EQ(decided.GoneRecords().size(), 2u);
    EXPECT_EQ(decided.GoneRecords()[0].kind, Kind::Groups);
    EXPECT_EQ(decided.GoneRecords()[0].key, "4");
    EXPECT_EQ(decided.GoneRecords()[1].name, "10.0.0.8");
    EXPECT_EQ(decided.GoneRecords()[1].newID, 80);

    // No journal, a server that holds the data's devices, and kinds it offers no list of: doubt.
    data.jobs.resize(1);
    // Only objects found on both sides are counted: A and B but not "Gone", and device 7 but not
    // 10.0.0.8. With a job that might be created twice, this gives the warning.
    EXPECT_NE(EarlierImportDoubt(data, target, JournalIndex{}, "bin/import-journal.jsonl")
                  .find("already holds 2 group(s) and 1 device(s) of this data directory, but no import "
                        "journal knows it (bin/import-journal.jsonl)"),
              std::string::npos);
    // An empty text means no doubt. A journal that knows this server already tells which records
    // were created.
    EXPECT_EQ(EarlierImportDoubt(data, target, index, "j"), "") << "a journal knows the server";
    EXPECT_EQ(EarlierImportDoubt(data, TargetView{}, JournalIndex{}, "j"), "") << "nothing of it there";
    // Without the job, each kind left in the data can be matched against a list, so the same
    // server raises no doubt.
    data.jobs.clear();
    EXPECT_EQ(EarlierImportDoubt(data, target, JournalIndex{}, "j"), "") << "nothing to create twice";
}

}  // namespace
}  // namespace kmt::usecase
