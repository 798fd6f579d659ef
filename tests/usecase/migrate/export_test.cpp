/*
 * Tests the export use case step by step: its creation by NewExport, then the operations that read
 * from the server and write JSON files and icons into a data directory. The server is a fake that
 * a test fills with answers, or with errors under the name of a call, and that records its calls
 * in order. Most checks follow one pattern: prepare the fake, run one operation, then compare the
 * files, the recorded calls and the error. One test runs several steps with a Summary attached and
 * checks its counts.
 */
#include "usecase/migrate/export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/fake_threex.hpp"
#include "log/log.hpp"
#include "support/install_tree.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::usecase {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::ReadText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that does not decode is reported with its path, and the caller gets an empty T. The check
// is an EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
template <class T>
T decodeFile(const fs::path& path) {
    auto value = entity::Unmarshal<T>(ReadText(path));
    EXPECT_TRUE(value.has_value()) << path << ": " << (value ? "" : value.error().message);
    return value ? *value : T{};
}

class ExportTest : public test::Scratch {
protected:
    // Without a tally the export runs uncounted; the summary test passes one in. The pointer is
    // not owned here, so the tally has to outlive the export.
    Export makeExport(Tally* tally = nullptr) {
        return Export(threex_, dir().string(), modules::DB{}, DefaultSleeper(), tally);
    }
    std::string file(const std::string& name) { return ReadText(dir() / name); }

    test::FakeThreeX threex_;
};

entity::Device device(std::int64_t id, std::string ip, std::string icon = "") {
    entity::Device d;
    d.ID = id;
    d.IP = std::move(ip);
    d.IconURL = std::move(icon);
    d.Alias = "dev" + std::to_string(id);
    return d;
}

// The four polling values 11 to 14 are all different, so a device that receives one in place of
// another is noticed. The SNMP password and the key are parameters because they may arrive as
// text, number, flag or nothing.
entity::DeviceAccessSetting access(std::string ip, entity::Any snmp_password, entity::Any key = {}) {
    entity::DeviceAccessSetting a;
    a.IP = std::move(ip);
    a.IcmpPollingInterval = 11;
    a.SnmpPollingInterval = 12;
    a.IcmpUnreachableWarningThreshold = 13;
    a.SnmpUnreachableWarningThreshold = 14;
    a.SnmpUsername = "snmpuser";
    a.SnmpVersion = 3;
    a.ReadCommunity = "pub";
    a.WriteCommunity = "priv";
    a.Snmpv3SecurityLevel = 2;
    a.Snmpv3PrivacyProtocol = 1;
    a.Snmpv3AuthenticationType = 4;
    a.SnmpPassword = std::move(snmp_password);
    a.Snmpv3EncryptionKey = std::move(key);
    a.Username = "admin";
    a.Password = entity::Any::Text("secret");
    return a;
}

// ---------------------------------------------------------------- NewExport

TEST(NewExport, AcceptsOnlyTheFourVersionTextsAndLeavesTheDirectoryAloneOtherwise) {
    struct Case {
        std::string version;
        bool accepted;
    };
    // The comparison is exact. A leading v, a blank on either side or a fourth number is refused,
    // and so is 3.2.10, although it lies between two accepted versions.
    const Case cases[] = {
        {"3.2.8", true},    {"3.2.9", true},   {"3.2.11", true},  {"3.2.13", true},
        {"3.2.10", false},  {"v3.2.8", false}, {"3.2.8 ", false}, {" 3.2.8", false},
        {"3.2.8.0", false}, {"", false},       {"1.7.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version \"" + c.version + "\"");
        test::FakeThreeX threex;
        // The counter shows more than a flag would: an accepted version prepares the directory
        // exactly once, a refused one not at all.
        int prepared = 0;
        ExportSetup setup;
        setup.installation = {std::filesystem::path("/opt/bin"), c.version, modules::DB{}};
        // The path does not exist and nothing is created there; the test is about whether the step
        // is called, not about its work.
        setup.prepare_data_path = [&] {
            ++prepared;
            return Result<std::string>(std::string("/nonexistent/data"));
        };
        auto created = NewExport(threex, setup);
        EXPECT_EQ(created.has_value(), c.accepted);
        EXPECT_EQ(prepared, c.accepted ? 1 : 0);
        if (!c.accepted) {
            EXPECT_EQ(created.error().message,
                      "current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13");
        }
        EXPECT_THAT(threex.calls, IsEmpty()) << "creating the use case sends no request";
    }
}

