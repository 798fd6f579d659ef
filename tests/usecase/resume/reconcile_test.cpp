/*
 * Checks how the objects of a legacy site are classed against a journal and the contents of a new
 * server. Journal entries are indexed for one target, and the reconcile functions then give a
 * state, a new identifier and a detail text per object, in input order. Groups come first, because
 * the map from legacy to new group identifiers that they fill is what places the devices. Links
 * are in turn translated through the devices at their ends. The last test runs the whole chain,
 * from data files on disk through a fake server to the combined result.
 */
#include "usecase/resume/reconcile.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_sorn.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"

namespace kmt::usecase {
namespace {

// Entries carry this target unless told otherwise, and the indexes in these tests are built for
// it. An entry with another target must not count as recorded.
const JournalTarget k_target{"https", "127.0.0.1", "443", "site-1"};

// A newID of 0 means that the entry holds no identifier. The key is a string because some kinds
// have no number: users go by name, notifications by their position in the file.
JournalEntry entry(Kind kind, std::string key, std::int64_t newID = 0, JournalTarget target = k_target) {
    return {"2024-05-06T09:08:09+02:00", std::move(target), kind, std::move(key), "", newID};
}

// Serves both sides: parent is a legacy identifier in the legacy list and a new one in the server
// list, where 0 means the top.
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

// The server's side of a device, so group is an identifier of the new server, while device() takes
// the legacy one.
entity::DeviceFromSorn held(std::int64_t id, std::string ip, std::int64_t group) {
    entity::DeviceFromSorn d;
    d.ID = id;
    d.IP = std::move(ip);
    d.Group = group;
    return d;
}

struct Want {
    const char* key;
    ObjectState state;
    std::int64_t newID;
};

// Compares by position, so want has to follow the input order. A size mismatch leaves only this
// helper, since ASSERT_EQ returns from the function it is in; the calling test goes on.
void expectStates(const std::vector<ObjectStatus>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string("key ") + want[i].key);
        EXPECT_EQ(got[i].key, want[i].key);
        // States are compared by name so that a mismatch prints a word instead of a number,
        // followed by the detail text.
        EXPECT_EQ(ObjectStateName(got[i].state), std::string(ObjectStateName(want[i].state)))
            << got[i].detail;
        EXPECT_EQ(got[i].newID, want[i].newID);
    }
}

// Root is skipped and its children are looked up under parent 0, so A, with legacy parent 1, fits
// the server's A. B is listed before its parent and must still resolve: parent 2 becomes 20, and
// the server's B under 20 has identifier 30.
TEST(ReconcileTest, GroupsAreRecordedMatchedByNameAndParentMissingOrInConflict) {
    // Legacy: 1 Root; 2 A (top); 3 B under A; 4 C (top); 5 D under C; 6 E (top); 7 F (top); 8 G under F.
    // Out of order on purpose.
    const std::vector<entity::Group> groups = {group(3, "B", 2), group(1, "Root", 0), group(2, "A", 1),
                                               group(4, "C", 1), group(5, "D", 4),    group(6, "E", 1),
                                               group(7, "F", 1), group(8, "G", 7)};
    // E is recorded as 99 for the other target only, so it has to be found here by name, which
    // gives 60.
    const std::vector<entity::Group> server = {
        group(1, "Root", 0), group(20, "A", 0), group(30, "B", 20),
        group(41, "C", 0),   group(40, "D", 0),  // D's name, but at the top instead of under C
        group(60, "E", 0),   group(80, "G", 0),  // G's name at the top, while its parent F is still to be
                                                 // created
    };
    // A is in the journal of this target; E only in the journal of another server.
    const JournalIndex journal(
        {entry(Kind::Groups, "2", 20), entry(Kind::Groups, "6", 99, {"https", "10.0.0.9", "443", "site-1"})},
        k_target);
    IDMap map;
    const auto got = ReconcileGroups(groups, journal, server, map);
    expectStates(got, {
                          {"3", ObjectState::Matched, 30},
                          {"1", ObjectState::Skipped, 0},
                          {"2", ObjectState::Recorded, 20},
                          {"4", ObjectState::Matched, 41},
                          {"5", ObjectState::Conflict, 0},
                          {"6", ObjectState::Matched, 60},
                          {"7", ObjectState::Missing, 0},
                          {"8", ObjectState::Missing, 0},
                      });
    // Only recorded and matched groups enter the map. Root, the conflicting D and the missing F
    // and G stay out, so a lookup for them finds no new identifier.
    EXPECT_EQ(map, (IDMap{{2, 20}, {3, 30}, {4, 41}, {6, 60}}));
    // D's parent 4 became 41, but the server's D has parent 0. The text names the parent found,
    // not the one expected.
    EXPECT_EQ(got[4].detail, "a group of this name is on the new server under parent 0");
    // The parent is judged first: F has no new identifier, so the unrelated G at the top does not
    // make this a conflict.
    EXPECT_EQ(got[7].detail, "its parent group is not on the new server");
}

