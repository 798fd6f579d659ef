/*
 * Checks how an import is built and how it carries groups, devices, links and map positions to a
 * fake server. The group steps produce a map from old to new group IDs that the import object
 * keeps, and the device and group moves later in the run depend on it, so `import()` gives the
 * same object throughout a test. Devices are matched between the servers by IP address, and links
 * by the devices and ports at both ends. Matching links is also compared with a plain walk over
 * every pair, on random data.
 */
#include <functional>
#include <random>

#include "support/import_fixture.hpp"

namespace kmt::usecase {
namespace {

using test::ImportTest;

using namespace std::chrono_literals;

// The version is compared as exact text, not parsed: "1.1" is accepted while "1.7" and "v1.7.0"
// are not. From 1.7.0 on the import is of the next generation.
TEST(NewImportTest, AcceptsTheTwelveVersionTextsAndChoosesTheGeneration) {
    struct Case {
        std::string version;
        bool accepted;
        bool next;
    };
    const Case cases[] = {
        {"1.1", true, false},    {"1.1.0", true, false},   {"1.2.0", true, false}, {"1.3.0", true, false},
        {"1.4.0", true, false},  {"1.4.1", true, false},   {"1.5.0", true, false}, {"1.6.0", true, false},
        {"1.6.1", true, false},  {"1.7.0", true, true},    {"1.7.1", true, true},  {"1.7.2", true, true},
        {"1.8.0", false, false}, {"v1.7.0", false, false}, {"1.7", false, false},  {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version \"" + c.version + "\"");
        test::FakeSorn sorn;
        ImportSettings settings;
        settings.installation = {std::filesystem::path("/opt/bin"), c.version, modules::DB{}};
        auto made = NewImport(sorn, settings);
        ASSERT_EQ(made.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(made.value()->isNextVersion(), c.next);
        } else {
            // The message is compared whole, so its spacing counts too. For the empty version it
            // simply ends after "but got ".
            EXPECT_EQ(made.error().message,
                      "target version not match, it should be 1.1, 1.2.0, 1.3.0, 1.4.0, 1.4.1, 1.5.0 , "
                      "1.6.0, 1.6.1 "
                      "or 1.7.0, but got " +
                          c.version);
        }
        // Neither accepting nor refusing a version needs a request to the server.
        EXPECT_TRUE(sorn.calls.empty());
    }
}

// Each of the two inputs is either a value or the error met while reading it. The test breaks one
// at a time and expects that error's text with nothing added.
TEST(NewImportTest, PassesFileErrorsUpUnchanged) {
    test::FakeSorn sorn;
    ImportSettings settings;
    settings.installation.version = Error{"open version.json: gone"};
    settings.installation.database = modules::DB{};
    auto made = NewImport(sorn, settings);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "open version.json: gone");

    settings.installation.version = std::string("1.6.1");
    settings.installation.database = Error{"decode config.json"};
    made = NewImport(sorn, settings);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "decode config.json");
    EXPECT_TRUE(sorn.calls.empty());
}

class TopologyTest : public ImportTest {};

// The map is kept only when groups and backgrounds have both gone through. Until then the steps
// that depend on it refuse to run, rather than put everything in group 0.
TEST_F(TopologyTest, GroupMapIsKeptOnlyAfterTheWholeGroupImport) {
    EXPECT_EQ(import().ImportDevice().error().message, "groupIDMap is nil");
    EXPECT_EQ(import().MoveGroup().error().message, "groupIDMap is nil");
    EXPECT_TRUE(sorn.calls.empty());

    write("groups.json", R"([{"id":1,"name":"Root"},{"id":2,"name":"A","parent_id":1}])");
    sorn.groupMap = {{2, 20}};
    auto failed = import().ProcessGroupFiles();
    ASSERT_FALSE(failed);  // groupbackground.json is missing
    EXPECT_NE(failed.error().message.find("groupbackground.json"), std::string::npos);
    // The groups themselves had already been sent when the background file turned out to be
    // missing, so the failure comes after a change on the server.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"PutGroupSettings " + dataPath() + " 2"}));
    // The fake did return a map for that request, but the import must not hold on to it after the
    // failure.
    EXPECT_FALSE(import().groupOldNewIDMap());
    EXPECT_EQ(import().ImportDevice().error().message, "groupIDMap is nil");

    write("groupbackground.json", "null");
    // Once the file is there, the whole step can be run again on the same object, and it sends the
    // groups a second time.
    auto map = import().ProcessGroupFiles();
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(map.value(), (GroupIDMap{{2, 20}}));
    EXPECT_TRUE(logHasInOrder(
        {"import group, total: 2", "import 2 group success", "import group background settings success"}));
    // A file holding null counts as an empty list and is still sent, with 0 records.
    EXPECT_EQ(sorn.calls.back(), "PutGroupBackgroundSettings " + dataPath() + " 0");
}