TEST(NewExport, PassesUpTheErrorsOfItsStepsAndPreparesNothingBeforeTheSettingsAreRead) {
    struct Case {
        std::string failing;  // which step fails
        bool prepared;
    };
    // The steps run in the order version, database, data directory. A failure in either of the
    // first two must end the creation before the directory is touched.
    const Case cases[] = {{"version", false}, {"database", false}, {"data", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        test::FakeThreeX threex;
        bool prepared = false;
        ExportSetup setup;
        // All settings start out good and one is then replaced by an error, so a case fails for a
        // single reason.
        setup.installation.version = std::string("3.2.13");
        setup.installation.database = modules::DB{};
        if (c.failing == "version") setup.installation.version = Error{"open version.json: no such file"};
        if (c.failing == "database") setup.installation.database = Error{"bad db_port"};
        setup.prepare_data_path = [&]() -> Result<std::string> {
            prepared = true;
            // This step would fail in all three cases. When an earlier one fails, its own message
            // must come back, not this one.
            return Error{"mkdir data: permission denied"};
        };
        auto created = NewExport(threex, setup);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(prepared, c.prepared);
        const std::string expected = c.failing == "version"    ? "open version.json: no such file"
                                     : c.failing == "database" ? "bad db_port"
                                                               : "mkdir data: permission denied";
        EXPECT_EQ(created.error().message, expected);
    }
}

// ---------------------------------------------------------------- ExportPreference

TEST_F(ExportTest, PreferenceWritesFifteenFilesInReadOrderWithoutAskingForTheLoginMessages) {
    // The inner braces make one default preference, so the list has one element and is not empty.
    threex_.preference = std::vector<entity::Preference>{{}};
    threex_.syslog = std::vector<entity::Syslog>{{514, "s1"}};
    threex_.syslog_status = std::vector<entity::SyslogStatus>{};
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportPreference());
    EXPECT_THAT(
        FilesIn(dir()),
        ElementsAre("access.json", "background.json", "bottomLable.json", "deviceAlias.json", "email.json",
                    "linkColors.json", "linkThresholds.json", "managementInterfaces.json",
                    "passwordPolicy.json", "preference.json", "securityview.json", "securityviewItem.json",
                    "suppress.json", "syslog.json", "syslogStatus.json"));
    // Thirteen calls lead to fifteen files: syslogStatus.json and securityviewItem.json have no
    // recorded call of their own. The order is part of the check, because a failing read decides
    // which files already exist.
    EXPECT_THAT(threex_.calls,
                ElementsAre("GetPreferenceSetting", "GetAccessSetting", "GetBackgroundSetting",
                            "GetPasswordPolicySetting", "GetSuppressSettings", "GetDeviceAlias",
                            "GetLinkThresholds", "GetLinkColors", "GetManagementInterfaces", "GetSyslog",
                            "GetEmail", "GetSecurityViewSetting", "GetBottomLabelSetting"));
    EXPECT_EQ(file("syslog.json"), "[\n {\n  \"port\": 514,\n  \"site_id\": \"s1\"\n }\n]");
    // An empty list is written as "[]" and a value the fake was never given as "null". The two
    // must stay distinct in the files.
    EXPECT_EQ(file("syslogStatus.json"), "[]");
    EXPECT_EQ(file("access.json"), "null");
    EXPECT_THAT(logged(), HasSubstr("write file syslogStatus.json success"));
}

TEST_F(ExportTest, PreferenceStopsAtTheFirstFailingReadKeepingWhatWasWritten) {
    // This is the fifth read. The four files of the reads before it stay on disk, and nothing
    // after it is asked for or written.
    threex_.fail["GetSuppressSettings"] = Error{"suppress read failed"};
    auto exp = makeExport();
    auto result = exp.ExportPreference();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "suppress read failed");
    EXPECT_THAT(FilesIn(dir()),
                ElementsAre("access.json", "background.json", "passwordPolicy.json", "preference.json"));
}

// ---------------------------------------------------------------- ExportGroup