// The group map is given by hand, legacy 2 to new 20. Device 3 is a conflict because its address
// sits in group 55, yet the holder's identifier 103 is still reported. Device 4 is in group 7,
// which the map lacks, and its address is not on the server either.
TEST(ReconcileTest, DevicesByAddressInTheirTranslatedGroup) {
    const std::vector<entity::Device> devices = {device(1, "10.0.0.1", 2), device(2, "10.0.0.2", 2),
                                                 device(3, "10.0.0.3", 2), device(4, "10.0.0.4", 7)};
    const std::vector<entity::DeviceFromSorn> server = {held(101, "10.0.0.1", 20), held(102, "10.0.0.2", 20),
                                                        held(103, "10.0.0.3", 55)};
    // This entry has newID 0, so the state comes from the journal but the identifier from the
    // server's device at the same address.
    const JournalIndex journal({entry(Kind::Devices, "1")}, k_target);
    const auto got = ReconcileDevices(devices, IDMap{{2, 20}}, journal, server);
    expectStates(got, {
                          {"1", ObjectState::Recorded, 101},  // no identifier recorded: the server's
                          {"2", ObjectState::Matched, 102},
                          {"3", ObjectState::Conflict, 103},
                          {"4", ObjectState::Missing, 0},
                      });
    EXPECT_EQ(got[2].detail, "the address is held by device 103 in group 55, not in group 20");
}

TEST(ReconcileTest, LinksByTheirEndsAndPorts) {
    const std::vector<entity::Device> devices = {device(1, "10.0.0.1", 0), device(2, "10.0.0.2", 0),
                                                 device(3, "10.0.0.3", 0)};
    const std::vector<entity::DeviceFromSorn> server = {held(101, "10.0.0.1", 0), held(102, "10.0.0.2", 0)};
    const auto link = [](std::int64_t id, std::int64_t from, std::int64_t fromPort, std::int64_t to,
                         std::int64_t toPort) {
        entity::Link l;
        l.ID = id;
        l.FromDevice = from;
        l.FromPort = fromPort;
        l.ToDevice = to;
        l.ToPort = toPort;
        return l;
    };
    entity::LinkGetFromSorn there;
    there.ID = 500;
    there.FromDevice = 101;
    there.FromPort = 1;
    there.ToDevice = 102;
    there.ToPort = 2;
    // Link 4 ends at device 9, which is not among the legacy devices, so there is no address to
    // look up. Link 3 ends at a known device that the server lacks, which is only missing.
    const std::vector<entity::Link> links = {link(1, 1, 1, 2, 2), link(2, 1, 3, 2, 4), link(3, 1, 5, 3, 6),
                                             link(4, 1, 7, 9, 0), link(5, 2, 8, 1, 9)};
    // Link 2 has neither an identifier in the journal nor a counterpart on the server, so it stays
    // recorded with 0.
    const JournalIndex journal({entry(Kind::Links, "2")}, k_target);
    const auto got = ReconcileLinks(links, devices, journal, server, {there});
    expectStates(got, {
                          {"1", ObjectState::Matched, 500},
                          {"2", ObjectState::Recorded, 0},
                          {"3", ObjectState::Missing, 0},  // 10.0.0.3 is not on the server yet
                          {"4", ObjectState::Untranslatable, 0},
                          {"5", ObjectState::Missing, 0},  // the reverse direction is another link
                      });
    EXPECT_EQ(got[0].name, "10.0.0.1:1-10.0.0.2:2");
    EXPECT_EQ(got[2].detail, "an end device is not on the new server");
}

class ReconcileDataTest : public test::Scratch {};