// A refused device does not fail the import: it is counted and listed at the end, and the next
// device is tried.
TEST_F(TopologyTest, ImportDeviceTranslatesGroupsCountsFailuresAndPausesAfterEachCreation) {
    write("groups.json", "[]");
    write("groupbackground.json", "[]");
    sorn.groupMap = {{7, 70}};
    ASSERT_TRUE(import().ProcessGroupFiles());
    // Group 7 is translated to 70. Group 9 is not in the map, so its device goes to group 0. The
    // records are out of order to show that they are sorted before sending.
    write("devices.json", R"([
        {"id":3,"ip":"10.0.0.3","group":9},
        {"id":1,"ip":"10.0.0.9","group":7},
        {"id":2,"ip":"10.0.0.2","group":7},
        {"id":1,"ip":"10.0.0.1","group":7}])");
    // Access settings are joined to devices by address, and here too the later of two records
    // wins: "u1" with port 161.
    write(
        "deviceAccessSetting.json",
        R"([{"ip":"10.0.0.1","username":"old","snmp_port":1},{"ip":"10.0.0.1","username":"u1","snmp_port":161}])");
    // Drops the calls of the group import, so that the comparison below sees the devices only.
    sorn.calls.clear();
    sorn.failures = {{"PostDevice 10.0.0.2", Error{"API fail: boom"}}};

    ASSERT_TRUE(import().ImportDevice());
    // The later of two devices with one legacy identifier wins; ascending legacy identifiers.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"PostDevice 10.0.0.1 70", "PostDevice 10.0.0.2 70",
                                                    "PostDevice 10.0.0.3 0"}));
    EXPECT_EQ(sorn.postedDevices[0].AccessSetting.Username, "u1");
    EXPECT_EQ(sorn.postedDevices[0].AccessSetting.SnmpPort, 161);
    // A device without an access record is sent with empty settings and is not held back.
    EXPECT_EQ(sorn.postedDevices[2].AccessSetting.Username, "");
    // Three devices but two pauses: the refused one is not followed by a pause.
    EXPECT_EQ(sleeper.pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
    EXPECT_TRUE(
        logHasInOrder({"import device, total: 3", "import 10.0.0.1", "import 10.0.0.2",
                       "import 10.0.0.2 fail: API fail: boom", "import 10.0.0.3", "import 2 device success",
                       "import 1 device fail, fail devices are below", "10.0.0.2"}));
}

// A map with no entries is different from no map: the group import has run, so devices are
// accepted, and group 4, having no translation, becomes 0.
TEST_F(TopologyTest, ImportDeviceWithEmptyGroupMapPutsEveryDeviceInGroupZero) {
    write("groups.json", "[]");
    write("groupbackground.json", "[]");
    ASSERT_TRUE(import().ProcessGroupFiles());
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1","group":4}])");
    write("deviceAccessSetting.json", "null");
    ASSERT_TRUE(import().ImportDevice());
    EXPECT_EQ(sorn.calls.back(), "PostDevice 10.0.0.1 0");
    EXPECT_FALSE(logHas("device fail"));
}