TEST_F(ExportTest, GroupWritesGroupsAndBackgroundsAndReturnsTheGroupsAsRead) {
    entity::Group a, b;
    // The IDs 7 and 3 are not in ascending order, so the check below would notice if the export
    // sorted the groups.
    a.ID = 7;
    a.Name = "plant";
    b.ID = 3;
    b.Name = "office";
    threex_.groups = std::vector<entity::Group>{a, b};
    threex_.group_backgrounds = std::vector<entity::GroupBackground>{};
    auto exp = makeExport();
    auto groups = exp.ExportGroup();
    ASSERT_TRUE(groups);
    // Two layers have to be opened: the result, which may be an error, and the list inside it,
    // which may be absent.
    ASSERT_TRUE(groups->has_value());
    ASSERT_EQ((*groups)->size(), 2u);
    EXPECT_EQ((**groups)[0].ID, 7);
    EXPECT_EQ((**groups)[1].ID, 3);
    EXPECT_EQ(decodeFile<entity::List<entity::Group>>(dir() / "groups.json")->size(), 2u);
    EXPECT_EQ(file("groupbackground.json"), "[]");
}

TEST_F(ExportTest, GroupFailuresKeepOnlyWhatWasWrittenBefore) {
    struct Case {
        std::string failing;
        std::vector<std::string> files;
    };
    // A failure of the first read leaves no file at all; a failure of the second leaves the
    // groups.json that was written in between.
    const Case cases[] = {{"GetGroupSetting", {}}, {"GetGroupBackgroundSetting", {"groups.json"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        fs::remove_all(dir());
        fs::create_directories(dir());
        // Assigning the whole map drops the failure set for the previous case.
        threex_.fail = {{c.failing, Error{"boom"}}};
        auto exp = makeExport();
        auto groups = exp.ExportGroup();
        ASSERT_FALSE(groups);
        EXPECT_EQ(groups.error().message, "boom");
        EXPECT_EQ(FilesIn(dir()), c.files);
    }
}

// ---------------------------------------------------------------- ExportDevices

TEST_F(ExportTest, DevicesFetchOnlyIconsWhoseNameBeginsWithABraceAfterRemovingTheFolder) {
    struct Case {
        std::string icon_url;
        std::string fetched;  // empty: no fetch
    };
    // The folder text "dev_images/" is taken out wherever it stands and as often as it occurs, and
    // the brace is looked for afterwards. "dev_images/dev_images/{x}.png" becomes "{x}.png", and
    // "{a}dev_images/b.png" becomes "{a}b.png"; "switch.png" has no brace in front and is not
    // fetched.
    const Case cases[] = {
        {"dev_images/{5f2a}.png", "{5f2a}.png"},
        {"dev_images/", ""},
        {"", ""},
        {"dev_images/switch.png", ""},
        {"{abc}.png", "{abc}.png"},
        {"dev_images/dev_images/{x}.png", "{x}.png"},
        {"{a}dev_images/b.png", "{a}b.png"},
    };
    std::vector<entity::Device> devices;
    int n = 0;
    for (const auto& c : cases) {
        const auto ip = "10.0.0." + std::to_string(++n);
        devices.push_back(device(n, ip, c.icon_url));
        // Every device needs its access setting here, even where no icon is expected, since a
        // missing one ends the device export.
        threex_.access_by_ip[ip] = access(ip, entity::Any::Text("pw"));
        if (!c.fetched.empty()) threex_.icon_bytes[c.fetched] = "PNG" + c.fetched;
    }
    threex_.devices = devices;
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportDevices());
    std::vector<std::string> icon_calls;
    // "GetDeviceIcon " with its blank has 14 characters; what follows is the icon name that was
    // asked for.
    for (const auto& call : threex_.calls)
        if (call.rfind("GetDeviceIcon ", 0) == 0) icon_calls.push_back(call.substr(14));
    EXPECT_THAT(icon_calls, ElementsAre("{5f2a}.png", "{abc}.png", "{x}.png", "{a}b.png"));
    // The icon is stored under dev_images with the name that was fetched, byte for byte as
    // received.
    EXPECT_EQ(file("dev_images/{5f2a}.png"), "PNG{5f2a}.png");
    // The device keeps the icon reference the server sent.
    auto written = decodeFile<entity::List<entity::Device>>(dir() / "devices.json");
    EXPECT_EQ((*written)[0].IconURL, "dev_images/{5f2a}.png");
}

TEST_F(ExportTest, DevicesWarnAboutAnIconThatCannotBeFetchedAndStillExportTheDevice) {
    // The fake has been given no bytes for this icon, so the fetch fails while everything else
    // about the device is in order.
    threex_.devices = std::vector<entity::Device>{device(1, "10.0.0.1", "dev_images/{gone}.png")};
    threex_.access_by_ip["10.0.0.1"] = access("10.0.0.1", entity::Any::Text("pw"));
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportDevices());
    // A lost icon costs a log line naming the device and the icon, not the export.
    EXPECT_THAT(logged(), HasSubstr("get device icon error 10.0.0.1 icon {gone}.png not found"));
    EXPECT_EQ(decodeFile<entity::List<entity::Device>>(dir() / "devices.json")->size(), 1u);
}

