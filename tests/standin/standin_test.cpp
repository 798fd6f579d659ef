// The stand-in servers seen from the wire: logins, reads, writes, strict bodies, faults, the legacy
// site changed while it runs and the state dump.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace {

using json = nlohmann::json;
using kmt::test::StandinProcess;
using kmt::test::StandinState;

// The site the legacy role serves by default. Tests of the new role do not use it; they ask the
// server for its site identifier.
const char k_legacy_site[] = "3f2a8c1e-legacy-site";

// Each call opens a client with its own connection. Certificate checks are off because a --tls
// server makes its certificate at start, so no store knows it; for plain http the setting changes
// nothing.
std::unique_ptr<httplib::Client> ClientFor(const StandinProcess& server) {
    auto client = std::make_unique<httplib::Client>(server.url());
    client->enable_server_certificate_verification(false);
    return client;
}

// Returns the bare session token, or an empty one when there is no answer, the status is not 200
// or the member is absent. Callers that do not check the token see the failure later, as a 401 on
// their first read. The new role in its first generation accepts this login too.
std::string LoginLegacy(httplib::Client& client) {
    auto res = client.Post("/login", R"({"password":"pelk","username":"admin"})", "application/json");
    if (!res || res->status != 200) return "";
    return json::parse(res->body).value("talvikGateway", "");
}

// Follows one token from login through reads to logout. The counters checked at the end cover the
// whole test, so an extra login or an extra read of /api/users anywhere in it changes the expected
// numbers.
TEST(StandinLegacy, LogsInServesSiteScopedReadsAndImagesAndLogsOut) {
    StandinProcess server({"--role", "legacy", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);

    auto refused = client->Post("/login", R"({"password":"wrong","username":"admin"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    // Posted by hand instead of through LoginLegacy, because the check below needs the response
    // headers: the token must also appear in the cookie.
    auto login = client->Post("/login", R"({"password":"pelk","username":"admin"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string token = json::parse(login->body).at("talvikGateway");
    EXPECT_FALSE(token.empty());
    EXPECT_NE(login->get_header_value("Set-Cookie").find(token), std::string::npos);

    auto anonymous = client->Get("/api/devices");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    auto bearer = client->Get("/api/devices", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 401) << "only the bare token is accepted";

    const std::string site = k_legacy_site;
    // A path to fetch and a check that receives the parsed body.
    struct Case {
        std::string path;
        std::function<void(const json&)> check;
    };
    // Single records also arrive wrapped in a list, hence at(0) in most checks. An entry that has
    // nothing to show, such as the background of group 4, is an empty list with status 200 and not
    // a 404. The escapes in the user path are UTF-8 bytes that the server has to decode before it
    // looks the name up.
    const Case cases[] = {
        {"/api/sites/online", [](const json& j) { EXPECT_EQ(j.at(0).at("site_id"), k_legacy_site); }},
        {"/api/users", [](const json& j) { EXPECT_EQ(j.at(0).at("authority"), 65537); }},
        {"/api/users/j%C3%BCrgen.m%C3%BCller/preferences",
         [](const json& j) { EXPECT_EQ(j.at(0).at("language"), "de-DE"); }},
        {"/api/devices", [](const json& j) { EXPECT_GE(j.size(), 20u); }},
        {"/api/groups", [](const json& j) { EXPECT_EQ(j.at(0).at("name"), "Root"); }},
        {"/api/devices/ip/192.168.12.10/access/site/" + site,
         [](const json& j) { EXPECT_EQ(j.at(0).at("username"), "admin"); }},
        {"/api/links/group/2/site/" + site,
         [](const json& j) {
             // Without this check an empty answer would pass, since the loop would have nothing to
             // compare. The ASSERT leaves just this lambda; the outer loop goes on.
             ASSERT_FALSE(j.empty());
             for (const auto& link : j) EXPECT_EQ(link.at("group"), 2);
         }},
        {"/api/links/id/500/severityThreshold/site/" + site,
         [](const json& j) { EXPECT_EQ(j.at(0).at("bandwidth_over_threshold"), 95); }},
        {"/api/links/id/501/severityThreshold/site/" + site,
         [](const json& j) { EXPECT_EQ(j.at(0).at("id"), 501); }},
        {"/api/groups/id/2/background/site/" + site,
         [](const json& j) { EXPECT_EQ(j.at(0).at("width"), 1920); }},
        {"/api/groups/id/4/background/site/" + site, [](const json& j) { EXPECT_TRUE(j.empty()); }},
        {"/api/ConfigCenter/site/" + site + "/config/records/list/",
         [](const json& j) { EXPECT_GE(j.at(0).at("config_files").size(), 5u); }},
        {"/api/sites/site/" + site + "/preferences/topology/style",
         [](const json& j) { EXPECT_EQ(j.at(0).at("topology_style"), 2); }},
        {"/api/sites/site/" + site + "/preferences/custom_events",
         [](const json& j) { EXPECT_EQ(j.at(0).at("threshold"), "{80}"); }},
        {"/api/actions/site/" + site, [](const json& j) { EXPECT_EQ(j.at(0).at("type"), 1); }},
        {"/api/jobSchedulers/site/" + site, [](const json& j) { EXPECT_FALSE(j.empty()); }},
        {"/login/messages", [](const json& j) { EXPECT_FALSE(j.empty()); }},
    };
    const httplib::Headers auth = {{"Authorization", token}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client->Get(c.path.c_str(), auth);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        c.check(json::parse(res->body));
    }

    // The token is valid here, so an unknown site is answered with 404 and not with the 401 of a
    // failed login.
    auto other_site = client->Get("/api/sites/site/another-site/preferences/access", auth);
    ASSERT_TRUE(other_site);
    EXPECT_EQ(other_site->status, 404);

    // The file comes back as raw text, not JSON. rfind with position 0 matches at the very start
    // or not at all, which makes it a prefix test.
    auto content = client->Get(("/api/ConfigCenter/site/" + site +
                                "/config/records/ip/192.168.12.10?filename=core-switch_20240301.ini")
                                   .c_str(),
                               auth);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->body.rfind("[system]\nhostname=Core-Switch", 0), 0u);

    // Group images are fetched without a token; a device icon name begins with a brace.
    struct Image {
        // The leading bytes that identify the file format, compared as a prefix of the body.
        std::string path, magic;
    };
    // %7B and %7D are the escaped braces around the icon name. The requests carry no Authorization
    // header, unlike the reads above.
    for (const Image& image : {Image{"/resources/icons/url/%7Bb51f0e3c-switch%7D.png", "\x89PNG"},
                               Image{"/resources/icons/url/%7Bc2a9d4e1-router%7D.gif", "GIF89a"},
                               Image{"/images/backgrounds/halle1-floorplan.jpg", "\xff\xd8\xff"}}) {
        SCOPED_TRACE(image.path);
        auto res = client->Get(image.path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body.rfind(image.magic, 0), 0u);
    }
    auto missing = client->Get("/resources/icons/url/%7Bnone%7D.png");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    auto logout = client->Post("/api/logout", auth, "", "application/json");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 200);
    // The same header that worked in the table is refused now, which shows that logout ends the
    // token on the server.
    auto after = client->Get("/api/users", auth);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);

    // The wrong password counts as a failed login and not as a login. GET /api/users counts 2: the
    // table's read and the one refused after logout, so refused requests are counted as well. The
    // read of a user's preferences has another path and does not add to it.
    const json state = StandinState(server);
    EXPECT_EQ(state.at("logins"), 1);
    EXPECT_EQ(state.at("failed_logins"), 1);
    EXPECT_EQ(state.at("logouts"), 1);
    EXPECT_EQ(state.at("requests").at("GET /api/users"), 2);
}

