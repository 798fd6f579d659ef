/*
 * Drives NewThreeX and the client it returns against a FakeLegacyServer, whose answers are
 * scripted in a map keyed by method and percent-encoded target. Opening a client runs a fixed
 * chain: the settings are checked, then come the login, the user list, the preferences of each
 * user and the site list, and a failure at any of these steps yields an error instead of a client.
 * A test of the opening therefore scripts its answers before calling NewThreeX, while a test of a
 * later call opens first and changes the answers afterwards. The requests recorded by the server
 * then show what was sent, in which order and on how many connections.
 */
#include <gtest/gtest.h>

#include "fakes/fake_legacy_server.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

using kmt::test::FakeLegacyServer;

// Several rows leave more than one setting empty, and only the first in the order scheme, host,
// port, username, password may be named. With all five empty the message is about the scheme.
TEST(NewThreeX, ChecksTheSettingsInOrderBeforeSendingAnything) {
    FakeLegacyServer server;
    struct Case {
        std::string name;
        std::vector<std::string> settings;  // scheme, host, port, username, password
        std::string error;
    };
    const std::string port = server.Server().Port();
    const Case cases[] = {
        {"all empty", {"", "", "", "", ""}, "scheme is empty"},
        {"host", {"http", "", port, "admin", "secret"}, "host is empty"},
        {"port", {"http", "127.0.0.1", "", "admin", "secret"}, "port is empty"},
        {"username and password", {"http", "127.0.0.1", port, "", ""}, "username is empty"},
        {"password alone", {"http", "127.0.0.1", port, "admin", ""}, "password is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = NewThreeX({Scheme(c.settings[0]), Host(c.settings[1]), Port(c.settings[2]),
                                 Username(c.settings[3]), Password(c.settings[4])});
        // ASSERT leaves the test here if a client was opened, so error() is read only on a failed
        // result.
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message, c.error);
    }
    // The last two rows carry the real host and port, so a client that logged in before checking
    // the credentials would raise this count.
    EXPECT_EQ(server.Count(), 0u);

    // A password of blanks is not empty: the client goes on to log in.
    server.answers["POST /login"] = {401, "bad password"};
    // The message expected below is built from the scripted answer, status first and then body, so
    // it can only appear if the login request was really sent.
    auto blank =
        NewThreeX({Scheme("http"), Host("127.0.0.1"), Port(port), Username("admin"), Password("  ")});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "login fail: 401, bad password");
}

// The parameter is handed to the fake server: false serves plain HTTP, true HTTPS.
class OpenOverScheme : public ::testing::TestWithParam<bool> {};

TEST_P(OpenOverScheme, LogsInFindsTheSiteAndKeepsOneConnection) {
    FakeLegacyServer server(GetParam());
    // The slash in the second name must travel as %2F. Sent bare, it would split the name into two
    // path segments and miss the answer scripted for it.
    server.answers["GET /api/users"] = {
        200, R"([{"username":"admin","authority":65537},{"username":"ops/eu","authority":1}])"};
    server.answers["GET /api/users/ops%2Feu/preferences"] = {200, R"([])"};
    server.answers["GET /api/actions/site/s1"] = {200, "[]"};

    // Later options win over earlier ones.
    auto options = server.Options();
    // This password stands in front of the fake's own options, so the login body checked below
    // must still say "secret".
    options.insert(options.begin(), Password("overridden"));
    options.push_back(Username("admin"));
    auto opened = NewThreeX(options);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& client = *opened.value();
    EXPECT_EQ(client.SiteID(), "s1");
    ASSERT_TRUE(client.GetActions());
    ASSERT_TRUE(client.LogOut());

    const auto requests = server.Server().Requests();
    // The first five requests come from NewThreeX alone, with one preference read per user in list
    // order. The site path then uses the id "s1" found while opening.
    const std::vector<std::string> expected = {"POST /login",
                                               "GET /api/users",
                                               "GET /api/users/admin/preferences",
                                               "GET /api/users/ops%2Feu/preferences",
                                               "GET /api/sites/online",
                                               "GET /api/actions/site/s1",
                                               "POST /api/logout"};
    EXPECT_EQ(server.Server().Targets(), expected);
    // The checks below index both lists, so unequal lengths have to end the test here.
    ASSERT_EQ(requests.size(), expected.size());
    // The body is compared as text, so the order of the keys counts too.
    EXPECT_EQ(requests[0].body, R"({"password":"secret","username":"admin"})");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    // Starts at 1 because request 0 is the login itself, which has no token or cookie to send yet.
    for (size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(requests[i].Header("Authorization"), "tok-123") << "the bare token, no scheme word";
        EXPECT_EQ(requests[i].Header("Cookie"), "session=s-1") << "the login's cookie comes back";
        EXPECT_EQ(requests[i].body, "");
    }
    // Connections are told apart by the client's port, so 1 means that all seven requests shared
    // one.
    EXPECT_EQ(server.Server().Connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, OpenOverScheme, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "https" : "http"; });