TEST_F(ExportTest, DevicesTakeTheirAccessSettingsWithPasswordsInDisplayForm) {
    struct Case {
        entity::Any snmp_password;
        entity::Any key;
        std::string shown_password;
        std::string shown_key;
    };
    // Text passes unchanged and an absent value is shown as "<nil>". Numbers change to the
    // exponent form when they are large: 123456 stays as it is, while 1234567 turns into
    // "1.234567e+06".
    const Case cases[] = {
        {entity::Any::Text("own-secret"), entity::Any::Text("k"), "own-secret", "k"},
        {entity::Any::Number(1234567), entity::Any{}, "1.234567e+06", "<nil>"},
        {entity::Any{}, entity::Any::Number(12345678), "<nil>", "1.2345678e+07"},
        {entity::Any::Number(123456), entity::Any::Number(0.0001), "123456", "0.0001"},
        {entity::Any::Flag(true), entity::Any::Number(12.5), "true", "12.5"},
    };
    std::vector<entity::Device> devices;
    int n = 0;
    for (const auto& c : cases) {
        const auto ip = "10.0.1." + std::to_string(++n);
        auto d = device(n, ip);
        d.Model = "M" + std::to_string(n);
        // This value must be gone afterwards: the 11 from the access setting replaces it. The
        // model, set just above, is not part of the access setting and must survive.
        d.IcmpPollingInterval = 999;
        devices.push_back(d);
        threex_.access_by_ip[ip] = access(ip, c.snmp_password, c.key);
    }
    threex_.devices = devices;
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportDevices());

    auto written = decodeFile<entity::List<entity::Device>>(dir() / "devices.json");
    auto settings = decodeFile<entity::List<entity::DeviceAccessSetting>>(dir() / "deviceAccessSetting.json");
    // Both sizes are checked with ASSERT because the loop below indexes the two lists together.
    ASSERT_EQ(written->size(), std::size(cases));
    ASSERT_EQ(settings->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& d = (*written)[i];
        EXPECT_EQ(d.SnmpPassword, cases[i].shown_password);
        EXPECT_EQ(d.Snmpv3EncryptionKey, cases[i].shown_key);
        EXPECT_EQ(d.IcmpPollingInterval, 11);
        EXPECT_EQ(d.SnmpPollingInterval, 12);
        EXPECT_EQ(d.IcmpUnreachableWarningThreshold, 13);
        EXPECT_EQ(d.SnmpUnreachableWarningThreshold, 14);
        EXPECT_EQ(d.SnmpUsername, "snmpuser");
        EXPECT_EQ(d.SnmpVersion, 3);
        EXPECT_EQ(d.ReadCommunity, "pub");
        EXPECT_EQ(d.WriteCommunity, "priv");
        EXPECT_EQ(d.Snmpv3SecurityLevel, 2);
        EXPECT_EQ(d.Snmpv3PrivacyProtocol, 1);
        EXPECT_EQ(d.Snmpv3AuthenticationType, 4);
        EXPECT_EQ(d.Model, "M" + std::to_string(i + 1)) << "other members stay as the server sent them";
        // The access setting file keeps the values as decoded.
        EXPECT_EQ((*settings)[i].IP, d.IP);
        // In this file a number is still a number and an absent value still absent; the conversion
        // to text applies to the device records alone.
        EXPECT_EQ((*settings)[i].SnmpPassword.kind(), cases[i].snmp_password.kind());
    }
    // One password in its two forms: the bare number 1234567 in the access settings and the quoted
    // "1.234567e+06" in the devices.
    EXPECT_THAT(file("deviceAccessSetting.json"), HasSubstr("\"snmp_password\": 1234567,"));
    EXPECT_THAT(file("devices.json"), HasSubstr("\"snmp_password\": \"1.234567e+06\","));
}

