// Every operation of the new server's client against the stand-in new server of both generations.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>

#include "fakes/recording_sleeper.hpp"
#include "sorn/sorn.hpp"
#include "support/scratch.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"
#include "support/test_support.hpp"

namespace kmt::sorn {
namespace {

using json = nlohmann::json;

// The call is evaluated once and its source text goes into the failure message. ASSERT_TRUE
// returns from the enclosing function, so the macro fits only functions returning void; the
// do-while makes it a single statement.
#define ASSERT_DONE(call)                                                          \
    do {                                                                           \
        const auto result_ = (call);                                               \
        ASSERT_TRUE(result_.has_value()) << #call ": " << result_.error().message; \
    } while (0)

// Gives each run a scratch directory with image files and a parameter pair: the generation as
// text, then whether to use TLS.
class SornAgainstStandin : public test::Scratch,
                           public ::testing::WithParamInterface<std::tuple<std::string, bool>> {
protected:
    // The PNG text contains zero bytes, so its length of 16 is passed explicitly; without it the
    // string would end at the first zero. The 16 bytes are the 8-byte signature, a 4-byte chunk
    // length and the chunk name IHDR.
    void SetUp() override {
        test::WriteText(dir() / "data/icons/hall.png",
                        std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16));
        test::WriteText(dir() / "data/bg.jpg", "\xFF\xD8\xFF\xE0jpeg");
        test::WriteText(dir() / "data/dev_images/switch.gif", "GIF89a....");
    }
};

// Runs as one long sequence because later calls need results of earlier ones: groups before
// devices, devices before links and jobs, and an action before the notification that names it. A
// failed ASSERT ends the run there, since the following steps would lack their input.
TEST_P(SornAgainstStandin, EveryOperationIsAcceptedAndApplied) {
    const auto& [generation, tls] = GetParam();
    std::vector<std::string> flags = {"--role", "new", "--version-generation", generation, "--quiet"};
    if (tls) flags.push_back("--tls");
    kmt::test::StandinProcess server(flags);
    ASSERT_TRUE(server.ok()) << server.error();

    test::RecordingSleeper sleeper;
    // The version given to the client has to agree with the generation the server was started
    // with, as the account calls further down are chosen by generation alone.
    const std::string version = generation == "2" ? "1.7.2" : "1.6.1";
    // The sleeper is declared before the client, so it is destroyed after it. The data root points
    // into the scratch directory, which is where the config file is looked for later.
    auto opened = NewSorn({Scheme(server.scheme()), Host("127.0.0.1"), Port(server.port_text()),
                           Username("admin"), Password("pelk"), InstalledVersion(version),
                           WithSleeper(sleeper), WithDataRoot([this] { return (dir() / "root").string(); })});
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // The first star unwraps the result and the second reaches the client it holds; the reference
    // is valid only while opened lives.
    auto& sorn = **opened;
    EXPECT_EQ(sorn.IsNextVersion(), generation == "2");

    // Preferences and settings.
    entity::PasswordPolicy policy;
    policy.MinPasswordLength = 8;
    ASSERT_DONE(sorn.PutPasswordPolicy(policy));
    ASSERT_DONE(sorn.PutMessages({"welcome <b>", "denied", "s"}, {true, false, "s"}));
    entity::Access access;
    access.Username = "site-user";
    // This password is a number while the SNMP one below is text, so both kinds of value pass
    // through the same call.
    access.Password = entity::Any::Number(123456);
    access.SnmpPassword = entity::Any::Text("snmp");
    ASSERT_DONE(sorn.PutDeviceSettingsTemplate(access));
    entity::ManagementInterfaces interfaces;
    interfaces.HTTP = 80;
    interfaces.HTTPS = 443;
    ASSERT_DONE(sorn.PutGlobalDeviceSettings({}, interfaces));
    entity::Email email;
    email.Server = "smtp.example";
    email.Password = "mail-secret";
    entity::Syslog syslog;
    syslog.Port = 514;
    ASSERT_DONE(sorn.PutSystemSettings(syslog, {}, email));
    entity::Preference pref;
    pref.TopologyStyle = 1;
    pref.Language = "en-US";
    pref.TopologyTextSize = 12;
    ASSERT_DONE(sorn.PutAppearanceSettings(pref, {}, {"#ffffff", "s"}));
    ASSERT_DONE(sorn.PutPreferenceDeviceSettings({1, 2, "s"}, pref));
    ASSERT_DONE(sorn.PutTableSpacingSettings(pref));
    ASSERT_DONE(sorn.PutTopologyStyle(pref));
    entity::SecurityView view;
    view.Profile = 1;
    view.SiteID = "legacy-site";
    entity::SecurityViewItems items;
    items.Profiles.Families = {{"switches", {"ssh", "https"}}};
    items.SiteID = "legacy-site";
    ASSERT_DONE(sorn.PutSecurityViewSettings(std::vector{view}, std::vector{items}));
    ASSERT_DONE(sorn.PutBottomLabelSetting({3, "s"}));

    // Topology.
    entity::Group hall;
    hall.ID = 2;
    hall.Name = "Hall & Yard";
    hall.IconURL = "icons/hall.png";
    // Starts as a copy of hall, so the icon has to be cleared again below or both groups would
    // carry it.
    entity::Group line = hall;
    line.ID = 5;
    line.Name = "Line 1";
    line.ParentID = 2;
    line.IconURL = "";
    // The child is passed before its parent: line, ID 5, names hall, ID 2, as ParentID. The call
    // must cope with that order. The returned map is looked up by these same IDs, 2 and 5, when
    // devices, links and moves need a group.
    const auto groups = sorn.PutGroupSettings((dir() / "data").string(), std::vector{line, hall});
    ASSERT_TRUE(groups.has_value()) << groups.error().message;
    ASSERT_EQ(groups->size(), 2u);
    entity::GroupBackground background;
    background.ID = 2;
    background.Path = "bg.jpg";
    background.Width = 640;
    ASSERT_DONE(sorn.PutGroupBackgroundSettings((dir() / "data").string(), std::vector{background}));
    // Adds up the pauses recorded by all calls so far, so how the four seconds are split does not
    // matter, but an extra pause in any earlier call would fail this.
    EXPECT_EQ(std::accumulate(sleeper.pauses.begin(), sleeper.pauses.end(), std::chrono::milliseconds(0)),
              std::chrono::seconds(4));

    entity::Device first;
    first.IP = "10.0.0.1";
    first.Alias = "core";
    first.AccessSetting.ReadCommunity = "public";
    first.AccessSetting.Username = "dev";
    first.AccessSetting.Password = entity::Any::Text("dev-pw");
    // Only the IP differs; alias and credentials are shared, so the IP alone tells the two devices
    // apart.
    entity::Device second = first;
    second.IP = "10.0.0.2";
    ASSERT_DONE(sorn.PostDevice(first, groups->at(2)));
    ASSERT_DONE(sorn.PostDevice(second, groups->at(5)));
    // Must follow both posts, as it supplies the ID, found by IP, that the device calls and the
    // job below use.
    const auto devices = sorn.GetNewDeviceIDMap();
    ASSERT_TRUE(devices.has_value()) << devices.error().message;
    ASSERT_EQ(devices->size(), 2u);
    const std::int64_t first_id = devices->at("10.0.0.1");
    ASSERT_DONE(sorn.MoveDevice(first_id, 10, 20));
    ASSERT_DONE(sorn.PostDeviceAlias(first, first_id, access));
    ASSERT_DONE(sorn.PutDevicePollingSetting(first, first_id));
    // Takes the IP and a full file path, unlike the neighbouring calls, which take the ID.
    ASSERT_DONE(sorn.ChangeDeviceIcon("10.0.0.1", (dir() / "data/dev_images/switch.gif").string()));
    ASSERT_DONE(sorn.MoveGroup(groups->at(5), 3, 4));

    ASSERT_DONE(sorn.PostLink({"10.0.0.1", "10.0.0.2", "1", "2", groups->at(2)}));
    const auto links = sorn.GetAllLinks();
    ASSERT_TRUE(links.has_value()) << links.error().message;
    // There are two layers to check: the call may fail, or succeed without a list. Only after both
    // checks is the double dereference below valid.
    ASSERT_TRUE(links->has_value());
    ASSERT_EQ((*links)->size(), 1u);
    // A copy, so the edits leave the fetched list alone; it keeps the ID that the threshold call
    // also needs.
    auto link = (**links)[0];
    link.FromPortLabel = "uplink";
    link.UseCustomLabel = true;
    ASSERT_DONE(sorn.PutLinkPortLable(link));
    entity::LinkThresholds thresholds;
    thresholds.ID = link.ID;
    thresholds.LinkDownSeverity = 3;
    ASSERT_DONE(sorn.PutLinkThreshold(thresholds));

    // Events, actions, notifications, jobs, config center.
    entity::CustomEvent event;
    event.ID = 70;
    event.Name = "cpu";
    event.Threshold = "{90}";
    event.DevicesIP = std::vector<std::string>{"10.0.0.2", "10.9.9.9"};
    ASSERT_DONE(sorn.PutCustomEventSettings(std::vector{event}));
    ASSERT_TRUE(sorn.CustomEventMap().has_value());
    // The key is 70, the ID set on the event above.
    EXPECT_EQ(sorn.CustomEventMap()->count(70), 1u);
    entity::Action action;
    action.ID = 80;
    action.Type = 1;
    action.Name = "mail ops";
    action.Email = "ops@example";
    const auto actions = sorn.PostAction(action);
    ASSERT_TRUE(actions.has_value()) << actions.error().message;
    ASSERT_TRUE(actions->has_value());
    ASSERT_EQ((*actions)->count(80), 1u);
    entity::Notification notification;
    notification.Name = "on cpu";
    notification.Type = 1;
    notification.Actions = std::vector<std::int64_t>{80};
    notification.Items = std::vector<entity::NotificationItem>{{1, "10.0.0.2"}};
    // The notification refers to action 80, which is a key of the map passed with it, so the map
    // from PostAction has to be kept until here.
    ASSERT_DONE(sorn.PostNotification(*actions, notification));
    entity::Job job;
    job.Name = "backup all";
    job.Action = 1;
    job.Devices = std::vector<std::int64_t>{first_id};
    job.Year = 2026;
    job.Month = 12;
    job.Day = 15;
    job.Hour = 3;
    ASSERT_DONE(sorn.PostJob(job));
    entity::ConfigCenter center;
    entity::ConfigCenterFile file;
    file.MacAddr = "00-11-22-33-44-55";
    file.Filename = "running.ini";
    file.Content = entity::Bytes("[config]");
    center.ConfigFiles = std::vector{file};
    ASSERT_DONE(sorn.SaveConfigCenterFiles(std::vector{center}));
    // Checked on disk, not through the server: the MAC address becomes a directory and the
    // filename lands in its latest folder.
    EXPECT_TRUE(
        std::filesystem::exists(dir() / "root/nms-platform/runtime/generic-processor/data/config_center/"
                                        "00-11-22-33-44-55/latest/running.ini"));

    // Accounts of the server's generation.
    if (generation == "1") {
        const auto users = sorn.GetUsers();
        ASSERT_TRUE(users.has_value()) << users.error().message;
        entity::User user;
        user.Username = "operator 1";
        user.Authority = 131074;
        ASSERT_DONE(sorn.PutUser(user, "Op3rator!pw"));
    } else {
        const auto roles = sorn.GetRolesV2();
        ASSERT_TRUE(roles.has_value()) << roles.error().message;
        ASSERT_TRUE(roles->has_value());
        // An empty list must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE((*roles)->empty());
        const auto users = sorn.GetUsersV2();
        ASSERT_TRUE(users.has_value()) << users.error().message;
        entity::VornuUser user;
        user.Name = "operator 1";
        user.Roles = std::vector{(**roles).back()};
        ASSERT_DONE(sorn.PutUserV2(user, "Op3rator!pw"));
    }
    // Both branches above create an account with this name, so the call and the later check on
    // user_preferences hold for either generation.
    ASSERT_DONE(sorn.PutLanguage(pref, "operator 1"));
    ASSERT_DONE(sorn.LogOut());

    // Read after the logout so that it is counted, and taken from the server itself, which shows
    // what was really stored and not just what the client reported.
    const json state = kmt::test::StandinState(server);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_TRUE(state.at("rejected").empty()) << state.at("rejected").dump(1);
    // A set makes the order of groups irrelevant. The ampersand in "Hall & Yard" shows that the
    // name survives encoding on the way to the server.
    std::set<std::string> group_names;
    for (const auto& g : state.at("groups")) group_names.insert(g.value("name", ""));
    EXPECT_TRUE(group_names.count("Hall & Yard") && group_names.count("Line 1")) << state.at("groups").dump();
    EXPECT_EQ(state.at("devices").size(), 2u);
    EXPECT_EQ(state.at("links").size(), 1u);
    EXPECT_EQ(state.at("custom_events").size(), 1u);
    EXPECT_EQ(state.at("notifications").size(), 1u);
    EXPECT_EQ(state.at("jobs").size(), 1u);
    EXPECT_EQ(state.at("logouts"), 1);
    EXPECT_TRUE(state.at("user_preferences").contains("operator 1")) << state.at("user_preferences").dump();
}

// Three of the four combinations run; generation 1 is covered without TLS only.
INSTANTIATE_TEST_SUITE_P(Generations, SornAgainstStandin,
                         ::testing::Values(std::make_tuple("1", false), std::make_tuple("2", false),
                                           std::make_tuple("2", true)),
                         [](const auto& p) {
                             // Yields names such as generation2_https, which must be unique within
                             // the suite. The parentheses around the conditional are needed
                             // because plus binds tighter.
                             return "generation" + std::get<0>(p.param) +
                                    (std::get<1>(p.param) ? "_https" : "_http");
                         });

}  // namespace
}  // namespace kmt::sorn
