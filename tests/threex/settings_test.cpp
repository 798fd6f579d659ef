/*
 * Runs the settings reads of the ThreeX client against a fake legacy server that answers from a
 * table and records each request. A test stores a body in server.answers under the method and
 * escaped target, calls a read, then compares the decoded records and the recorded targets.
 * Answers stay in the table until they are overwritten, so later steps of a test still see the
 * earlier ones. Results have two layers: the outer one holds a value or an error, and the list
 * inside it may be absent, which is how a JSON null differs from an empty array.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_legacy_server.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

using entity::Any;
using kmt::test::FakeLegacyServer;

// GoogleTest builds a new fixture for each test, so answers, recorded requests and the client
// never carry over from one test to the next.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // This answer has to be in place before Open, since the client learns its site there. The
        // braces in the identifier show up as %7B and %7D in the targets below.
        server.answers["GET /api/sites/online"] = {200, R"([{"site_id":"{S-1}"}])"};
        client = server.Open();
        // Taken after opening, so that TargetsSince(opened) leaves out the requests that opening
        // itself made.
        opened = server.Count();
    }
    FakeLegacyServer server;
    std::unique_ptr<ThreeX> client;
    size_t opened = 0;
};

// Runs a plain read and tells whether it succeeded and whether its list was present, with its size.
struct Outcome {
    // False when the read returned an error; the other two fields then keep their defaults.
    bool ok = false;
    // False with ok true means the server sent null: the read worked but there is no list.
    bool present = false;
    size_t size = 0;
};
// Flattens both layers of a result, so that reads with different record types fit into one table.
// An array of two records gives {true, true, 2}, null gives {true, false, 0} and an error gives
// {false, false, 0}.
template <class T>
Outcome outcomeOf(Result<entity::List<T>> result) {
    // Has to come first, because the next line reaches into the result, which holds no list after
    // an error.
    if (!result) return {};
    return {true, result->has_value(), result->has_value() ? result->value().size() : 0};
}

// Crosses 14 reads with 5 bodies, so each read is tried with each kind of answer.
TEST_F(Settings, PlainReadsAskTheirPathAndDecodeWhateverTheStatus) {
    // Pairs a target with the call that should ask for it. The std::function hides the record
    // type, which differs from read to read.
    struct Read {
        std::string target;
        std::function<Outcome(ThreeX&)> run;
    };
    const std::string site = "%7BS-1%7D";
    const Read reads[] = {
        {"/api/sites/site/" + site + "/preferences/password_policy",
         [](ThreeX& x) { return outcomeOf(x.GetPasswordPolicySetting()); }},
        {"/login/messages", [](ThreeX& x) { return outcomeOf(x.GetMessagesSettings()); }},
        {"/api/sites/site/" + site + "/preferences/login/suppress",
         [](ThreeX& x) { return outcomeOf(x.GetSuppressSettings()); }},
        {"/api/sites/site/" + site + "/preferences/severityThreshold/links",
         [](ThreeX& x) { return outcomeOf(x.GetLinkThresholds()); }},
        {"/api/sites/site/" + site + "/preferences/device_alias",
         [](ThreeX& x) { return outcomeOf(x.GetDeviceAlias()); }},
        {"/api/sites/site/" + site + "/preferences/colors/link",
         [](ThreeX& x) { return outcomeOf(x.GetLinkColors()); }},
        {"/api/sites/site/" + site + "/preferences/managementInterfaces",
         [](ThreeX& x) { return outcomeOf(x.GetManagementInterfaces()); }},
        {"/api/actions/email/site/" + site, [](ThreeX& x) { return outcomeOf(x.GetEmail()); }},
        {"/api/sites/site/" + site + "/preferences/colors/background",
         [](ThreeX& x) { return outcomeOf(x.GetBackgroundSetting()); }},
        {"/api/sites/site/" + site + "/preferences/bottom_label",
         [](ThreeX& x) { return outcomeOf(x.GetBottomLabelSetting()); }},
        {"/api/actions/site/" + site, [](ThreeX& x) { return outcomeOf(x.GetActions()); }},
        {"/api/notifications/site/" + site, [](ThreeX& x) { return outcomeOf(x.GetNotifications()); }},
        {"/api/jobSchedulers/site/" + site, [](ThreeX& x) { return outcomeOf(x.GetJobs()); }},
        {"/api/sites/site/" + site + "/preferences/access",
         [](ThreeX& x) { return outcomeOf(x.GetAccessSetting()); }},
    };
    struct Body {
        kmt::test::Answer answer;
        Outcome outcome;
    };
    // A 500 with a readable array still succeeds and a 200 does not rescue a broken request: the
    // outcome follows from the body and the transport, not from the status. The true in the last
    // answer makes the request itself break.
    const Body bodies[] = {
        {{200, "[{},{}]"}, {true, true, 2}},  {{500, "[]"}, {true, true, 0}},
        {{200, "null"}, {true, false, 0}},    {{500, "<html>error</html>"}, {false, false, 0}},
        {{200, "", true}, {false, false, 0}},
    };
    for (const auto& read : reads) {
        for (const auto& body : bodies) {
            SCOPED_TRACE(read.target + " answered " + body.answer.body);
            server.answers["GET " + read.target] = body.answer;
            // Counted anew for each call, because the requests of the earlier rounds stay
            // recorded.
            const size_t before = server.Count();
            const Outcome outcome = read.run(*client);
            EXPECT_EQ(outcome.ok, body.outcome.ok);
            EXPECT_EQ(outcome.present, body.outcome.present);
            EXPECT_EQ(outcome.size, body.outcome.size);
            // Exactly one request proves that a failed read is not repeated. It must be an ASSERT,
            // since front() on the next line needs at least one recorded target.
            ASSERT_EQ(server.Count(), before + 1);
            EXPECT_EQ(server.TargetsSince(before).front(), "GET " + read.target);
        }
    }
}

// GetPreferenceSetting joins two reads: the user's preferences come first, then the style of the
// site, whose first record overwrites TopologyStyle in the first preference record. Here the
// styles 1 and 1 meet the site's 2 and 3 and end as 2 and 1; the site's second record is ignored.
TEST_F(Settings, SitePreferenceTakesTheSitesTopologyStyle) {
    server.answers["GET /api/users/admin/preferences"] = {
        200, R"([{"topology_style":1,"language":"en","show_poe":true},{"topology_style":1}])"};
    server.answers["GET /api/sites/site/%7BS-1%7D/preferences/topology/style"] = {
        200, R"([{"topology_style":2,"site_id":"{S-1}"},{"topology_style":3}])"};
    auto preferences = client->GetPreferenceSetting();
    ASSERT_TRUE(preferences) << preferences.error().message;
    ASSERT_EQ(preferences->value().size(), 2u);
    EXPECT_EQ(preferences->value()[0].TopologyStyle, 2);
    EXPECT_EQ(preferences->value()[0].Language, "en");
    EXPECT_TRUE(preferences->value()[0].ShowPoe);
    EXPECT_EQ(preferences->value()[1].TopologyStyle, 1) << "only the first record changes";
    const std::vector<std::string> expected = {"GET /api/users/admin/preferences",
                                               "GET /api/sites/site/%7BS-1%7D/preferences/topology/style"};
    EXPECT_EQ(server.TargetsSince(opened), expected);

    struct Case {
        // An empty path_named means that only the failure is checked, not its wording.
        std::string preferences, styles, path_named;
    };
    // The join needs a first record on both sides, so an empty or null list is an error that names
    // the path it came from. In the last case the style is text instead of a number, which already
    // fails to decode.
    const Case cases[] = {
        {"[]", R"([{"topology_style":2}])", "/api/users/admin/preferences"},
        {"null", R"([{"topology_style":2}])", "/api/users/admin/preferences"},
        {R"([{"topology_style":1}])", "[]", "/api/sites/site/%7BS-1%7D/preferences/topology/style"},
        {R"([{"topology_style":1}])", R"([{"topology_style":"2"}])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferences + " " + c.styles);
        server.answers["GET /api/users/admin/preferences"] = {200, c.preferences};
        server.answers["GET /api/sites/site/%7BS-1%7D/preferences/topology/style"] = {200, c.styles};
        auto failed = client->GetPreferenceSetting();
        ASSERT_FALSE(failed);
        if (!c.path_named.empty()) {
            EXPECT_NE(failed.error().message.find(c.path_named), std::string::npos);
        }
    }
}

// Password is turned into text whatever the server sent: 123456 becomes "123456" and an absent one
// becomes empty text. The SNMP fields keep their decoded type, so 42 and 7.5 remain numbers.
TEST_F(Settings, SiteWideAccessPasswordsBecomeText) {
    server.answers["GET /api/sites/site/%7BS-1%7D/preferences/access"] = {200, R"([
        {"username":"a","password":123456,"snmp_password":42,"snmpv3_encryption_key":7.5},
        {"username":"b","password":"pw","snmp_password":"sp"},
        {"username":"c"}])"};
    auto access = client->GetAccessSetting();
    ASSERT_TRUE(access) << access.error().message;
    const auto& list = access->value();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Password, Any::Text("123456"));
    EXPECT_EQ(list[0].SnmpPassword, Any::Number(42)) << "the SNMP password stays as decoded";
    EXPECT_EQ(list[0].Snmpv3EncryptionKey, Any::Number(7.5));
    EXPECT_EQ(list[1].Password, Any::Text("pw"));
    EXPECT_EQ(list[2].Password, Any::Text(""));
}

// Both reads return a pair of lists fetched one after the other, settings before status and views
// before check items. When the second request fails, the first list is dropped too and the caller
// gets an error.
TEST_F(Settings, PairedReadsFailWhole) {
    const std::string settings = "GET /api/syslog/server/settings/site/%7BS-1%7D";
    const std::string status = "GET /api/syslog/server/status/site/%7BS-1%7D";
    server.answers[settings] = {200, R"([{"port":514,"site_id":"{S-1}"}])"};
    server.answers[status] = {200, R"([{"enable":true}])"};
    auto syslog = client->GetSyslog();
    ASSERT_TRUE(syslog) << syslog.error().message;
    EXPECT_EQ(syslog->first->size(), 1u);
    EXPECT_EQ(syslog->second->size(), 1u);
    EXPECT_EQ(server.TargetsSince(opened), (std::vector<std::string>{settings, status}));
    // Only the status answer changes; the settings answer is still good, so the failure can come
    // from the second request alone.
    server.answers[status] = {200, "", true};
    EXPECT_FALSE(client->GetSyslog());

    const std::string views = "GET /api/sites/site/%7BS-1%7D/securityView/settings";
    const std::string items = "GET /api/sites/site/%7BS-1%7D/securityView/profiles/checkItems";
    server.answers[views] = {200, "[{}]"};
    server.answers[items] = {200, "[{},{}]"};
    const size_t before = server.Count();
    auto security = client->GetSecurityViewSetting();
    ASSERT_TRUE(security) << security.error().message;
    EXPECT_EQ(security->first->size(), 1u);
    EXPECT_EQ(security->second->size(), 2u);
    EXPECT_EQ(server.TargetsSince(before), (std::vector<std::string>{views, items}));
    server.answers[items] = {500, "<html>"};
    EXPECT_FALSE(client->GetSecurityViewSetting());
}

// The client looks up each entry of devices by number in the device list and appends the address
// it finds to DevicesIP. Entries that are not whole numbers, do not fit the number type or match
// no device are skipped without an error.
TEST_F(Settings, CustomEventsGainTheAddressesOfTheirDevices) {
    // Identifier 9 occurs twice to fix which device wins: the first one, so B is expected and B2
    // never appears.
    server.answers["GET /api/devices"] = {
        200, R"([{"id":3,"ip":"A"},{"id":9,"ip":"B"},{"id":9,"ip":"B2"},{"id":-4,"ip":"N"}])"};
    server.answers["GET /api/sites/site/%7BS-1%7D/preferences/custom_events"] = {200, R"([
        {"id":1,"devices":["3","x","9"]},
        {"id":2,"devices":["9","77"],"devicesIP":["old"]},
        {"id":3,"devices":["77","3x",""]},
        {"id":4,"devices":["+3","-4","03","99999999999999999999"]},
        {"id":5}])"};
    auto events = client->GetCustomEvent();
    ASSERT_TRUE(events) << events.error().message;
    const auto& list = events->value();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].DevicesIP, (entity::List<std::string>{{"A", "B"}}));
    // Addresses the server already sent are kept and new ones go behind them: "old" stays, 9 adds
    // B and 77 is unknown.
    EXPECT_EQ(list[1].DevicesIP, (entity::List<std::string>{{"old", "B"}}));
    EXPECT_FALSE(list[2].DevicesIP.has_value()) << "no device left: the member stays absent";
    // Text is compared by its numeric value: "+3" and "03" both mean 3 and give A twice, "-4"
    // gives N, and the twenty-digit number overflows and is skipped.
    EXPECT_EQ(list[3].DevicesIP, (entity::List<std::string>{{"A", "N", "A"}}));
    EXPECT_FALSE(list[4].DevicesIP.has_value());

    // Without a readable device list the whole read fails, although the events themselves could
    // still be decoded.
    server.answers["GET /api/devices"] = {200, "<html>"};
    EXPECT_FALSE(client->GetCustomEvent());
}

}  // namespace
}  // namespace kmt::threex