TEST_F(ExportTest, DevicesWriteNoFileWhenAnAccessSettingIsMissing) {
    threex_.devices =
        std::vector<entity::Device>{device(1, "10.0.0.1"), device(2, "10.0.0.2"), device(3, "10.0.0.3")};
    // The second of three devices has no access setting. The first was read successfully, yet no
    // file is written, so the files come after the last read.
    threex_.access_by_ip["10.0.0.1"] = access("10.0.0.1", entity::Any::Text("a"));
    threex_.access_by_ip["10.0.0.3"] = access("10.0.0.3", entity::Any::Text("c"));
    auto exp = makeExport();
    auto result = exp.ExportDevices();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no access setting");
    EXPECT_THAT(FilesIn(dir()), IsEmpty());
    // Device 3 has a setting but is not asked for any more: the read of device 2 is the last call.
    EXPECT_THAT(threex_.calls.back(), "GetDeviceAccessSetting 10.0.0.2");
}

TEST_F(ExportTest, DevicesWithoutAnyDeviceKeepTheListAsItArrived) {
    struct Case {
        entity::List<entity::Device> devices;
        std::string devices_json;
    };
    // An absent list stays "null" and an empty one stays "[]" in devices.json. The list of access
    // settings is "null" in both cases, as no device added to it.
    const Case cases[] = {{std::nullopt, "null"}, {std::vector<entity::Device>{}, "[]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices_json);
        threex_.devices = c.devices;
        auto exp = makeExport();
        ASSERT_TRUE(exp.ExportDevices());
        EXPECT_EQ(file("devices.json"), c.devices_json);
        EXPECT_EQ(file("deviceAccessSetting.json"), "null");
    }
}

// ---------------------------------------------------------------- ExportLinks

entity::Link link(std::int64_t id, std::int64_t group) {
    entity::Link l;
    l.ID = id;
    l.Group = group;
    l.FromPort = 1;
    l.ToPort = 2;
    return l;
}

// The baseline that a link's own thresholds are compared with. Tests copy it and change one value
// to make a link differ.
entity::LinkThresholds siteWide() {
    entity::LinkThresholds t;
    t.ID = 1;
    t.SiteID = "site";
    t.LinkDownSeverity = 3;
    t.LinkUpSeverity = 1;
    t.BandwidthOverSeverity = 2;
    t.BandwidthOverThreshold = 80;
    t.PacketErrorSeverity = 2;
    t.PacketErrorThreshold = 5;
    t.SfpVoltOverThreshold = 36;
    return t;
}

TEST_F(ExportTest, LinksGetAThresholdFileOnlyWhereTheirOwnValuesDiffer) {
    threex_.links_by_group[7] = std::vector<entity::Link>{link(100, 7), link(101, 7)};
    threex_.links_by_group[3] = std::vector<entity::Link>{link(102, 3), link(103, 3)};
    threex_.link_thresholds = std::vector<entity::LinkThresholds>{siteWide()};
    auto same_but_ids = siteWide();
    // ID and site differ from the baseline for any link and say nothing about its thresholds, so
    // link 100 must not get a file.
    same_but_ids.ID = 100;
    same_but_ids.SiteID = "other";
    auto packet_error = siteWide();
    packet_error.ID = 101;
    packet_error.PacketErrorThreshold = 6;
    auto last_value = siteWide();
    last_value.ID = 102;
    // Changing the last value that siteWide sets, from 36 to 37, shows that the comparison does
    // not stop after the first few members.
    last_value.SfpVoltOverThreshold = 37;
    // Link 103 has no entry, so its read fails; the export goes on without a file for it.
    threex_.thresholds_by_link = {{100, same_but_ids}, {101, packet_error}, {102, last_value}};  // 103 fails
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportLinks({7, 3}));

    EXPECT_THAT(FilesIn(dir()),
                ElementsAre("link_threshold_101.json", "link_threshold_102.json", "links.json"));
    auto own = decodeFile<entity::LinkThresholds>(dir() / "link_threshold_101.json");
    EXPECT_EQ(own.ID, 101);
    EXPECT_EQ(own.PacketErrorThreshold, 6);
    EXPECT_EQ(file("link_threshold_101.json").front(), '{') << "one record, not a list";
    auto links = decodeFile<entity::List<entity::Link>>(dir() / "links.json");
    ASSERT_EQ(links->size(), 4u);
    EXPECT_EQ((*links)[0].ID, 100);
    EXPECT_EQ((*links)[2].ID, 102);
    // All groups are read first, in the order given, then the site-wide values once, then the
    // links one by one. The baseline has to be there before the first link can be compared.
    EXPECT_THAT(threex_.calls, ElementsAre("GetAllLink 7", "GetAllLink 3", "GetLinkThresholds",
                                           "GetLinkSingleThresholds 100", "GetLinkSingleThresholds 101",
                                           "GetLinkSingleThresholds 102", "GetLinkSingleThresholds 103"));
}