TEST_F(TopologyTest, MoveDeviceSendsPlacementAccountPollingAndOnlyUploadedIcons) {
    // Of the three icon values only the one with a braced file name is sent. A plain file name is
    // passed over, and so is the directory on its own.
    write("devices.json", R"([
        {"id":1,"ip":"10.0.0.1","x":5,"y":6,"icon_url":"dev_images/{abc}.png"},
        {"id":2,"ip":"10.0.0.2","x":7,"y":8,"icon_url":"switch.png"},
        {"id":3,"ip":"10.0.0.3","x":1,"y":2,"icon_url":"dev_images/"}])");
    write("deviceAccessSetting.json", R"([{"ip":"10.0.0.1","username":"own"}])");
    write("access.json", R"([{"username":"site-wide"},{"username":"second"}])");
    // Device 3 is left out, so its requests go out with ID 0. A missing translation alone does not
    // stop the move.
    sorn.deviceIDs = {{"10.0.0.1", 11}, {"10.0.0.2", 12}};

    ASSERT_TRUE(import().MoveDevice());
    const auto icon = (std::filesystem::path(dataPath()) / "dev_images/{abc}.png").string();
    // For each device the order is position, alias, polling and then the icon, and a device is
    // finished before the next one starts.
    EXPECT_EQ(sorn.calls,
              (std::vector<std::string>{
                  "GetNewDeviceIDMap", "MoveDevice 11 5 6", "PostDeviceAlias 10.0.0.1 11",
                  "PutDevicePollingSetting 10.0.0.1 11", "ChangeDeviceIcon 10.0.0.1 " + icon,
                  "MoveDevice 12 7 8", "PostDeviceAlias 10.0.0.2 12", "PutDevicePollingSetting 10.0.0.2 12",
                  "MoveDevice 0 1 2", "PostDeviceAlias 10.0.0.3 0", "PutDevicePollingSetting 10.0.0.3 0"}));
    // Two accounts travel together: the first record of access.json as the account for the
    // request, and the device's own access settings inside the device.
    EXPECT_EQ(sorn.aliasAccounts.at(0).Username, "site-wide");
    EXPECT_EQ(sorn.aliasDevices.at(0).AccessSetting.Username, "own");
    EXPECT_TRUE(logHas("move device success"));
}

TEST_F(TopologyTest, MoveDeviceStopsAtTheFirstFailureAndRefusesIconsOutsideTheDataDirectory) {
    write("deviceAccessSetting.json", "[]");
    write("access.json", "[]");
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1"}])");
    // The first record of access.json is needed for every device, so an empty list fails before
    // anything is requested, even the ID map.
    EXPECT_EQ(import().MoveDevice().error().message, "access.json is empty");
    EXPECT_TRUE(sorn.calls.empty());

    write("access.json", "[{}]");
    // The icon value has the brace of an uploaded icon, but its path climbs out of the data
    // directory.
    write("devices.json",
          R"([{"id":1,"ip":"10.0.0.1","icon_url":"{/../../../secret"},{"id":2,"ip":"10.0.0.2"}])");
    auto moved = import().MoveDevice();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message,
              "device 10.0.0.1: icon {/../../../secret lies outside the data directory");
    // The first device had already been moved and given its alias and polling when its icon was
    // refused. The second device is never reached.
    EXPECT_EQ(sorn.calls.back(), "PutDevicePollingSetting 10.0.0.1 0");

    sorn.calls.clear();
    sorn.failures = {{"MoveDevice 0", Error{"API fail: no device 0"}}};
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1"},{"id":2,"ip":"10.0.0.2"}])");
    EXPECT_EQ(import().MoveDevice().error().message, "API fail: no device 0");
    // Here the first move itself fails, so neither the alias of that device nor anything of the
    // second follows.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetNewDeviceIDMap", "MoveDevice 0 0 0"}));
}