TEST(NewThreeX, AdmitsOnlyAnAdministratorNamedExactly) {
    struct Case {
        std::string name;
        std::string users;
        std::string error;  // empty: the login succeeds
    };
    // The authority must equal 65537 (65536 is refused) and the name must match in letter case.
    // When a name is listed twice, the first entry decides, even if a later one would pass.
    const Case cases[] = {
        {"administrator", R"([{"username":"admin","authority":65537}])", ""},
        {"other authority", R"([{"username":"admin","authority":65536}])", "user authority is not admin"},
        {"not listed", R"([{"username":"root","authority":65537}])", "user authority is not admin"},
        {"letter case differs", R"([{"username":"Admin","authority":65537}])", "user authority is not admin"},
        {"empty list", "[]", "user authority is not admin"},
        {"first entry decides, admin first",
         R"([{"username":"admin","authority":65537},{"username":"admin","authority":1}])", ""},
        {"first entry decides, admin second",
         R"([{"username":"admin","authority":1},{"username":"admin","authority":65537}])",
         "user authority is not admin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLegacyServer server;
        server.answers["GET /api/users"] = {200, c.users};
        server.answers["GET /api/users/Admin/preferences"] = {200, "[]"};
        server.answers["GET /api/users/root/preferences"] = {200, "[]"};
        auto client = NewThreeX(server.Options());
        if (c.error.empty()) {
            EXPECT_TRUE(client) << client.error().message;
        } else {
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error().message, c.error);
            // rfind with position 0 tests for a prefix. It accepts the user list or a preference
            // read as the last request, but not GET /api/sites/online.
            EXPECT_EQ(server.TargetsSince(0).back().rfind("GET /api/users", 0), 0u)
                << "no site read after a refusal";
        }
    }
}