// The new identifier found for group A has to reach the device step: device 7 in legacy group 2
// matches because the server holds its address in group 20.
TEST_F(ReconcileDataTest, EveryKindFromTheDataDirectoryTheJournalAndTheServer) {
    const auto data = dir() / "data";
    test::WriteText(data / "groups.json", R"([{"id":1,"name":"Root"},{"id":2,"name":"A","parent_id":1}])");
    test::WriteText(data / "devices.json", R"([{"id":7,"ip":"10.0.0.7","group":2}])");
    test::WriteText(data / "links.json",
                    R"([{"id":3,"from_device":7,"from_port":1,"to_device":7,"to_port":2}])");
    // The key of a threshold is the link identifier in the file name, here 3, as the content
    // carries none.
    test::WriteText(data / "link_threshold_3.json", "{}");
    test::WriteText(data / "customevent.json", R"([{"id":11,"name":"hot"}])");
    // Action 22 is skipped as not being an email action, and the notification that has it as its
    // sole action is skipped too.
    test::WriteText(data / "actions.json",
                    R"([{"id":21,"type":1,"name":"mail"},{"id":22,"type":2,"name":"trap"}])");
    test::WriteText(data / "notification.json",
                    R"([{"name":"n-mail","actions":[21]},{"name":"n-trap","actions":[22]}])");
    test::WriteText(data / "job.json",
                    R"([{"id":31,"name":"backup","action":1},{"id":32,"name":"load","action":2}])");
    test::WriteText(data / "users.json", R"([{"username":"admin"},{"username":"ops"},{"username":"eve"}])");
    test::WriteText(data / "api_keys.json", R"([{"name":"k1"},{"name":"k2"}])");
    auto contents = ReadDataContents(data.string());
    ASSERT_TRUE(contents) << contents.error().message;

    test::FakeSorn sorn;
    sorn.groups = std::vector<entity::Group>{group(1, "Root", 0), group(20, "A", 0)};
    sorn.devices = std::vector<entity::DeviceFromSorn>{held(70, "10.0.0.7", 20)};
    sorn.users = std::vector<entity::User>{{"admin", 0}};
    auto view = ReadTargetView(sorn, false);
    ASSERT_TRUE(view) << view.error().message;
    // The view is read with these calls and no others, in this order. None of them fetches API
    // keys, hence the set filled in by hand below.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetGroups", "GetDevices", "GetAllLinks", "GetUsers"}));
    view->apiKeys = std::set<std::string>{"k2"};

    // Notification key 0 is the first element of its file. The user ops counts as recorded
    // although the server lists only admin, so the journal alone settles it.
    const JournalIndex journal({entry(Kind::LinkThresholds, "3", 900), entry(Kind::CustomEvents, "11", 5),
                                entry(Kind::Notifications, "0"), entry(Kind::Users, "ops")},
                               k_target);
    const auto all = Reconcile(contents.value(), journal, view.value());
    // The order of the kinds is part of the expectation: results are compared by position, and the
    // last check reaches the actions as all[5].
    const std::vector<std::pair<Kind, std::vector<Want>>> want = {
        {Kind::Groups, {{"1", ObjectState::Skipped, 0}, {"2", ObjectState::Matched, 20}}},
        {Kind::Devices, {{"7", ObjectState::Matched, 70}}},
        {Kind::Links, {{"3", ObjectState::Missing, 0}}},
        {Kind::LinkThresholds, {{"3", ObjectState::Recorded, 900}}},
        {Kind::CustomEvents, {{"11", ObjectState::Recorded, 5}}},
        {Kind::Actions, {{"21", ObjectState::Missing, 0}, {"22", ObjectState::Skipped, 0}}},
        {Kind::Notifications, {{"0", ObjectState::Recorded, 0}, {"1", ObjectState::Skipped, 0}}},
        {Kind::Jobs, {{"31", ObjectState::Missing, 0}, {"32", ObjectState::Skipped, 0}}},
        {Kind::Users,
         {{"admin", ObjectState::Matched, 0},
          {"ops", ObjectState::Recorded, 0},
          {"eve", ObjectState::Missing, 0}}},
        {Kind::APIKeys, {{"k1", ObjectState::Missing, 0}, {"k2", ObjectState::Matched, 0}}},
    };
    ASSERT_EQ(all.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(KindName(want[i].first));
        EXPECT_EQ(all[i].kind, want[i].first);
        expectStates(all[i].objects, want[i].second);
    }
    EXPECT_EQ(all[5].objects[1].detail, ReasonText(Reason::NotEmailAction));
}

}  // namespace
}  // namespace kmt::usecase
