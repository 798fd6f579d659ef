#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "fakes/fake_legacy_server.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

using entity::Any;
using kmt::test::FakeLegacyServer;
using kmt::test::ReadText;
namespace fs = std::filesystem;

// Returns the permission bits alone, without the file type. A path that cannot be examined gives
// 0, so a file that was never written fails a comparison with 0600 instead of going unnoticed.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

unsigned currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Adds a client and a data directory to the scratch directory. No site answer is set here, so the
// targets carry s1, the site the fake reports by itself.
class Topology : public kmt::test::Scratch {
protected:
    void SetUp() override {
        client = server.Open();
        // Later comparisons start here and leave out the requests made while opening.
        opened = server.Count();
        fs::create_directory(data);
    }

    FakeLegacyServer server;
    std::unique_ptr<ThreeX> client;
    size_t opened = 0;
    // The base class is constructed before the members, so dir() can already be used in this
    // initializer.
    const fs::path data = dir() / "data";
};

// A device's own account is used only when the site-wide flag is false, the user name is not empty
// and the password is not null. Otherwise a second request fetches the site-wide account, which
// supplies user name and password, while the SNMP password still comes from the device.
TEST_F(Topology, DeviceAccessUsesTheDevicesOwnAccountOrTheSiteWideOne) {
    server.answers["GET /api/sites/site/s1/preferences/access"] = {
        200, R"([{"username":"site-user","password":777,"snmp_password":5}])"};
    struct Case {
        std::string name;
        std::string answer;
        std::string username;
        Any password;
        Any snmp_password;
        // Tells whether the second request is expected: two requests in total if true, one if
        // false.
        bool asks_site_wide;
    };
    const Case cases[] = {
        {"own account",
         R"([{"use_global_account":false,"username":"dev","password":"pw","snmp_password":"sp"}])", "dev",
         Any::Text("pw"), Any::Text("sp"), false},
        {"own account, numeric passwords",
         R"([{"use_global_account":false,"username":"dev","password":1234,"snmp_password":99.5}])", "dev",
         Any::Text("1234"), Any::Text("99"), false},
        {"own account, empty password counts",
         R"([{"use_global_account":false,"username":"dev","password":""}])", "dev", Any::Text(""),
         Any::Text(""), false},
        {"site-wide flag",
         R"([{"use_global_account":true,"username":"dev","password":"pw","snmp_password":42}])", "site-user",
         Any::Text("777"), Any::Number(42), true},
        {"empty user name", R"([{"use_global_account":false,"username":"","password":"pw"}])", "site-user",
         Any::Text("777"), Any(), true},
        {"no password", R"([{"use_global_account":false,"username":"dev","password":null}])", "site-user",
         Any::Text("777"), Any(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answers["GET /api/devices/ip/10.0.0.7/access/site/s1"] = {200, c.answer};
        const size_t before = server.Count();
        auto setting = client->GetDeviceAccessSetting("10.0.0.7");
        ASSERT_TRUE(setting) << setting.error().message;
        // The records carry no address, so this one comes from the argument of the call.
        EXPECT_EQ(setting->IP, "10.0.0.7");
        EXPECT_EQ(setting->Username, c.username);
        EXPECT_EQ(setting->Password, c.password);
        EXPECT_EQ(setting->SnmpPassword, c.snmp_password);
        EXPECT_EQ(server.Count() - before, c.asks_site_wide ? 2u : 1u);
    }
}

// An empty list and null lead to the same message, whether the device has no record or the
// site-wide list has none. A device answer that cannot be decoded is also printed to standard
// output.
TEST_F(Topology, DeviceAccessFailures) {
    struct Case {
        std::string name;
        kmt::test::Answer device, site_wide;
        std::string error;  // empty: only that it fails
        // Expected standard output; the client ends the printed body with a line break.
        std::string printed;
    };
    const Case cases[] = {
        {"error page", {500, "<html>oops</html>"}, {200, "[]"}, "", "<html>oops</html>\n"},
        {"no record", {200, "[]"}, {200, "[]"}, "no access setting", ""},
        {"null", {200, "null"}, {200, "[]"}, "no access setting", ""},
        {"site-wide list empty",
         {200, R"([{"use_global_account":true}])"},
         {200, "[]"},
         "no access setting",
         ""},
        {"site-wide list broken", {200, R"([{"use_global_account":true}])"}, {500, "x"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answers["GET /api/devices/ip/10.0.0.7/access/site/s1"] = c.device;
        server.answers["GET /api/sites/site/s1/preferences/access"] = c.site_wide;
        ::testing::internal::CaptureStdout();
        auto setting = client->GetDeviceAccessSetting("10.0.0.7");
        // Ends the capture before the first assertion, so that a failing check cannot leave
        // standard output redirected.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(setting);
        if (!c.error.empty()) {
            EXPECT_EQ(setting.error().message, c.error);
        }
        EXPECT_FALSE(setting.error().message.empty());
        EXPECT_EQ(printed, c.printed);
    }
}

// Slash and question mark would otherwise change the path or start a query, so they are sent as
// %2F and %3F, while colons stay as they are. The returned record keeps the address as the caller
// wrote it.
TEST_F(Topology, DeviceAccessEscapesTheAddress) {
    server.answers["GET /api/devices/ip/fe80::1%2Fx%3Fy/access/site/s1"] = {
        200, R"([{"username":"u","password":"p"}])"};
    auto setting = client->GetDeviceAccessSetting("fe80::1/x?y");
    ASSERT_TRUE(setting) << setting.error().message;
    EXPECT_EQ(setting->IP, "fe80::1/x?y");
}

// The body goes to the file before the status decides the result. A 404 therefore leaves its error
// text on disk and still returns a failure, with an empty message.
TEST_F(Topology, DeviceIconIsStreamedIntoDevImagesWhateverTheStatus) {
    // The length of 9 is needed because the data contains a zero byte, at which a plain literal
    // would end after four characters.
    server.answers["GET /resources/icons/url/%7B11-22%7D.png"] = {200, std::string("\x89PNG\0data", 9)};
    server.answers["GET /resources/icons/url/%7Bgone%7D.png"] = {404, "404 page not found"};

    auto ok = client->GetDeviceIcon(data.string(), "{11-22}.png");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ReadText(data / "dev_images" / "{11-22}.png"), std::string("\x89PNG\0data", 9));
    EXPECT_EQ(modeOf(data / "dev_images"), 0750u);
    const auto request = server.RequestsSince(opened).back();
    // Device icons are fetched with the session token, in contrast to the group images further
    // down.
    EXPECT_EQ(request.Header("Authorization"), "tok-123");

    auto missing = client->GetDeviceIcon(data.string(), "{gone}.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "");
    EXPECT_EQ(ReadText(data / "dev_images" / "{gone}.png"), "404 page not found");

    const size_t before = server.Count();
    // These names climb out with dots, hide the climb behind a directory, use a backslash or start
    // at the root. Each is refused before a request is made.
    for (const std::string name : {"../evil.png", "a/../../evil.png", "..\\evil.png", "/tmp/evil.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(client->GetDeviceIcon(data.string(), name));
    }
    EXPECT_EQ(server.Count(), before) << "a refused name is not fetched";
    EXPECT_FALSE(fs::exists(data / "evil.png"));
    EXPECT_FALSE(fs::exists(dir() / "evil.png"));
}

TEST_F(Topology, AnIconManyDevicesNameIsAskedForEachButItsFileWrittenOnlyWhenItsBytesChange) {
    const std::string path = "GET /resources/icons/url/%7Bshared%7D.png";
    const fs::path file = data / "dev_images" / "{shared}.png";
    server.answers[path] = {200, "first"};
    ASSERT_TRUE(client->GetDeviceIcon(data.string(), "{shared}.png"));
    const auto long_ago = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, long_ago);

    const size_t before = server.Count();
    ASSERT_TRUE(client->GetDeviceIcon(data.string(), "{shared}.png"));
    EXPECT_EQ(server.Count(), before + 1) << "every device's icon is asked for";
    EXPECT_EQ(fs::last_write_time(file), long_ago) << "the same bytes are not written again";

    server.answers[path] = {404, "gone now"};
    EXPECT_FALSE(client->GetDeviceIcon(data.string(), "{shared}.png"));
    EXPECT_EQ(ReadText(file), "gone now");
    EXPECT_EQ(modeOf(file), 0666u & ~currentUmask());
}

TEST_F(Topology, ImagesAreNeverWrittenThroughALinkInTheDataDirectory) {
    const fs::path elsewhere = dir() / "elsewhere";
    fs::create_directory(elsewhere);
    test::WriteText(elsewhere / "config.json", "precious");
    server.answers["GET /resources/icons/url/%7B11-22%7D.png"] = {200, "icon"};
    server.answers["GET /api/groups"] = {200, R"([{"id":1,"name":"root","icon_url":"{g1}.png"}])"};
    server.answers["GET /resources/icons/url/%7Bg1%7D.png"] = {200, "icon-1"};
    server.answers["GET /api/groups/id/1/background/site/s1"] = {200, R"([{"path":"images/bg.png"}])"};
    server.answers["GET /images/bg.png"] = {200, "background"};

    // A device icon through a linked dev_images, then through a dangling link at its own name.
    fs::create_directory_symlink(elsewhere, data / "dev_images");
    const auto through_dir = client->GetDeviceIcon(data.string(), "{11-22}.png");
    ASSERT_FALSE(through_dir);
    EXPECT_EQ(through_dir.error().message,
              (data / "dev_images").string() + " is a symbolic link, not a directory");
    fs::remove(data / "dev_images");
    fs::create_directory(data / "dev_images");
    fs::create_symlink(elsewhere / "planted.png", data / "dev_images" / "{11-22}.png");
    const auto through_name = client->GetDeviceIcon(data.string(), "{11-22}.png");
    ASSERT_FALSE(through_name);
    EXPECT_EQ(through_name.error().message,
              "open " + (data / "dev_images" / "{11-22}.png").string() + ": it is a symbolic link");

    // A group icon's link is replaced by the icon; a linked background directory is a problem.
    fs::create_symlink(elsewhere / "config.json", data / "{g1}.png");
    fs::create_directory_symlink(elsewhere, data / "images");
    ASSERT_TRUE(client->GetGroupSetting(data.string()));
    EXPECT_FALSE(fs::is_symlink(data / "{g1}.png"));
    EXPECT_EQ(ReadText(data / "{g1}.png"), "icon-1");
    ASSERT_TRUE(client->GetGroupBackgroundSetting(data.string()));

    EXPECT_EQ(ReadText(elsewhere / "config.json"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
        << "nothing was written where a link points";
}

// GetGroupSetting fetches the icons and remembers the groups; GetGroupBackgroundSetting then walks
// through them and asks for one background each. Both write their images below the data directory.
// A problem with one group's image or background is passed over, and the remaining groups are
// still handled.
TEST_F(Topology, GroupIconsAndBackgroundsGoThroughThePlainClient) {
    server.answers["GET /api/groups"] = {200, R"([
        {"id":1,"name":"root","icon_url":"{g1}.png"},
        {"id":2,"name":"no icon"},
        {"id":3,"name":"missing icon","icon_url":"{g3}.png"},
        {"id":4,"name":"climbing icon","icon_url":"../{g4}.png"}])"};
    server.answers["GET /resources/icons/url/%7Bg1%7D.png"] = {200, "icon-1"};
    // Of two records only the first is used, so second.png is never requested. Its id of 77 is
    // replaced by the group's 1.
    server.answers["GET /api/groups/id/1/background/site/s1"] = {
        200, R"([{"path":"images/bg 1.png","width":9,"id":77},{"path":"second.png"}])"};
    server.answers["GET /api/groups/id/2/background/site/s1"] = {200, "[]"};
    // An answer that cannot be decoded costs this group its background but does not fail the read,
    // unlike a request that breaks.
    server.answers["GET /api/groups/id/3/background/site/s1"] = {500, "<html>"};
    server.answers["GET /api/groups/id/4/background/site/s1"] = {200, R"([{"path":"../../outside.png"}])"};
    server.answers["GET /images/bg%201.png"] = {200, "background-1"};

    auto groups = client->GetGroupSetting(data.string());
    ASSERT_TRUE(groups) << groups.error().message;
    ASSERT_TRUE(groups->has_value());
    EXPECT_EQ(groups->value().size(), 4u);
    EXPECT_EQ(ReadText(data / "{g1}.png"), "icon-1");
    EXPECT_EQ(modeOf(data / "{g1}.png"), 0600u);
    // No answer is set for this icon, so the fake replies with its 404 text, which is stored like
    // an image.
    EXPECT_EQ(ReadText(data / "{g3}.png"), "404 page not found") << "the status is not looked at";

    auto backgrounds = client->GetGroupBackgroundSetting(data.string());
    ASSERT_TRUE(backgrounds) << backgrounds.error().message;
    ASSERT_TRUE(backgrounds->has_value());
    // Four groups give two records: group 2 has an empty list and group 3 an unreadable answer.
    ASSERT_EQ(backgrounds->value().size(), 2u);
    EXPECT_EQ(backgrounds->value()[0].ID, 1) << "the group's identifier replaces the server's";
    EXPECT_EQ(backgrounds->value()[0].Width, 9);
    EXPECT_EQ(backgrounds->value()[1].ID, 4) << "a refused path keeps its record";
    EXPECT_EQ(ReadText(data / "images" / "bg 1.png"), "background-1");
    EXPECT_EQ(modeOf(data / "images"), 0750u);
    EXPECT_EQ(modeOf(data / "images" / "bg 1.png"), 0600u);

    // Icons come right after the group list, and a background image directly follows the record
    // that names it. In image paths the space becomes %20 while the slash stays a separator.
    const std::vector<std::string> expected = {
        "GET /api/groups",
        "GET /resources/icons/url/%7Bg1%7D.png",
        "GET /resources/icons/url/%7Bg3%7D.png",
        "GET /api/groups/id/1/background/site/s1",
        "GET /images/bg%201.png",
        "GET /api/groups/id/2/background/site/s1",
        "GET /api/groups/id/3/background/site/s1",
        "GET /api/groups/id/4/background/site/s1",
    };
    EXPECT_EQ(server.TargetsSince(opened), expected) << "climbing names are neither fetched nor written";
    EXPECT_FALSE(fs::exists(dir() / "{g4}.png"));
    // From the data directory, ../../outside.png would end up beside the scratch directory, so
    // that is where to look.
    EXPECT_FALSE(fs::exists(dir().parent_path() / "outside.png"));
    for (const auto& request : server.RequestsSince(opened)) {
        SCOPED_TRACE(request.target);
        // rfind with position 0 tests for a prefix. Targets outside /api/ are the images, which
        // must go out without token and cookie.
        const bool image = request.target.rfind("/api/", 0) != 0;
        EXPECT_EQ(request.HasHeader("Authorization"), !image);
        EXPECT_EQ(request.HasHeader("Cookie"), !image);
    }

    // Every call of GetGroupSetting adds its groups again.
    ASSERT_TRUE(client->GetGroupSetting(data.string()));
    auto twice = client->GetGroupBackgroundSetting(data.string());
    ASSERT_TRUE(twice);
    // The client now remembers eight groups, each of the four twice, so the two records appear
    // twice as well.
    EXPECT_EQ(twice->value().size(), 4u);
}

// A client that has not read its groups asks for no backgrounds. Once group 5 is known, a broken
// request for its background fails the whole read.
TEST_F(Topology, GroupBackgroundsWithoutGroupsOrOnTransportFailure) {
    auto none = client->GetGroupBackgroundSetting(data.string());
    ASSERT_TRUE(none);
    ASSERT_TRUE(none->has_value()) << "no backgrounds is an empty list, not an absent one";
    EXPECT_TRUE(none->value().empty());

    server.answers["GET /api/groups"] = {200, R"([{"id":5}])"};
    server.answers["GET /api/groups/id/5/background/site/s1"] = {200, "", true};
    ASSERT_TRUE(client->GetGroupSetting(data.string()));
    EXPECT_FALSE(client->GetGroupBackgroundSetting(data.string()));
}

// A link's thresholds arrive as a list, of which the first record is returned and the one with id
// 4 ignored. An empty list has no first record and gives an error that names the path.
TEST_F(Topology, LinksAndTheirOwnThresholds) {
    server.answers["GET /api/links/group/12/site/s1"] = {
        200, R"([{"id":3,"from_device":1,"to_device":2,"speed":"1G"}])"};
    server.answers["GET /api/links/id/3/severityThreshold/site/s1"] = {
        200, R"([{"id":3,"link_down_severity":2,"sfp_volt_over_threshold":5},{"id":4}])"};
    server.answers["GET /api/links/id/4/severityThreshold/site/s1"] = {200, "[]"};
    auto links = client->GetAllLink(12);
    ASSERT_TRUE(links) << links.error().message;
    ASSERT_EQ(links->value().size(), 1u);
    EXPECT_EQ(links->value()[0].Speed, "1G");

    auto thresholds = client->GetLinkSingleThresholds(3);
    ASSERT_TRUE(thresholds) << thresholds.error().message;
    EXPECT_EQ(thresholds->ID, 3);
    EXPECT_EQ(thresholds->LinkDownSeverity, 2);
    EXPECT_EQ(thresholds->SfpVoltOverThreshold, 5);

    auto empty = client->GetLinkSingleThresholds(4);
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().message.find("/api/links/id/4/severityThreshold/site/s1"), std::string::npos);
}

// GetConfigCenter matches the device_id of each file in the first site record with the device
// list, fills in address and MAC, and fetches the content from that address.
TEST_F(Topology, ConfigCenterGainsAddressesAndContents) {
    // Identifier 1 is given twice to show what happens with duplicates: the later device
    // overwrites the earlier one. Custom events do the opposite and take the first match.
    server.answers["GET /api/devices"] = {200, R"([
        {"id":1,"ip":"10.0.0.1","mac":"AA"},{"id":2,"ip":"10.0.0.2","mac":"BB"},{"id":1,"ip":"10.0.0.9","mac":"CC"}])"};
    server.answers["GET /api/ConfigCenter/site/s1/config/records/list/"] = {200, R"([
        {"site_id":"s1","config_files":[
            {"filename":"run&cfg=1#a.ini","device_id":2,"createTime":5},
            {"filename":"old.ini","device_id":7},
            {"filename":"twice.ini","device_id":1}]},
        {"site_id":"s2","config_files":[{"filename":"x.ini","device_id":2}]}])"};
    server
        .answers["GET /api/ConfigCenter/site/s1/config/records/ip/10.0.0.2?filename=run%26cfg%3D1%23a.ini"] =
        {500, std::string("raw\0bytes", 9)};
    server.answers["GET /api/ConfigCenter/site/s1/config/records/ip/10.0.0.1?filename=twice.ini"] = {200,
                                                                                                     "first"};
    server.answers["GET /api/ConfigCenter/site/s1/config/records/ip/10.0.0.9?filename=twice.ini"] = {
        200, "second"};

    auto records = client->GetConfigCenter();
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_EQ(records->value().size(), 2u);
    const auto& files = *records->value()[0].ConfigFiles;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].IP, "10.0.0.2");
    EXPECT_EQ(files[0].MacAddr, "BB");
    EXPECT_EQ(files[0].CreateTime, 5);
    EXPECT_EQ(files[0].Content.data(), std::string("raw\0bytes", 9)) << "the body whatever the status";
    EXPECT_EQ(files[1].IP, "");
    EXPECT_TRUE(files[1].Content.absent()) << "a vanished device's file gets no content";
    EXPECT_EQ(files[2].IP, "10.0.0.9") << "the last matching device wins";
    EXPECT_EQ(files[2].MacAddr, "CC");
    EXPECT_EQ(files[2].Content.data(), "second");
    EXPECT_EQ(records->value()[1].ConfigFiles->at(0).IP, "") << "only the first site record is completed";

    // Both bodies end as a present but empty list, so callers of this read need not tell null from
    // an empty array.
    for (const std::string empty : {"[]", "null"}) {
        SCOPED_TRACE(empty);
        server.answers["GET /api/ConfigCenter/site/s1/config/records/list/"] = {200, empty};
        auto none = client->GetConfigCenter();
        ASSERT_TRUE(none);
        ASSERT_TRUE(none->has_value());
        EXPECT_TRUE(none->value().empty());
    }

    server.answers["GET /api/ConfigCenter/site/s1/config/records/list/"] = {
        200, R"([{"config_files":[{"filename":"f","device_id":1}]}])"};
    server.answers["GET /api/ConfigCenter/site/s1/config/records/ip/10.0.0.1?filename=f"] = {200, "", true};
    EXPECT_FALSE(client->GetConfigCenter()) << "a content request that breaks fails the whole read";
    server.answers["GET /api/devices"] = {200, "<html>"};
    EXPECT_FALSE(client->GetConfigCenter());
}

// Null stays an absent list here, and a readable array counts even with status 500. Text in a
// numeric field such as status fails the whole list.
TEST_F(Topology, DevicesAreReturnedAsDecoded) {
    struct Case {
        kmt::test::Answer answer;
        bool ok;
        bool present;
    };
    const Case cases[] = {
        {{200, "null"}, true, false},    {{200, "[]"}, true, true},
        {{500, "[]"}, true, true},       {{200, R"([{"id":1,"status":"up"}])"}, false, false},
        {{500, "<html>"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        server.answers["GET /api/devices"] = c.answer;
        auto devices = client->GetAllDevices();
        // This has_value belongs to the result and the one below to the list inside it, which may
        // be looked at only after success.
        ASSERT_EQ(devices.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(devices->has_value(), c.present);
        }
    }
}

}  // namespace
}  // namespace kmt::threex