// A path can look as if it stays inside the data directory and still lead out through a symbolic
// link, so following the links matters, not only the text of the path.
TEST_F(TopologyTest, AFileThatLinksOutOfTheDataDirectoryIsRefusedBeforeItsKindIsSent) {
    namespace fs = std::filesystem;
    test::WriteText(dir() / "outside.png", "a system file");
    // The content is a valid list: if the link were followed, the groups would import without
    // error, so a failure can come only from the link.
    test::WriteText(dir() / "outside.json", "[]");
    fs::create_directories(dir() / "data" / "dev_images");
    fs::create_directories(dir() / "elsewhere");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<Result<void>(Import&)> run;
        std::string file;  // the one refused
    };
    // Shared by the two device cases. The data is complete and good, which leaves the icon as the
    // only reason to fail.
    auto devices = [&] {
        write("devices.json", R"([{"id":1,"ip":"10.0.0.1","icon_url":"dev_images/{a}.png"}])");
        write("deviceAccessSetting.json", "[]");
        write("access.json", "[{}]");
    };
    const Case cases[] = {
        {"a device icon that is a link",
         [&] {
             devices();
             fs::create_symlink(dir() / "outside.png", dir() / "data" / "dev_images" / "{a}.png");
         },
         [](Import& i) { return i.MoveDevice(); }, "dev_images/{a}.png"},
        {"a device icon under a directory that is a link",
         [&] {
             devices();
             // The real directory has to go first, as a link cannot be created where something
             // already exists.
             fs::remove_all(dir() / "data" / "dev_images");
             // The icon is an ordinary file and only the directory above it is a link, so looking
             // at the last part of the path would not be enough.
             test::WriteText(dir() / "elsewhere" / "{a}.png", "png");
             fs::create_directory_symlink(dir() / "elsewhere", dir() / "data" / "dev_images");
         },
         [](Import& i) { return i.MoveDevice(); }, "dev_images/{a}.png"},
        {"a data file that is a link",
         [&] { fs::create_symlink(dir() / "outside.json", dir() / "data" / "groups.json"); },
         [](Import& i) { return i.ProcessGroupFiles().has_value() ? Result<void>(Ok()) : Error{"groups"}; },
         "groups.json"},
        {"a group icon that is a link",
         [&] {
             // A group icon lies directly in the data directory, not under dev_images. It must be
             // looked at before the groups are sent.
             write("groups.json", R"([{"id":2,"name":"hall","icon_url":"{g}.png"}])");
             write("groupbackground.json", "[]");
             fs::create_symlink(dir() / "outside.png", dir() / "data" / "{g}.png");
         },
         [](Import& i) { return i.ProcessGroupFiles().has_value() ? Result<void>(Ok()) : Error{"groups"}; },
         "{g}.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty directory. Links are removed themselves and not followed,
        // so what they point to outside stays in place.
        fs::remove_all(dir() / "data");
        fs::create_directories(dir() / "data" / "dev_images");
        c.arrange();
        sorn.calls.clear();
        // A fresh import for each case, so that no group map or other state passes from one case
        // to the next.
        Import use(sorn, ImportSettings{.dataPath = dataPath(), .sleeper = &sleeper}, modules::DB{}, false);
        EXPECT_FALSE(c.run(use));
        // Requests that only read are allowed before the refusal. What must not appear is one with
        // Put, Post or Change in its name.
        for (const auto& call : sorn.calls) {
            EXPECT_EQ(call.find("Put"), std::string::npos) << call;
            EXPECT_EQ(call.find("Post"), std::string::npos) << call;
            EXPECT_EQ(call.find("Change"), std::string::npos) << call;
        }
    }
    // The error names the file.
    fs::remove_all(dir() / "data");
    fs::create_directories(dir() / "data" / "dev_images");
    devices();
    fs::create_symlink(dir() / "outside.png", dir() / "data" / "dev_images" / "{a}.png");
    auto moved = import().MoveDevice();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, dataPath() + "/dev_images/{a}.png leads outside " + dataPath());
}