TEST_F(ExportTest, TheSummaryCountsWhatTheRunDidUpToTheStepThatFailed) {
    threex_.groups = std::vector<entity::Group>{{}, {}};
    threex_.links_by_group[7] = std::vector<entity::Link>{link(100, 7), link(101, 7), link(102, 7)};
    threex_.link_thresholds = std::vector<entity::LinkThresholds>{siteWide()};
    auto differs = siteWide();
    differs.PacketErrorThreshold = 6;
    // Link 100 equals the baseline and is ignored, 101 differs and is written, and 102 has no
    // entry and fails. That gives 2 read, 1 written, 1 ignored and 1 failed.
    threex_.thresholds_by_link = {{100, siteWide()}, {101, differs}};  // 102 fails
    threex_.fail["GetAllDevices"] = Error{"devices refused"};
    Summary summary(Summary::Run::Export);
    auto exp = makeExport(&summary);
    // The steps need one common signature. ExportGroup returns the groups as well, so its wrapper
    // reduces the outcome to success or error.
    const std::pair<const char*, std::function<Result<void>()>> steps[] = {
        {"ExportPreference", [&] { return exp.ExportPreference(); }},
        {"ExportGroup", [&]() -> Result<void> { return exp.ExportGroup() ? Ok() : Error{"groups"}; }},
        {"ExportLinks", [&] { return exp.ExportLinks({7}); }},
        {"ExportDevices", [&] { return exp.ExportDevices(); }},
    };
    for (const auto& [name, run] : steps) {
        // The start is reported before the step runs, so what the export counts falls between the
        // start and the end of that step.
        summary.StepStarted(name, {});
        auto result = run();
        // StepEnded gets a pointer into the local result, or null for success; the result is still
        // alive during the call.
        summary.StepEnded(name, result ? nullptr : &result.error());
    }
    summary.Finish(false, 1);

    struct Expect {
        Kind kind;
        std::int64_t read, written, ignored, failed;
    };
    // The settings count by file, fifteen in all, and the others by object. The devices stay at
    // zero since their list could not be read at all; that failure belongs to the step, not to a
    // single device.
    const Expect expected[] = {
        {Kind::Settings, 15, 15, 0, 0},     {Kind::Groups, 2, 2, 0, 0}, {Kind::Links, 3, 3, 0, 0},
        {Kind::LinkThresholds, 2, 1, 1, 1},  // one equals the site-wide values, one read failed
        {Kind::Devices, 0, 0, 0, 0},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(KindName(e.kind));
        const auto& row = summary.Row(e.kind);
        EXPECT_EQ(row.read, e.read);
        EXPECT_EQ(row.written, e.written);
        EXPECT_EQ(row.ignored, e.ignored);
        EXPECT_EQ(row.failed, e.failed);
    }
    // An ignored record must come with its reason, here that its values equal the site-wide ones.
    EXPECT_EQ(summary.Row(Kind::LinkThresholds).reasons.count(ReasonText(Reason::SiteWideThresholds)), 1u);
    const auto json = nlohmann::json::parse(summary.Json());
    // The failed step and its message appear in the JSON as well as in the last line of the table.
    EXPECT_EQ(json["failed_step"], "ExportDevices");
    EXPECT_EQ(json["error"], "devices refused");
    EXPECT_THAT(summary.Table(), HasSubstr("the run ended at ExportDevices: devices refused\n"));
}

