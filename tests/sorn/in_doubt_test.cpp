// Every kind of creation against a stand-in that applies it and then drops the connection without an
// answer: the server holds the object once, and the client's error says the write is in doubt.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/recording_sleeper.hpp"
#include "sorn/sorn.hpp"
#include "support/scratch.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace kmt::sorn {
namespace {

using json = nlohmann::json;

// What the creations under test build on, made before the fault is set.
struct Made {
    // Identifier the server assigned to the hall, read from the map that PutGroupSettings returns
    // under the test's own ID 2.
    std::int64_t group = 0;
    std::int64_t device = 0;
    // The map PostAction returned for the mail action. The notification case hands it back to the
    // client, because its own action list names 80, the ID the test chose.
    std::optional<usecase::IDMap> actions;
};

// One row ties a client call to the route it ends on and to the list where its effect shows. The
// three must agree: a fault on another route would not fire, and another list would not grow.
struct Creation {
    const char* name;
    const char* generation;
    const char* method;
    // A route pattern with its placeholders left in, not a concrete address.
    const char* path;       // the route the fault is set on
    const char* state_key;  // the stand-in's list of what it holds
    // Reports just success or the error. Calls that return a map, as for groups and actions, are
    // wrapped so that their error, with its in_doubt mark, passes through unchanged.
    std::function<Result<void>(Sorn&, const Made&)> create;
};

// GoogleTest finds this by argument-dependent lookup and prints the kind's name instead of the raw
// bytes of the struct.
void PrintTo(const Creation& c, std::ostream* out) {
    *out << c.name;
}

entity::Device device(const std::string& ip) {
    entity::Device d;
    d.IP = ip;
    d.Alias = "dev " + ip;
    d.AccessSetting.ReadCommunity = "public";
    return d;
}

const Creation k_creations[] = {
    {"group", "1", "POST", "/api/groups/site/{site}", "groups",
     [](Sorn& sorn, const Made&) -> Result<void> {
         // ID 9 and the name Yard differ from the hall's, so the call adds a group instead of
         // meeting the one made in setup.
         entity::Group yard;
         yard.ID = 9;
         yard.Name = "Yard";
         auto made = sorn.PutGroupSettings("", std::vector{yard});
         if (!made) return made.error();
         return Ok();
     }},
    {"device", "1", "POST", "/api/devices/ip/{ip}/site/{site}", "devices",
     [](Sorn& sorn, const Made& made) { return sorn.PostDevice(device("10.0.0.3"), made.group); }},
    {"link", "1", "POST", "/api/links/site/{site}", "links",
     [](Sorn& sorn, const Made& made) {
         return sorn.PostLink({"10.0.0.1", "10.0.0.2", "1", "2", made.group});
     }},
    {"custom_event", "1", "POST", "/api/sites/site/{site}/preferences/custom_events", "custom_events",
     [](Sorn& sorn, const Made&) {
         entity::CustomEvent event;
         event.ID = 70;
         event.Name = "cpu";
         event.Threshold = "{90}";
         event.DevicesIP = std::vector<std::string>{"10.0.0.1"};
         return sorn.PutCustomEventSettings(std::vector{event});
     }},
    {"action", "1", "POST", "/api/actions/site/{site}", "actions",
     [](Sorn& sorn, const Made&) -> Result<void> {
         entity::Action action;
         action.ID = 81;
         action.Type = 1;
         action.Name = "mail night";
         action.Email = "night@example";
         auto map = sorn.PostAction(action);
         if (!map) return map.error();
         return Ok();
     }},
    {"notification", "1", "POST", "/api/notifications/site/{site}", "notifications",
     [](Sorn& sorn, const Made& made) {
         entity::Notification notification;
         notification.Name = "on cpu";
         notification.Type = 1;
         notification.Actions = std::vector<std::int64_t>{80};
         notification.Items = std::vector<entity::NotificationItem>{{1, "10.0.0.1"}};
         return sorn.PostNotification(made.actions, notification);
     }},
    {"job", "1", "POST", "/api/jobSchedulers/site/{site}", "jobs",
     [](Sorn& sorn, const Made& made) {
         entity::Job job;
         job.Name = "backup all";
         job.Action = 1;
         // A job takes the identifier the server gave the device, whereas the notification above
         // names the same device by address.
         job.Devices = std::vector<std::int64_t>{made.device};
         job.Year = 2026;
         job.Month = 12;
         job.Day = 15;
         job.Hour = 3;
         return sorn.PostJob(job);
     }},
    {"user", "1", "PUT", "/api/users/{name}", "users",
     [](Sorn& sorn, const Made&) {
         entity::User user;
         user.Username = "operator";
         user.Authority = 131074;
         return sorn.PutUser(user, "Op3rator!pw");
     }},
    {"user_second_generation", "2", "POST", "/users", "users_v2",
     [](Sorn& sorn, const Made&) -> Result<void> {
         // Reading the roles is a GET on another route, so it does not use up the fault, which
         // waits for POST /users.
         auto roles = sorn.GetRolesV2();
         if (!roles) return roles.error();
         entity::VornuUser user;
         user.Name = "operator";
         user.Roles = std::vector{(**roles).back()};
         return sorn.PutUserV2(user, "Op3rator!pw");
     }},
};

// The parameters are the creation, whether the connection is reset instead of dropped, and whether
// the server speaks TLS. Scratch supplies the directory the client uses as its data root.
class CreationInDoubt : public test::Scratch,
                        public ::testing::WithParamInterface<std::tuple<Creation, bool, bool>> {};

TEST_P(CreationInDoubt, IsAppliedOnceAndReportedInDoubt) {
    const auto& [creation, reset, tls] = GetParam();
    std::vector<std::string> flags = {"--role", "new", "--version-generation", creation.generation,
                                      "--quiet"};
    if (tls) flags.push_back("--tls");
    test::StandinProcess server(flags);
    ASSERT_TRUE(server.ok()) << server.error();
    test::RecordingSleeper sleeper;
    // The version must fit the server's generation, or the client would use the wrong login: "2"
    // gives 1.7.2, otherwise 1.6.1. The generation is wrapped in std::string because == on two
    // char pointers compares addresses.
    auto opened =
        NewSorn({Scheme(server.scheme()), Host("127.0.0.1"), Port(server.port_text()), Username("admin"),
                 Password("pelk"),
                 InstalledVersion(std::string(std::string(creation.generation) == "2" ? "1.7.2" : "1.6.1")),
                 WithSleeper(sleeper), WithDataRoot([this] { return dir().string(); })});
    ASSERT_TRUE(opened) << opened.error().message;
    Sorn& sorn = **opened;

    Made made;
    entity::Group hall;
    hall.ID = 2;
    hall.Name = "Hall";
    auto groups = sorn.PutGroupSettings("", std::vector{hall});
    ASSERT_TRUE(groups) << groups.error().message;
    made.group = groups->at(2);
    ASSERT_TRUE(sorn.PostDevice(device("10.0.0.1"), made.group));
    ASSERT_TRUE(sorn.PostDevice(device("10.0.0.2"), made.group));
    auto ids = sorn.GetNewDeviceIDMap();
    ASSERT_TRUE(ids) << ids.error().message;
    made.device = ids->at("10.0.0.1");
    entity::Action mail;
    mail.ID = 80;
    mail.Type = 1;
    mail.Name = "mail ops";
    mail.Email = "ops@example";
    auto actions = sorn.PostAction(mail);
    ASSERT_TRUE(actions) << actions.error().message;
    made.actions = *actions;
    // Counted after setup, which itself fills some lists: for the device case this is 2, and 3 is
    // expected at the end.
    const std::size_t before = test::StandinState(server).at(creation.state_key).size();

    httplib::Client control(server.url());
    control.enable_server_certificate_verification(false);
    const json rule = {{"path", creation.path},
                       {"method", creation.method},
                       {reset ? "reset_after_apply" : "drop_after_apply", true}};
    auto set = control.Post("/__standin/faults", rule.dump(), "application/json");
    ASSERT_TRUE(set && set->status == 200);

    // The client's connection has carried the requests above, so the creation goes out on a reused
    // one: the case in which the transport would quietly send it again.
    const auto result = creation.create(sorn, made);
    ASSERT_FALSE(result) << "the server gave no answer";
    EXPECT_TRUE(result.error().in_doubt) << result.error().message;

    // Both counts are needed. A repeated device POST would be refused as already existing and
    // leave the list at before + 1, but the fault would then have seen two requests.
    const json state = test::StandinState(server);
    EXPECT_EQ(state.at(creation.state_key).size(), before + 1) << "created once: " << state.dump(1);
    EXPECT_EQ(state.at("faults").at(0).at("seen"), 1) << "the server received the creation once";

    // The client carries on over a fresh connection.
    auto after = sorn.GetDevices();
    EXPECT_TRUE(after) << after.error().message;
}

// Nine creations, two ways of losing the connection and two schemes give 36 tests.
INSTANTIATE_TEST_SUITE_P(Kinds, CreationInDoubt,
                         ::testing::Combine(::testing::ValuesIn(k_creations), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& p) {
                             // Builds names such as link_reset_https. They must be unique and hold
                             // just letters, digits and underscores.
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_reset" : "_dropped") +
                                    (std::get<2>(p.param) ? "_https" : "_http");
                         });

}  // namespace
}  // namespace kmt::sorn