// The file name travels in a field of its own, so whoever reports the error can add it once, and
// the message stays as the decoder gave it.
TEST_F(TopologyTest, ADecodingErrorKeepsItsTextAndNamesItsFile) {
    struct Case {
        const char* file;
        std::function<Result<void>(Import&)> run;
    };
    const Case cases[] = {
        {"devices.json", [](Import& i) { return i.MoveDevice(); }},
        {"deviceAccessSetting.json", [](Import& i) { return i.MoveDevice(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // All three files are written anew in each round, which repairs the one broken in the
        // round before.
        write("devices.json", "[]");
        write("deviceAccessSetting.json", "[]");
        write("access.json", "[{}]");
        // The text is cut off in the middle of a record, so decoding fails rather than giving an
        // empty list.
        write(c.file, "[{\"id\":");
        auto moved = import().MoveDevice();
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().file, c.file);
        EXPECT_EQ(moved.error().message.find(".json"), std::string::npos) << "the decoder's own text";
    }
}

// Groups 0 and 1 are not moved, whatever their coordinates. Group 5 goes to 50, while group 6 has
// no translation and is sent as group 0 with the default position 0, 0.
TEST_F(TopologyTest, MoveGroupSkipsGroupZeroAndTheLegacyRootAndTranslatesTheOthers) {
    write("groups.json", R"([{"id":0,"name":"zero","x":1,"y":1},{"id":1,"name":"Root","x":7,"y":7},)"
                         R"({"id":5,"name":"B","x":3,"y":4},{"id":6,"name":"C"}])");
    write("groupbackground.json", "[]");
    sorn.groupMap = {{5, 50}};
    ASSERT_TRUE(import().ProcessGroupFiles());
    // Removes the requests of the group import, which is needed here only to fill the map.
    sorn.calls.clear();
    ASSERT_TRUE(import().MoveGroup());
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"MoveGroup 50 3 4", "MoveGroup 0 0 0"}));
    EXPECT_TRUE(logHas("move group success"));
}

// Builds a link as the new server lists it. Each device is followed by its own port, so (900, 101,
// 1, 102, 2) is link 900 from port 1 of 101 to port 2 of 102.
entity::LinkGetFromSorn newLink(std::int64_t id, std::int64_t from, std::int64_t fromPort, std::int64_t to,
                                std::int64_t toPort) {
    entity::LinkGetFromSorn link;
    link.ID = id;
    link.FromDevice = from;
    link.FromPort = fromPort;
    link.ToDevice = to;
    link.ToPort = toPort;
    return link;
}