TEST(NewThreeX, ReportsLoginAndSiteFailures) {
    struct Case {
        std::string name;
        std::string key;
        kmt::test::Answer answer;
        std::string error;  // empty: only that it fails
    };
    // Each row spoils a single step of the opening. A site list of null counts as an empty one,
    // and two sites are refused rather than one being picked.
    const Case cases[] = {
        {"login refused",
         "POST /login",
         {401, R"({"error":"unauthorized"})"},
         R"(login fail: 401, {"error":"unauthorized"})"},
        {"login answer not a token", "POST /login", {200, "<html>"}, ""},
        {"user list not JSON", "GET /api/users", {500, "oops"}, ""},
        {"preference list not JSON", "GET /api/users/admin/preferences", {200, "{"}, ""},
        {"site list refused", "GET /api/sites/online", {403, "forbidden"}, "fillSiteID fail: forbidden"},
        {"site list is a page",
         "GET /api/sites/online",
         {200, "<html>down</html>"},
         "unmarshal fail: <html>down</html>"},
        {"two sites",
         "GET /api/sites/online",
         {200, R"([{"site_id":"a"},{"site_id":"b"}])"},
         "more than one site"},
        {"no site", "GET /api/sites/online", {200, "[]"}, "no site found"},
        {"null site list", "GET /api/sites/online", {200, "null"}, "no site found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLegacyServer server;
        server.answers[c.key] = c.answer;
        auto client = NewThreeX(server.Options());
        ASSERT_FALSE(client);
        if (!c.error.empty()) {
            EXPECT_EQ(client.error().message, c.error);
        }
        // Also covers the rows without an expected text: their wording is left open, but it may
        // not be blank.
        EXPECT_FALSE(client.error().message.empty());
    }
}

TEST(NewThreeX, ReportsTransportFailuresWithTheClientsMessage) {
    std::string port;
    {
        // The server stops at the end of this block, so the port kept outside it no longer has a
        // listener when the client connects.
        FakeLegacyServer gone;
        port = gone.Server().Port();
    }
    auto client =
        NewThreeX({Scheme("http"), Host("127.0.0.1"), Port(port), Username("admin"), Password("secret")});
    ASSERT_FALSE(client);
    // Only the URL is pinned; the rest of the wording may vary.
    EXPECT_NE(client.error().message.find("http://127.0.0.1:" + port + "/login"), std::string::npos)
        << client.error().message;
}

TEST(NewThreeX, TakesTheSiteFromAKeyInOtherLetterCase) {
    FakeLegacyServer server;
    server.answers["GET /api/sites/online"] = {200, R"([{"SITE_ID":"{A1}"}])"};
    // SiteID() returns the id as received, {A1}, while the path needs its braces encoded as %7B
    // and %7D.
    server.answers["GET /api/jobSchedulers/site/%7BA1%7D"] = {200, "[]"};
    auto client = server.Open();
    EXPECT_EQ(client->SiteID(), "{A1}");
    auto jobs = client->GetJobs();
    ASSERT_TRUE(jobs) << jobs.error().message;
    // An empty JSON array must give a list that is present, not an absent one.
    EXPECT_TRUE(jobs->has_value());
}

TEST(LogOut, SucceedsOnlyOn200AndOtherwiseCarriesTheBody) {
    struct Case {
        int status;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {200, "", true}, {200, "bye", true}, {500, "", false}, {401, "token expired", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakeLegacyServer server;
        auto client = server.Open();
        // Set after Open(), so only the logout meets this answer. On failure the body is the whole
        // message, which makes it empty for the 500 row.
        server.answers["POST /api/logout"] = {c.status, c.body};
        auto result = client->LogOut();
        EXPECT_EQ(result.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error().message, c.body);
        }
    }
}

TEST(GetUsers, KeepsUsersAndPreferencesParallel) {
    FakeLegacyServer server;
    auto client = server.Open();
    // The client is already open, so this list is met only by the GetUsers calls below. The name
    // "a b?#" must be sent as a%20b%3F%23, or the ? and # would cut the path short.
    server.answers["GET /api/users"] = {
        200,
        R"([{"username":"admin","authority":65537},{"username":"a b?#","authority":2},{"username":"c","authority":3}])"};
    server.answers["GET /api/users/a%20b%3F%23/preferences"] = {200, "[]"};
    server.answers["GET /api/users/c/preferences"] = {
        200, R"([{"language":"de","topology_style":2},{"language":"fr"}])"};
    auto users = client->GetUsers();
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_TRUE(users->first && users->second);
    ASSERT_EQ(users->first->size(), 3u);
    // Entry i of the second list belongs to user i of the first, so a user without preferences
    // still needs a slot; otherwise c's record would slide to index 1.
    ASSERT_EQ(users->second->size(), 3u);
    EXPECT_EQ((*users->second)[0].Language, "en");
    EXPECT_EQ((*users->second)[1].Language, "") << "a user without preferences keeps an empty record";
    EXPECT_EQ((*users->second)[2].Language, "de") << "the first record is kept";
    EXPECT_EQ((*users->second)[2].TopologyStyle, 2);

    // One failed preference read fails the whole call instead of returning a partial list.
    server.answers["GET /api/users/c/preferences"] = {500, "internal error"};
    EXPECT_FALSE(client->GetUsers());
}

TEST(AnyToString, TurnsLooseValuesIntoText) {
    using entity::Any;
    struct Case {
        Any value;
        std::string text;
    };
    // Fractions are cut towards zero: 12.9 gives 12, -3.7 gives -3, and -0.5 gives 0 without a
    // sign. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
    // ...992. 1e20 and -1e19 lie outside the signed 64-bit range and must still print in full.
    // Text is bare on its own but quoted inside a list, and object keys come out sorted.
    const Case cases[] = {
        {Any::Text("abc"), "abc"},
        {Any::Text(""), ""},
        {Any::Number(1234), "1234"},
        {Any::Number(12.9), "12"},
        {Any::Number(-3.7), "-3"},
        {Any::Number(1e6), "1000000"},
        {Any::Number(-0.5), "0"},
        {Any::Number(9007199254740993.0), "9007199254740992"},
        {Any::Number(1e20), "100000000000000000000"},
        {Any::Number(-1e19), "-10000000000000000000"},
        {Any(), ""},
        {Any::Flag(true), "true"},
        {Any::Flag(false), "false"},
        {Any::List({Any::Number(1), Any::Text("a")}), R"([1,"a"])"},
        {Any::Object({{"b", Any::Number(2)}, {"a", Any::Flag(true)}}), R"({"a":true,"b":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(anyToString(c.value), c.text);
    }
}

}  // namespace
}  // namespace kmt::threex

namespace kmt::threex {
namespace {

TEST(NewThreeX, VerifiesTheCertificateOfAServerElsewhereUnlessToldOtherwise) {
    kmt::test::FakeLegacyServer server(true);
    struct Case {
        std::string name;
        std::vector<ThreeXOption> extra;
        bool ok;
    };
    // The certificate is self-signed, so it fails by default and passes when it is itself given as
    // the CA file. In the last row the later Insecure(false) wins over the earlier true.
    const Case cases[] = {
        {"default", {}, false},
        {"trusted CA file", {CACert(server.Server().CertPath())}, true},
        {"verification skipped", {Insecure(true)}, true},
        {"skipping switched off again", {Insecure(true), Insecure(false)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This address reaches the test server without counting as this host.
        std::vector<ThreeXOption> options = {Scheme("https"), Host("[::ffff:127.0.0.1]"),
                                             Port(server.Server().Port()), Username("admin"),
                                             Password("secret")};
        // The extras go last because later options win.
        options.insert(options.end(), c.extra.begin(), c.extra.end());
        auto client = NewThreeX(options);
        EXPECT_EQ(client.has_value(), c.ok) << (client ? "" : client.error().message);
    }
}

}  // namespace
}  // namespace kmt::threex