TEST_F(ExportTest, LinksWithoutSiteWideThresholds) {
    struct Case {
        std::string name;
        bool read_fails;
        entity::List<entity::LinkThresholds> site_wide;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        // Nothing to compare with: a failed read writes no per-link file and is no error.
        {"read fails", true, std::vector<entity::LinkThresholds>{siteWide()}, {"links.json"}},
        // An empty answer leaves nothing to compare with either: every link's own values are kept.
        {"empty list",
         false,
         std::vector<entity::LinkThresholds>{},
         {"link_threshold_100.json", "link_threshold_101.json", "links.json"}},
        {"null", false, std::nullopt, {"link_threshold_100.json", "link_threshold_101.json", "links.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        fs::create_directories(dir());
        threex_.links_by_group[1] = std::vector<entity::Link>{link(100, 1), link(101, 1)};
        threex_.link_thresholds = c.site_wide;
        // Both links carry exactly the site-wide values, so with a baseline neither would get a
        // file. Files that appear here are there because nothing could be compared.
        threex_.thresholds_by_link = {{100, siteWide()}, {101, siteWide()}};
        threex_.fail.clear();
        // The fake also holds a usable list in this case, but the failure has to win over it.
        if (c.read_fails) threex_.fail["GetLinkThresholds"] = Error{"thresholds down"};
        auto exp = makeExport();
        ASSERT_TRUE(exp.ExportLinks({1}));
        EXPECT_EQ(FilesIn(dir()), c.files);
    }
}

TEST_F(ExportTest, LinksOfNoGroupAreAnEmptyListAndAGroupReadFailureWritesNothing) {
    auto exp = makeExport();
    // With no group there is no link to read, yet links.json is still written, as "[]" and not
    // "null", and the site-wide thresholds are still asked for.
    ASSERT_TRUE(exp.ExportLinks({}));
    EXPECT_EQ(file("links.json"), "[]");
    EXPECT_THAT(threex_.calls, ElementsAre("GetLinkThresholds"));

    // The file of the first run is removed, so an empty directory afterwards speaks for the second
    // run alone.
    fs::remove(dir() / "links.json");
    // The key contains the group, so group 1 is read and group 4 fails. The links already read are
    // dropped, and links.json is not written.
    threex_.fail["GetAllLink 4"] = Error{"links down"};
    auto result = exp.ExportLinks({1, 4, 5});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "links down");
    EXPECT_THAT(FilesIn(dir()), IsEmpty());
}

// ---------------------------------------------------------------- one read, one file

TEST_F(ExportTest, SingleReadOperationsWriteTheirFileOrNothing) {
    struct Case {
        std::string read;
        std::string file;
        // A pointer to a member function lets one loop drive five operations that share the same
        // shape of one read and one file.
        Result<void> (Export::*operation)();
    };
    const Case cases[] = {
        {"GetConfigCenter", "configcenter.json", &Export::ExportConfigCenter},
        {"GetCustomEvent", "customevent.json", &Export::ExportCustomEvent},
        {"GetActions", "actions.json", &Export::ExportActions},
        {"GetNotifications", "notification.json", &Export::ExportNotifications},
        {"GetJobs", "job.json", &Export::ExportJobs},
    };
    entity::Job job;
    job.ID = 9;
    job.Devices = std::vector<std::int64_t>{1, 2};
    threex_.jobs = std::vector<entity::Job>{job};
    threex_.config_center = std::vector<entity::ConfigCenter>{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        fs::remove_all(dir());
        fs::create_directories(dir());
        threex_.fail = {{c.read, Error{c.read + " failed"}}};
        auto exp = makeExport();
        // The outer parentheses are needed: a call binds more tightly than .* and would otherwise
        // be applied to c.operation.
        auto failed = (exp.*c.operation)();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, c.read + " failed");
        EXPECT_THAT(FilesIn(dir()), IsEmpty());

        threex_.fail.clear();
        // The same object is used again after its failure, so a failed read must leave nothing
        // behind that blocks a second try.
        ASSERT_TRUE((exp.*c.operation)());
        EXPECT_THAT(FilesIn(dir()), ElementsAre(c.file));
        EXPECT_THAT(logged(), HasSubstr("write file " + c.file + " success"));
    }
    EXPECT_EQ(
        decodeFile<entity::List<entity::Job>>(dir().parent_path() / dir().filename() / "job.json")->at(0).ID,
        9);
    // Masked to the permission bits and compared exactly: the owner may read and write, and nobody
    // else has access.
    EXPECT_EQ(fs::status(dir() / "job.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ExportTest, DoneLogsOutAndReportsTheLogoutError) {
    auto exp = makeExport();
    ASSERT_TRUE(exp.Done());
    threex_.fail["LogOut"] = Error{""};
    auto result = exp.Done();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "");
    // Two calls of Done send two logouts; the object does not remember that the first one
    // succeeded, which is how the failure set in between can reach the second.
    EXPECT_THAT(threex_.calls, ElementsAre("LogOut", "LogOut"));
}

}  // namespace
}  // namespace kmt::usecase