// Links are created first, and only then is the server's list read to learn their new IDs, which
// the labels and thresholds need.
TEST_F(TopologyTest, ImportLinksCreatesMatchesLabelsAndSendsThresholds) {
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1","group":4},{"id":2,"ip":"10.0.0.2","group":5}])");
    // Links 13 and 14 differ only in the port at the far end: the one with port 0 is not sent, the
    // other is. Device 9 is unknown, so its address is empty in the request. Link 16 has the same
    // ends as link 12 but another label.
    write("links.json", R"([
        {"id":12,"from_device":1,"from_port":1,"to_device":2,"to_port":2,"from_port_label":"a","to_port_label":"b","use_custom_label":true},
        {"id":13,"from_device":1,"from_port":3,"to_device":9,"to_port":0},
        {"id":14,"from_device":1,"from_port":3,"to_device":9,"to_port":3},
        {"id":15,"from_device":2,"from_port":2,"to_device":1,"to_port":1,"from_port_label":"r"},
        {"id":16,"from_device":1,"from_port":1,"to_device":2,"to_port":2,"from_port_label":"late"}])");
    write("link_threshold_12.json", R"({"id":12,"link_down_severity":3})");
    // A threshold file that cannot be decoded is passed over: no threshold goes out for link 16,
    // and the import still succeeds.
    write("link_threshold_16.json", "not json");
    sorn.deviceIDs = {{"10.0.0.1", 101}, {"10.0.0.2", 102}};
    sorn.links =
        std::vector<entity::LinkGetFromSorn>{newLink(900, 101, 1, 102, 2), newLink(901, 102, 2, 101, 1)};
    // A link the server refuses does not stop the ones after it.
    sorn.failures = {{"PostLink 10.0.0.1:3-:3", Error{"refused"}}};

    ASSERT_TRUE(import().ImportLinks());
    // The number ending a PostLink is the group of the device at the from end: 4 for device 1, 5
    // for device 2. Links 12 and 16 both match 900, so it is labelled twice and "late" stays. Link
    // 15 runs the other way and matches 901, as direction counts.
    EXPECT_EQ(sorn.calls,
              (std::vector<std::string>{"GetNewDeviceIDMap", "PostLink 10.0.0.1:1-10.0.0.2:2 4",
                                        "PostLink 10.0.0.1:3-:3 4", "PostLink 10.0.0.2:2-10.0.0.1:1 5",
                                        "PostLink 10.0.0.1:1-10.0.0.2:2 4", "GetAllLinks",
                                        "PutLinkPortLable 900 a b", "PutLinkThreshold 900",
                                        "PutLinkPortLable 901 r ", "PutLinkPortLable 900 late "}));
    EXPECT_TRUE(sorn.labelledLinks[0].UseCustomLabel);
    EXPECT_EQ(sorn.linkThresholds.at(0).LinkDownSeverity, 3);
    // Three created links and one threshold, each followed by its pause.
    EXPECT_EQ(sleeper.pauses, (std::vector<std::chrono::milliseconds>(4, 50ms)));
    EXPECT_TRUE(logHas("import links success"));
}

// The two failures are treated differently: without the server's list the labels are left out and
// the import succeeds, whereas a refused label ends it with that error.
TEST_F(TopologyTest, ImportLinksSucceedsWithoutTheServersLinkListAndStopsOnAFailedLabel) {
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1"},{"id":2,"ip":"10.0.0.2"}])");
    write("links.json", R"([{"id":1,"from_device":1,"from_port":1,"to_device":2,"to_port":2}])");
    sorn.deviceIDs = {{"10.0.0.1", 101}, {"10.0.0.2", 102}};
    sorn.linksError = Error{"decode links"};
    ASSERT_TRUE(import().ImportLinks());
    EXPECT_EQ(sorn.calls.back(), "GetAllLinks");
    EXPECT_TRUE(logHas("import links success"));

    sorn.linksError.reset();
    // Both server links have the ends of the one legacy link, so both would be labelled. The
    // failure on 5 must keep 6 from being tried.
    sorn.links = std::vector<entity::LinkGetFromSorn>{newLink(5, 101, 1, 102, 2), newLink(6, 101, 1, 102, 2)};
    sorn.failures = {{"PutLinkPortLable 5", Error{"API fail: label"}}};
    EXPECT_EQ(import().ImportLinks().error().message, "API fail: label");
    EXPECT_EQ(sorn.calls.back(), "PutLinkPortLable 5  ");
}

// The walk over every pair that the index replaces.
std::vector<LinkLabelWrite> naivePairs(const std::vector<entity::Link>& legacy,
                                       const std::map<std::int64_t, entity::Device>& devices,
                                       const DeviceIDMap& ids,
                                       const std::vector<entity::LinkGetFromSorn>& links) {
    std::vector<LinkLabelWrite> out;
    // An unknown device gives an empty address, which is then looked up like any other. It can be
    // found if the map has an entry for the empty address.
    const auto ip = [&](std::int64_t id) {
        auto d = devices.find(id);
        return d == devices.end() ? std::string() : d->second.IP;
    };
    // The legacy link is the outer loop, so the pairs come in legacy order and then in the order
    // of the server's list. The order is part of what is compared, as a later label overwrites an
    // earlier one.
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        for (std::size_t j = 0; j < links.size(); ++j) {
            auto from = ids.find(ip(legacy[i].FromDevice));
            auto to = ids.find(ip(legacy[i].ToDevice));
            // Both ends need a new ID; a link with one unknown end matches nothing.
            if (from == ids.end() || to == ids.end()) continue;
            if (links[j].FromDevice == from->second && links[j].ToDevice == to->second &&
                links[j].FromPort == legacy[i].FromPort && links[j].ToPort == legacy[i].ToPort) {
                out.push_back({i, j});
            }
        }
    }
    return out;
}