// Builds a small site in dependency order: group, devices, link, actions, notification, job and
// user. Later steps use identifiers the server assigned to earlier ones, so a step moved up would
// name something that does not exist yet. The state dump at the end confirms what the wire does
// not show.
TEST(StandinNew, FirstGenerationAppliesWritesAndListsThemWithAssignedIdentifiers) {
    StandinProcess server({"--role", "new", "--version-generation", "1", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    // The second generation's login has no route here. This refused request is the single entry
    // that the check of the rejected list expects at the end.
    ASSERT_TRUE(client->Post("/auth", R"({"name":"admin","password":"pelk"})", "application/json")->status ==
                404);
    const std::string token = LoginLegacy(*client);
    ASSERT_FALSE(token.empty());
    const httplib::Headers auth = {{"Authorization", token}};
    auto site_list = client->Get("/api/sites/online", auth);
    const std::string site = json::parse(site_list->body).at(0).at("site_id");
    const std::string s = "/site/" + site;

    // Sends JSON and expects 200. Anything but "POST" goes out as PUT. It returns 0 when there is
    // no answer, and since it uses EXPECT, a refused step is reported while the test carries on.
    auto send = [&](const std::string& method, const std::string& path, const json& body) {
        auto res = method == "POST" ? client->Post(path.c_str(), auth, body.dump(), "application/json")
                                    : client->Put(path.c_str(), auth, body.dump(), "application/json");
        EXPECT_TRUE(res);
        if (!res) return 0;
        EXPECT_EQ(res->status, 200) << method << " " << path << ": " << res->body;
        return res->status;
    };
    send("POST", "/api/groups" + s,
         {{"description", "hall"},
          {"has_image", true},
          {"name", "Halle 1"},
          {"parent_id", 0},
          {"x", 1},
          {"y", 2}});
    // The stock Root group comes first and new groups are appended, so back() is the one just
    // made. Its identifier is read from the list and not assumed.
    json groups = json::parse(client->Get(("/api/groups" + s).c_str(), auth)->body);
    const json hall = groups.back();
    EXPECT_EQ(hall.at("name"), "Halle 1");
    const long long hall_id = hall.at("id");

    // The length 12 is the whole content: the eight bytes of the PNG signature and four dots. The
    // third member is the file name, which the state dump must show again for this group.
    httplib::MultipartFormDataItems icon = {
        {"data", std::string("\x89PNG\r\n\x1a\n....", 12), "hall.png", "image/png"}};
    auto uploaded =
        client->Put(("/api/groups/id/" + std::to_string(hall_id) + "/icon" + s).c_str(), auth, icon);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 200) << uploaded->body;

    // The types are mixed on purpose of the format: the SNMP password is sent as a number and the
    // encryption key as null. Both are accepted, and the device list below gives the password back
    // as the text "123456".
    const json device_body = {{"addMode", 0},
                              {"auto_detect_model", true},
                              {"group", hall_id},
                              {"model", ""},
                              {"read_community", "public"},
                              {"snmp_port", 161},
                              {"snmp_username", ""},
                              {"snmp_password", 123456},
                              {"snmp_version", 1},
                              {"snmpv3_authentication_type", 1},
                              {"snmpv3_encryption_key", nullptr},
                              {"snmpv3_privacy_protocol", 1},
                              {"snmpv3_security_level", 0},
                              {"username", "admin"},
                              {"write_community", "private"}};
    // The address is in the path and not in the body, which is why one body serves for both
    // devices.
    send("POST", "/api/devices/ip/10.0.0.1" + s, device_body);
    send("POST", "/api/devices/ip/10.0.0.2" + s, device_body);
    json devices = json::parse(client->Get("/api/devices", auth)->body);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].at("status"), "unknown") << "the new server lists a device's status as text";
    EXPECT_EQ(devices[0].at("snmp_password"), "123456");
    // Kept as text because it is spliced into paths and into the job's form, and is also the key
    // of device_accounts in the state dump.
    const std::string first = std::to_string(devices[0].at("id").get<long long>());
    // One route takes two kinds of body, a position and the settings with the account. The state
    // dump later shows x as 10 and the new alias together, so the second write does not undo the
    // first.
    send("PUT", "/api/devices/id/" + first + s, {{"x", 10}, {"y", 20}});
    send("PUT", "/api/devices/id/" + first + s,
         {{"alias", "Core <1>"},
          {"use_global_account", false},
          {"username", "admin"},
          {"password", "secret"}});

    // The link is posted with device addresses, but the list returns identifiers: from_device has
    // to equal the id of the first device.
    send("POST", "/api/links" + s,
         {{"from_device", "10.0.0.1"},
          {"from_port", "1"},
          {"group", hall_id},
          {"to_device", "10.0.0.2"},
          {"to_port", "2"}});
    json links = json::parse(client->Get(("/api/links" + s).c_str(), auth)->body);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].at("from_device"), devices[0].at("id"));
    EXPECT_TRUE(links[0].at("speed").is_number_integer());

    // Not sent through the helper because the answer's body is needed. The new event's id comes
    // back as a string, unlike the numeric ids of groups and devices, and a client that parses it
    // must allow for that.
    auto event = client->Post(("/api/sites" + s + "/preferences/custom_events").c_str(), auth,
                              json{{"active", true},
                                   {"description", "d"},
                                   {"devices", {1, 0}},
                                   {"duration", 60},
                                   {"name", "CPU"},
                                   {"recovery_description", ""},
                                   {"severity", 2},
                                   {"threshold", "80"},
                                   {"threshold_type", 1}}
                                  .dump(),
                              "application/json");
    ASSERT_TRUE(event);
    EXPECT_TRUE(json::parse(event->body).at(0).at("id").is_string());

    // Two actions are needed to show the order; with one, back() would pass whichever end the
    // newest is on.
    send("POST", "/api/actions" + s, {{"email", "a@example.com"}, {"name", "first"}, {"type", 1}});
    send("POST", "/api/actions" + s, {{"email", "b@example.com"}, {"name", "second"}, {"type", 1}});
    json actions = json::parse(client->Get(("/api/actions" + s).c_str(), auth)->body);
    EXPECT_EQ(actions.back().at("name"), "second") << "the action list ends with the newest";
    send("POST", "/api/notifications" + s,
         {{"actions", {actions.back().at("id")}},
          {"device_ips", {"10.0.0.1"}},
          {"digest", nullptr},
          {"email_content", "down"},
          {"name", "n"},
          {"type", 1}});

    // A job is posted as a form and not as JSON. The device list travels inside it as JSON text,
    // with %5B and %5D for the brackets, and the plus sign stands for a space. The state dump must
    // show both decoded: a list holding the first device's id, and "nightly backup".
    auto job = client->Post(
        ("/api/jobSchedulers" + s).c_str(), auth,
        "action=1&day=0&day_of_month=0&day_of_week=-1&description=nightly+backup&devices=%5B" + first +
            "%5D&filename=&frequency=1&hour=2&minute=30&month=0&name=backup&time=0&year=0",
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, 200) << job->body;

    // A PUT on a name that does not exist yet creates the user. The preferences have their own
    // route and follow it, as they belong to that user.
    send("PUT", "/api/users/operator",
         {{"accessibleSites", {site}}, {"authority", 131074}, {"password", "pw"}});
    send("PUT", "/api/users/operator/preferences", {{"language", "de-DE"}});
    json users = json::parse(client->Get("/api/users", auth)->body);
    EXPECT_EQ(users.back().at("username"), "operator");

    // Icons, device accounts and the jobs as stored are checked here, not through the API. The
    // user's password is kept as a hash: 64 characters are the hexadecimal form of a SHA-256
    // digest.
    const json state = StandinState(server);
    EXPECT_EQ(state.at("group_icons").at(std::to_string(hall_id)).at("filename"), "hall.png");
    EXPECT_EQ(state.at("devices")[0].at("alias"), "Core <1>");
    EXPECT_EQ(state.at("devices")[0].at("x"), 10);
    EXPECT_EQ(state.at("device_accounts").at(first).at("password"), "secret");
    EXPECT_EQ(state.at("jobs")[0].at("description"), "nightly backup");
    EXPECT_EQ(state.at("jobs")[0].at("devices"), json::array({devices[0].at("id")}));
    EXPECT_EQ(state.at("notifications").size(), 1u);
    EXPECT_EQ(state.at("user_preferences").at("operator").at("language"), "de-DE");
    EXPECT_EQ(state.at("user_passwords_sha256").at("operator").get<std::string>().size(), 64u);
    ASSERT_EQ(state.at("rejected").size(), 1u) << state.at("rejected").dump();
    EXPECT_EQ(state.at("rejected")[0].at("path"), "/auth") << "only the second-generation login was refused";
}