// The ranges are kept small on purpose, so that shared addresses, repeated links and missing
// devices come up often in 200 rounds.
TEST(MatchLinksTest, GivesTheWritesOfTheWalkOverEveryPair) {
    // The seed is fixed, so a round that fails can be run again with the same build and gives the
    // same data.
    std::mt19937_64 random(20240601);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto pick = [&](int n) { return static_cast<std::int64_t>(random() % n); };
        std::map<std::int64_t, entity::Device> devices;
        DeviceIDMap ids;
        for (int d = 0; d < 8; ++d) {
            entity::Device device;
            device.ID = d;
            // One address in six is empty, and the rest are drawn from six values for eight
            // devices, so several devices share an address.
            device.IP = pick(6) == 0 ? "" : "10.0.0." + std::to_string(pick(6));
            devices[device.ID] = device;
            // About a quarter of the devices add no entry, and two addresses may get the same new
            // ID, as only 100 to 105 are drawn.
            if (pick(4) != 0) ids[device.IP] = 100 + pick(6);
        }
        // The length is 0 to 11, so empty lists are covered as well.
        std::vector<entity::Link> legacy(pick(12));
        for (auto& link : legacy) {
            // Device numbers go up to 9 while only 0 to 7 exist, which gives links with an unknown
            // end.
            link.FromDevice = pick(10);
            link.ToDevice = pick(10);
            link.FromPort = pick(3);
            link.ToPort = pick(3);
        }
        std::vector<entity::LinkGetFromSorn> links(pick(12));
        for (std::size_t j = 0; j < links.size(); ++j) {
            links[j] = newLink(static_cast<std::int64_t>(j), 100 + pick(6), pick(3), 100 + pick(6), pick(3));
        }
        const auto expected = naivePairs(legacy, devices, ids, links);
        const auto got = matchLinks(legacy, devices, ids, links);
        // Has to stop the test when the lengths differ, because the loop below indexes both lists.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].legacyIndex, expected[k].legacyIndex);
            EXPECT_EQ(got[k].newIndex, expected[k].newIndex);
        }
    }
}

// The map can be had from the names of groups already on the server, for a run that does not
// import groups itself. It is kept in the import just as after a group import.
TEST_F(TopologyTest, LoadGroupMapMatchesLegacyGroupsByNameWithoutCreatingAnything) {
    write("groups.json",
          R"([{"id":1,"name":"Root"},{"id":2,"name":"A"},{"id":3,"name":"B"},{"id":4,"name":"gone"}])");
    entity::Group server_root, a1, a2, b;
    server_root.ID = 1, server_root.Name = "Root";
    a1.ID = 30, a1.Name = "A";
    a2.ID = 31, a2.Name = "A";
    b.ID = 40, b.Name = "B";
    sorn.groups = std::vector<entity::Group>{server_root, a1, a2, b};
    auto map = import().LoadGroupMap();
    ASSERT_TRUE(map) << map.error().message;
    // Two server groups are called "A" and the first, 30, is taken. "gone" has no match and is
    // left out without an error, and the root is left out although both sides have it.
    EXPECT_EQ(map.value(), (GroupIDMap{{2, 30}, {3, 40}}));
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetGroups"}));
    write("devices.json", R"([{"id":1,"ip":"10.0.0.1","group":3}])");
    write("deviceAccessSetting.json", "[]");
    ASSERT_TRUE(import().ImportDevice());
    // The device of legacy group 3 goes to 40, which shows that the loaded map is the one the
    // device import uses.
    EXPECT_EQ(sorn.calls.back(), "PostDevice 10.0.0.1 40");
}

}  // namespace
}  // namespace kmt::usecase