// The second generation has its own routes, /auth, /roles and /users, and wraps its answers in a
// "data" member. The token is still sent bare in the Authorization header.
TEST(StandinNew, SecondGenerationLogsInWithRolesAndCreatesUsers) {
    StandinProcess server({"--role", "new", "--version-generation", "2", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    // The mirror of the first generation's check: each generation answers the other's login with
    // 404, so a client that picks the wrong one notices at once.
    EXPECT_EQ(client->Post("/login", R"({"password":"pelk","username":"admin"})", "application/json")->status,
              404);
    auto login = client->Post("/auth", R"({"name":"admin","password":"pelk"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const json answer = json::parse(login->body);
    const std::string token = answer.at("data").at("token");
    EXPECT_EQ(answer.at("data").at("user").at("roles").at(0).at("name"), "admin");
    const httplib::Headers auth = {{"Authorization", token}};

    // The role is looked up by name, and its complete record goes into the new user below. If no
    // role matches, supervisor stays null and the assertion stops the test before an incomplete
    // user is posted.
    const json roles = json::parse(client->Get("/roles", auth)->body).at("data");
    json supervisor;
    for (const auto& role : roles)
        if (role.at("name") == "Supervisor") supervisor = role;
    ASSERT_FALSE(supervisor.is_null());
    const json user = {{"additionalPerms", {{"home_group", 0}, {"profiles", {{"manage_groups", {0}}}}}},
                       {"isActive", true},
                       {"name", "operator"},
                       {"password", "Abcdefg"},
                       {"roles", {supervisor}}};
    auto created = client->Post("/users", auth, user.dump(), "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200) << created->body;
    // The identical body is sent again, so the name already being taken is the one thing that has
    // changed. The count of 2 below is admin and the single operator.
    auto again = client->Post("/users", auth, user.dump(), "application/json");
    EXPECT_EQ(again->status, 400) << "a second user of the same name is refused";

    const json users = json::parse(client->Get("/users", auth)->body);
    EXPECT_EQ(users.at("count"), 2);
    EXPECT_EQ(users.at("data").at(1).at("roles").at(0).at("name"), "Supervisor");
}

// Each request breaks one rule and must be refused with 400 and a reason naming it. The closing
// checks confirm that the refusals were recorded and that no group was made.
TEST(StandinNew, RefusesBodiesThatBreakTheRulesAndSaysWhy) {
    StandinProcess server({"--role", "new", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
    const std::string site = json::parse(client->Get("/api/sites/online", auth)->body).at(0).at("site_id");
    const std::string groups = "/api/groups/site/" + site;
    // A correct body, sent with the wrong content type below, so that the type alone can be the
    // cause of the refusal.
    const std::string group_ok =
        R"({"description":"","has_image":false,"name":"G","parent_id":0,"x":1,"y":2})";

    // The reason has to occur somewhere in the server's error text; it need not be the whole of
    // it.
    struct Case {
        std::string method, path, content_type, body, reason;
    };
    // The checks are strict about form: 1.0 is refused for an integer although its value is whole,
    // and an extra member is refused like a missing one. The security view route wants text/plain,
    // so there JSON declared as JSON is the mistake. Device 1 does not exist on this server, yet
    // the reason is the missing member, so the body is checked before the device is looked up. In
    // the job rows, 3,7 fails because the list lacks its brackets.
    const Case cases[] = {
        {"POST", groups, "application/json",
         R"({"description":"","has_image":false,"name":"G","parent_id":0,"x":1})", "member \"y\" missing"},
        {"POST", groups, "application/json",
         R"({"description":"","has_image":false,"name":"G","parent_id":0,"x":1,"y":2,"site_id":"s"})",
         "unexpected member \"site_id\""},
        {"POST", groups, "application/json",
         R"({"description":"","has_image":"no","name":"G","parent_id":0,"x":1,"y":2})",
         "body.has_image: expected boolean, got string"},
        {"POST", groups, "application/json",
         R"({"description":"","has_image":false,"name":"G","parent_id":0,"x":1.0,"y":2})",
         "body.x: expected integer, got floating-point number"},
        {"POST", groups, "text/plain", group_ok, "expected application/json"},
        {"POST", groups, "application/json", "{not json", "body is not JSON"},
        {"PUT", "/api/devices/id/1/site/" + site, "application/json", R"({"x":1})", "member \"y\" missing"},
        {"PUT", "/api/sites/site/" + site + "/securityView/settings", "application/json",
         R"({"profile":1,"color":{"high":"","medium":"","basic":"","open":"","passed":"","failed":""},"site_id":"s"})",
         "expected text/plain"},
        {"POST", "/api/jobSchedulers/site/" + site, "application/x-www-form-urlencoded",
         "action=x&day=0&day_of_month=0&day_of_week=0&description=&devices=%5B%5D&filename=&frequency=0&hour="
         "0&minute=0&month=0&name=n&time=0&year=0",
         "field \"action\": expected a decimal integer"},
        {"POST", "/api/jobSchedulers/site/" + site, "application/x-www-form-urlencoded",
         "action=1&day=0&day_of_month=0&day_of_week=0&description=&devices=3,7&filename=&frequency=0&hour=0&"
         "minute=0&month=0&name=n&time=0&year=0",
         "field \"devices\": expected a JSON list of integers"},
        {"PUT", "/api/users/x/preferences", "application/json", "{}", "no member at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
        auto res = c.method == "POST" ? client->Post(c.path.c_str(), auth, c.body, c.content_type.c_str())
                                      : client->Put(c.path.c_str(), auth, c.body, c.content_type.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(json::parse(res->body).at("error").get<std::string>().find(c.reason), std::string::npos)
            << res->body;
    }

    // A background upload without its six fields is refused; the group was never created either way.
    httplib::MultipartFormDataItems parts = {{"data", "\xff\xd8\xff\xe0", "bg.jpg", "image/jpeg"},
                                             {"x", "1", "", ""}};
    // Of the fields that go with the image just x is sent, and the answer names y as missing.
    auto upload = client->Put(("/api/groups/id/1/background/site/" + site).c_str(), auth, parts);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 400);
    // The raw body is searched without parsing it, so the quotes around y still carry their JSON
    // backslashes; the literal spells out a backslash and a quote.
    EXPECT_NE(upload->body.find("field \\\"y\\\" missing"), std::string::npos) << upload->body;

    // One entry for each row of the table and one for the upload. Taking the size of the table
    // keeps this right when rows are added.
    const json state = StandinState(server);
    EXPECT_EQ(state.at("rejected").size(), std::size(cases) + 1);
    EXPECT_EQ(state.at("groups").size(), 1u) << "only the stock Root group";
}

// The bodies here are well formed, but they clash with what the server holds or refer to something
// it does not. The preset gives it a known site with two devices to start from.
TEST(StandinNew, RefusesWritesThatNameWhatItDoesNotHold) {
    StandinProcess server({"--role", "new", "--quiet", "--fixture",
                           std::string(KMT_SOURCE_DIR) + "/tests/standin/new_preset.json"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
    const std::string site = json::parse(client->Get("/api/sites/online", auth)->body).at(0).at("site_id");
    EXPECT_EQ(site, "preset-site");
    const json devices = json::parse(client->Get("/api/devices", auth)->body);
    ASSERT_EQ(devices.size(), 2u);
    const json link = {{"from_device", "10.1.1.1"},
                       {"from_port", "1"},
                       {"group", 0},
                       {"to_device", "10.1.1.2"},
                       {"to_port", "2"}};
    // This first link has to succeed: the same body is posted again in the table and must then be
    // refused as a duplicate.
    ASSERT_EQ(
        client->Post(("/api/links/site/" + site).c_str(), auth, link.dump(), "application/json")->status,
        200);

    // A valid device body, reused so that just the address, the group or the site in the path
    // decides the outcome.
    json device = {{"addMode", 0},
                   {"auto_detect_model", true},
                   {"group", 0},
                   {"model", ""},
                   {"read_community", ""},
                   {"snmp_port", 161},
                   {"snmp_username", ""},
                   {"snmp_password", ""},
                   {"snmp_version", 1},
                   {"snmpv3_authentication_type", 1},
                   {"snmpv3_encryption_key", ""},
                   {"snmpv3_privacy_protocol", 1},
                   {"snmpv3_security_level", 0},
                   {"username", ""},
                   {"write_community", ""}};
    // Each copy differs from its valid original in a single member, so the reason can point at
    // nothing else.
    json unknown_group = device;
    unknown_group["group"] = 77;
    json unknown_end = link;
    unknown_end["to_device"] = "10.9.9.9";
    struct Case {
        std::string path;
        json body;
        std::string reason;
    };
    const Case cases[] = {
        {"/api/groups/site/" + site,
         {{"description", ""}, {"has_image", false}, {"name", "G"}, {"parent_id", 77}, {"x", 0}, {"y", 0}},
         "parent group 77 not found"},
        {"/api/devices/ip/10.1.1.1/site/" + site, device, "device 10.1.1.1 already exists"},
        {"/api/devices/ip/10.1.1.3/site/" + site, unknown_group, "group 77 not found"},
        {"/api/links/site/" + site, link, "link already exists"},
        {"/api/links/site/" + site, unknown_end, "device 10.9.9.9 not found"},
        {"/api/notifications/site/" + site,
         {{"actions", {99}},
          {"device_ips", json::array()},
          {"digest", nullptr},
          {"email_content", ""},
          {"name", "n"},
          {"type", 1}},
         "action 99 not found"},
        {"/api/devices/ip/10.1.1.3/site/other-site", device, "site other-site not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.dump());
        auto res = client->Post(c.path.c_str(), auth, c.body.dump(), "application/json");
        ASSERT_TRUE(res);
        // The exact status is left open, and the reason is compared whole, not as a part of a
        // longer text.
        EXPECT_GE(res->status, 400);
        EXPECT_EQ(json::parse(res->body).at("error"), c.reason);
    }
    // Still the two preset devices and the one accepted link, so no refused write left anything
    // behind.
    EXPECT_EQ(json::parse(client->Get("/api/devices", auth)->body).size(), 2u);
    EXPECT_EQ(json::parse(client->Get(("/api/links/site/" + site).c_str(), auth)->body).size(), 1u);
}

// Faults can be given at start or posted while the server runs. Each one here hits a single
// request, and the server answers normally before and after it.
TEST(StandinFaults, AnswersTheNthRequestWithAChosenStatusAndCutsBodiesShort) {
    // nth counts requests that match the path. The login goes elsewhere and is not counted, so of
    // three reads of /api/users the second gets the 503.
    StandinProcess server({"--role", "legacy", "--quiet", "--fault",
                           R"({"path":"/api/users","nth":2,"status":503,"body":"maintenance"})"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};

    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(client->Get("/api/users", auth)->status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200}));

    // Set by control request, matched by route pattern: the next device access read is cut in half.
    auto set = client->Post("/__standin/faults",
                            R"({"path":"/api/devices/ip/{ip}/access/site/{site}","close":true,"delay_ms":1})",
                            "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200);
    // A concrete path that the pattern set above matches, with its placeholders filled in.
    const std::string path = std::string("/api/devices/ip/192.168.12.10/access/site/") + k_legacy_site;
    auto cut = client->Get(path.c_str(), auth);
    EXPECT_FALSE(cut) << "the connection should have closed in the middle of the body";
    // The fault is spent after one request. The same read now succeeds, over a connection the
    // client has to open anew.
    auto whole = client->Get(path.c_str(), auth);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);

    // A rule without a path is refused and not stored. The list therefore holds two entries, the
    // one from the command line and the posted one; faults that have fired stay in it.
    auto bad = client->Post("/__standin/faults", R"({"nth":1,"status":500})", "application/json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(StandinState(server).at("faults").size(), 2u);
}

// Changes are posted to a running server and read back through its ordinary API with the token
// from before. A change is a list of operations or a single one, and it is applied completely or
// not at all.
TEST(StandinSiteChange, ChangesTheServedSiteWhileRunningAllOrNothing) {
    StandinProcess server({"--role", "legacy", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
    const std::string site = k_legacy_site;
    // Fetches a path and parses it. On failure it records the path and returns null, so the caller
    // goes on with nothing to search.
    auto read = [&](const std::string& path) {
        auto res = client->Get(path.c_str(), auth);
        EXPECT_TRUE(res && res->status == 200) << path;
        return res && res->status == 200 ? json::parse(res->body) : json();
    };
    // Returns the first record whose member equals the value, or null when there is none. Calling
    // value() on that null throws, so a missing record ends the test at the line that looked for
    // it.
    auto find = [](const json& list, const char* member, const json& value) {
        for (const auto& record : list)
            if (record.value(member, json()) == value) return record;
        return json();
    };

    // The change the two-pass migration makes: a group with devices, a device moved, a link's
    // labels, a user and an action. The token of the login before it stays valid.
    std::ifstream file(std::string(KMT_SOURCE_DIR) + "/standin/fixtures/site-change.json");
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_EQ(kmt::test::ChangeStandinSite(server, json::parse(text.str())), "");

    // Each check reads one effect of the change through the route a client would use. The new icon
    // is fetched as well, so images of the changed site are served without a restart.
    EXPECT_EQ(find(read("/api/groups"), "name", "Halle 3").value("parent_id", 0), 1);
    const json devices = read("/api/devices");
    EXPECT_EQ(find(devices, "ip", "192.168.18.31").value("group", 0), 8);
    EXPECT_EQ(find(devices, "ip", "192.168.14.11").value("group", 0), 3) << "device 101 moved to Halle 2";
    EXPECT_EQ(read("/api/devices/ip/192.168.18.32/access/site/" + site).at(0).at("username"), "admin");
    const json link = find(read("/api/links/group/2/site/" + site), "id", 501);
    EXPECT_EQ(link.value("to_port_label", ""), "Port 1 → Lager");
    EXPECT_EQ(link.value("use_custom_label", false), true);
    EXPECT_EQ(find(read("/api/users"), "username", "schicht.b").value("authority", 0), 131074);
    EXPECT_EQ(read("/api/users/schicht.b/preferences").at(0).at("language"), "de-DE");
    EXPECT_EQ(find(read("/api/actions/site/" + site), "id", 15).value("name", ""), "Mail Instandhaltung");
    auto icon = client->Get("/resources/icons/url/%7B3b4c5d6e-halle3%7D.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);

    // A change with one operation that fails changes nothing, and says which one and why.
    struct Bad {
        // Either a list of operations or a single object, which the server numbers as operation 1.
        json change;
        std::string reason;
    };
    // The first row matters most: its first operation is valid and would remove device 100, and
    // the second matches nothing. Finding device 100 after the loop proves that the first was not
    // kept. The other rows fail on their single operation: a wrong verb for the member, an unknown
    // key, a member that may not change, a surplus member and an unknown verb.
    const Bad bad[] = {
        {json::array({{{"remove", "devices"}, {"where", {{"id", 100}}}},
                      {{"update", "devices"}, {"where", {{"id", 999}}}, {"set", {{"group", 2}}}}}),
         R"(operation 2: no record of "devices" matches {"id":999})"},
        {{{"add", "device_access"}, {"value", json::object()}},
         R"(operation 1: "device_access" is not a list: use "put")"},
        {{{"remove", "preferences"}, {"key", "nobody"}}, R"(operation 1: "preferences" has no key "nobody")"},
        {{{"update", "site"}, {"set", {{"site_id", "x"}}}},
         R"(operation 1: the member "site" cannot be changed)"},
        {{{"add", "groups"}, {"value", {{"id", 9}}}, {"when", "now"}},
         R"(operation 1: unknown member "when")"},
        {{{"frob", "groups"}}, R"(operation 1: give one of "add", "update", "put", "remove")"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.change.dump());
        auto res = client->Post("/__standin/site", c.change.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(json::parse(res->body).at("error"), c.reason);
    }
    EXPECT_FALSE(find(read("/api/devices"), "id", 100).is_null()) << "the failed change removed nothing";

    // Removals, and the site as it is now for a fresh server to serve.
    ASSERT_EQ(kmt::test::ChangeStandinSite(
                  server, json::array({{{"remove", "devices"}, {"where", {{"id", 100}}}},
                                       {{"remove", "device_access"}, {"key", "192.168.12.10"}}})),
              "");
    // The removal that was discarded above now takes effect, since the operations with it are
    // valid. With its access entry gone, the device's access route gives an empty list and not an
    // error.
    EXPECT_TRUE(find(read("/api/devices"), "id", 100).is_null());
    EXPECT_EQ(read("/api/devices/ip/192.168.12.10/access/site/" + site), json::array());
    auto now = client->Get("/__standin/site");
    ASSERT_TRUE(now);
    // The dump is the site with the changes applied, in the form a server can be started from.
    const json served = json::parse(now->body);
    EXPECT_EQ(served.at("devices").size(), 22u);
    // The two applied changes count; the six refused ones do not.
    EXPECT_EQ(StandinState(server).at("site_changes"), 2);

    // Even an empty change list gets 404 here, so it is the route that is absent under this role
    // and not the content that is refused.
    StandinProcess fresh({"--role", "new", "--quiet"});
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    auto refused = ClientFor(fresh)->Post("/__standin/site", "[]", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << "only the legacy role serves a site";
}

// The first part loses the answer to a write that has been applied, once by closing the connection
// and once by resetting it. The second part sends an answer so slowly that a client's timeouts can
// be tried against it.
TEST(StandinFaults, AppliesAWriteAndDropsTheConnectionOrTricklesTheAnswer) {
    for (const char* drop : {"drop_after_apply", "reset_after_apply"}) {
        SCOPED_TRACE(drop);
        // A new server for each kind of loss, so that the group count and the fault's counter
        // start afresh. The name of the fault is the JSON key itself.
        StandinProcess server(
            {"--role", "new", "--quiet", "--fault",
             json{{"path", "/api/groups/site/{site}"}, {"method", "POST"}, {drop, true}}.dump()});
        ASSERT_TRUE(server.ok()) << server.error();
        auto client = ClientFor(server);
        const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
        const std::string site = StandinState(server).at("site_id");
        const std::string path = "/api/groups/site/" + site;
        auto lost =
            client->Post(path.c_str(), auth,
                         R"({"description":"","has_image":false,"name":"Hall","parent_id":0,"x":0,"y":0})",
                         "application/json");
        // The message is evaluated just when the expectation fails, which is when lost holds a
        // response, so its status can be read there.
        EXPECT_FALSE(lost) << "no answer at all, status " << lost->status;
        // Nothing was rejected and the group is there, although the client saw no answer. This is
        // the situation the in-doubt tests of the client rely on.
        const json state = StandinState(server);
        EXPECT_TRUE(state.at("rejected").empty()) << state.at("rejected");
        ASSERT_EQ(state.at("groups").size(), 2u) << "the root and the group applied: " << state.at("groups");
        EXPECT_EQ(state.at("groups").at(1).at("name"), "Hall");
        EXPECT_EQ(state.at("faults").at(0).at(drop), true);
        EXPECT_EQ(state.at("faults").at(0).at("seen"), 1);
    }

    StandinProcess server(
        {"--role", "legacy", "--quiet", "--fault", R"({"path":"/api/users","trickle_ms":5})"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
    // The steady clock does not jump when the system time is set. The login is done before it
    // starts, so the time covers the slow read alone.
    const auto started = std::chrono::steady_clock::now();
    auto slow = client->Get("/api/users", auth);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 200);
    // A lower bound, so a busy machine cannot break it: a body of 400 bytes must take at least
    // 2000 ms.
    EXPECT_GE(took, std::chrono::milliseconds(5) * slow->body.size()) << "one byte every 5 ms";
    auto bad = client->Post("/__standin/faults", R"({"path":"/x","trickle_ms":-1})", "application/json");
    EXPECT_EQ(bad->status, 400);
}

// The address must start with https, and a complete login must work over it, which exercises the
// handshake and not just the port.
TEST(StandinTransport, ServesHttpsWithACertificateMadeAtStart) {
    StandinProcess server({"--role", "new", "--tls", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(server.url().rfind("https://", 0), 0u);
    auto client = ClientFor(server);
    EXPECT_FALSE(LoginLegacy(*client).empty());
}

// The same counts must give the same bytes in separate runs, so that tests can generate a site on
// one side and know what a server started with those counts is serving.
TEST(StandinGenerator, MakesTheSameLargeSiteForTheSameCounts) {
    auto generate = [] {
        std::string out;
        FILE* pipe = popen(
            (StandinProcess::DefaultProgram() + " --generate devices=60,links=90,groups=4,events=3").c_str(),
            "r");
        if (!pipe) return out;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    };
    const std::string first = generate();
    // Needed before the comparison: two runs that both failed would give two empty outputs and
    // compare as equal.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, generate());

    // Started with the counts used above. It is the same site, so the identifier and records
    // parsed from the generated text can be used against this server.
    StandinProcess server(
        {"--role", "legacy", "--generate", "devices=60,links=90,groups=4,events=3", "--quiet"});
    ASSERT_TRUE(server.ok()) << server.error();
    auto client = ClientFor(server);
    const httplib::Headers auth = {{"Authorization", LoginLegacy(*client)}};
    const json site = json::parse(first);
    const std::string site_id = site.at("site").at("site_id");
    EXPECT_EQ(json::parse(client->Get("/api/devices", auth)->body).size(), 60u);
    // Links are read group by group, and the lists are added up. A link in a group that is not
    // listed would make the sum too small, and one listed under two groups would make it too
    // large.
    size_t links = 0;
    for (const auto& group : json::parse(client->Get("/api/groups", auth)->body)) {
        const std::string path =
            "/api/links/group/" + std::to_string(group.at("id").get<long long>()) + "/site/" + site_id;
        links += json::parse(client->Get(path.c_str(), auth)->body).size();
    }
    EXPECT_EQ(links, 90u) << "every link is listed under one of the groups";
    // The access records are keyed by address, so each generated device must have an entry there
    // for its access route to have something to return.
    for (const auto& device : site.at("devices"))
        EXPECT_TRUE(site.at("device_access").contains(device.at("ip").get<std::string>())) << device.dump();
}

}  // namespace
