// Opening and closing the new server's client: version switch, checks, both logins, the site.
#include <gtest/gtest.h>

#include "fakes/fake_sorn_server.hpp"

namespace kmt::sorn {
namespace {

using test::AnswerOpening;
using test::FakeServer;
using test::HasHeader;
using test::Header;
using test::Open;

// Runs the complete opening for several installed versions and checks the request sequence, the
// login body and the token that results. Both generations must end with the same site.
TEST(NewSorn, TheInstalledVersionChoosesTheLoginGeneration) {
    struct Case {
        std::string version;
        bool next;
        std::vector<std::string> requests;
        std::string login_body;
        std::string token;
    };
    // The rows lie on both sides of 1.7: 1.1 and 1.6.1 use /login and then read the user list,
    // while 1.7.0 and v1.7.2 use /auth and skip that list. The last row also shows that a leading
    // "v" is accepted. The two logins differ in the key for the user, "username" against "name".
    const Case cases[] = {
        {"1.6.1",
         false,
         {"POST /login", "GET /api/users", "GET /api/sites/online"},
         R"({"password":"pw","username":"admin"})",
         "tok-1"},
        {"1.1",
         false,
         {"POST /login", "GET /api/users", "GET /api/sites/online"},
         R"({"password":"pw","username":"admin"})",
         "tok-1"},
        {"1.7.0",
         true,
         {"POST /auth", "GET /api/sites/online"},
         R"({"name":"admin","password":"pw"})",
         "tok-2"},
        {"v1.7.2",
         true,
         {"POST /auth", "GET /api/sites/online"},
         R"({"name":"admin","password":"pw"})",
         "tok-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto server = std::make_shared<FakeServer>();
        // The answers have to be in place before Open, because opening already sends the login and
        // the follow-up requests.
        AnswerOpening(*server, c.next);
        auto opened = Open(server, c.version);
        ASSERT_TRUE(opened.sorn.has_value()) << opened.sorn.error().message;
        auto& sorn = **opened.sorn;
        EXPECT_EQ(sorn.IsNextVersion(), c.next);
        EXPECT_EQ(sorn.Token(), c.token);
        EXPECT_EQ(sorn.SiteID(), "site1");

        std::vector<std::string> seen;
        for (const auto& r : server->requests) seen.push_back(r.method + " " + FakeServer::PathOf(r.url));
        EXPECT_EQ(seen, c.requests);
        const auto& login = server->requests.front();
        // substr(5) cuts off "POST ", so "POST /login" becomes "/login". This works only while the
        // first expected request of every row is a POST.
        EXPECT_EQ(login.url, std::string(test::k_prefix) + c.requests.front().substr(5));
        EXPECT_EQ(login.body, c.login_body);
        EXPECT_EQ(Header(login, "Content-Type"), "application/json");
        // The token exists only after the login has been answered, so the login goes out without
        // it and each later request must carry it unchanged, with no prefix.
        EXPECT_FALSE(HasHeader(login, "Authorization"));
        for (std::size_t i = 1; i < server->requests.size(); ++i) {
            EXPECT_EQ(Header(server->requests[i], "Authorization"), c.token);
            EXPECT_TRUE(server->requests[i].body.empty());
        }
    }
}

TEST(NewSorn, PassesTheTlsChoicesToTheHttpClient) {
    auto server = std::make_shared<FakeServer>();
    AnswerOpening(*server, false);
    auto opened = Open(server, "1.6.1", {CACert("/etc/ca.pem"), Insecure(true)});
    ASSERT_TRUE(opened.sorn.has_value());
    EXPECT_TRUE(server->options.cookies);
    EXPECT_EQ(server->options.ca_file, "/etc/ca.pem");
    EXPECT_TRUE(server->options.insecure);

    // A second client without these options pins the defaults: no certificate file and certificate
    // checking left on.
    auto plain = std::make_shared<FakeServer>();
    AnswerOpening(*plain, false);
    ASSERT_TRUE(Open(plain, "1.6.1").sorn.has_value());
    EXPECT_EQ(plain->options.ca_file, "");
    EXPECT_FALSE(plain->options.insecure);
}

// Options are applied in the order given and the settings are checked afterwards, so what counts
// is the final value of each one. The checks run in the fixed order scheme, host, port, username,
// password and stop at the first empty value.
TEST(NewSorn, LaterOptionsWinAndEmptySettingsFailInOrderBeforeAnyRequest) {
    struct Case {
        std::vector<SornOption> options;
        std::string error;
    };
    std::vector<Case> cases;
    // With all five settings empty only the scheme is reported, which fixes its place at the head
    // of the order.
    cases.push_back({{Scheme(""), Host(""), Port(""), Username(""), Password("")}, "scheme is empty"});
    cases.push_back({{Host("")}, "host is empty"});
    cases.push_back({{Port(""), Username("")}, "port is empty"});
    cases.push_back({{Username("")}, "username is empty"});
    cases.push_back({{Password("")}, "password is empty"});
    // The empty password is overwritten by the later option, so opening succeeds. A check made
    // while options are being applied would wrongly reject this row.
    cases.push_back({{Password(""), Password("again")}, ""});
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto server = std::make_shared<FakeServer>();
        AnswerOpening(*server, false);
        // Moving the options out is fine because each row is used once; only the error text is
        // read afterwards.
        auto opened = Open(server, "1.6.1", std::move(c.options));
        if (c.error.empty()) {
            EXPECT_TRUE(opened.sorn.has_value());
            EXPECT_EQ(server->requests.front().body, R"({"password":"again","username":"admin"})");
            continue;
        }
        ASSERT_FALSE(opened.sorn.has_value());
        EXPECT_EQ(opened.sorn.error().message, c.error);
        // A bad setting must be found before the login, so the server sees nothing at all.
        EXPECT_TRUE(server->requests.empty());
    }
}

// The empty scheme is there to prove the order: were the settings checked first, the message would
// be "scheme is empty" rather than the version error.
TEST(NewSorn, AVersionThatCannotBeReadStopsBeforeTheChecks) {
    auto server = std::make_shared<FakeServer>();
    auto bad = Open(server, "one.seven", {Scheme("")});
    ASSERT_FALSE(bad.sorn.has_value());
    EXPECT_EQ(bad.sorn.error().message, "invalid semantic version: \"one.seven\"");

    // When reading the installed version fails, the error from the reader comes back word for
    // word, without added context.
    auto missing = Open(server, "",
                        {InstalledVersion(Error{"open ../configs/version.json: no such file or directory"})});
    ASSERT_FALSE(missing.sorn.has_value());
    EXPECT_EQ(missing.sorn.error().message, "open ../configs/version.json: no such file or directory");
    EXPECT_TRUE(server->requests.empty());
}

// In this generation the rights come from the user list, fetched after the login. The list may
// hold other accounts, so the entry for the login name has to be found first and its authority
// judged after that.
TEST(NewSorn, FirstGenerationAdminCheck) {
    struct Case {
        std::string users;
        bool admitted;
    };
    // The name must match exactly, so "Admin" is refused. With two "admin" entries the first one
    // decides: authority 1 followed by 65537 is refused. A null list counts as an empty one and
    // gives the same refusal, not a decoding error.
    const Case cases[] = {
        {R"([{"username":"admin","authority":65537}])", true},
        {R"([{"username":"other","authority":65537},{"username":"admin","authority":65537}])", true},
        {R"([{"username":"admin","authority":131074}])", false},
        {R"([{"username":"Admin","authority":65537}])", false},
        {R"([{"username":"admin","authority":1},{"username":"admin","authority":65537}])", false},
        {R"([])", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.users);
        auto server = std::make_shared<FakeServer>();
        server->Answer("POST /login", 200, R"({"talvikGateway":"tok-1"})");
        server->Answer("GET /api/users", 200, c.users);
        // The site list is answered in refused rows too, so a refusal can only come from the admin
        // check.
        server->Answer("GET /api/sites/online", 200, R"([{"site_id":"site1"}])");
        auto opened = Open(server, "1.6.1");
        EXPECT_EQ(opened.sorn.has_value(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(opened.sorn.error().message, "user authority is not admin");
        }
    }
}

// Here the roles arrive inside the login answer, so no user list is scripted. One role named
// exactly "admin" is enough at any position; the identifier does not help, as id 1 with the name
// "Admin" is refused.
TEST(NewSorn, SecondGenerationAdminCheckByRoleName) {
    struct Case {
        std::string roles;
        bool admitted;
    };
    const Case cases[] = {
        {R"([{"id":3,"name":"viewer"},{"id":1,"name":"admin"}])", true},
        {R"([{"id":1,"name":"Admin"}])", false},
        {R"([])", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles);
        auto server = std::make_shared<FakeServer>();
        // The row's list is spliced into the answer as raw JSON, so it can also be null. The three
        // closing braces end the user, the data and the outer object.
        server->Answer("POST /auth", 200, R"({"data":{"token":"t","user":{"roles":)" + c.roles + "}}}");
        server->Answer("GET /api/sites/online", 200, R"([{"site_id":"site1"}])");
        auto opened = Open(server, "1.7.0");
        EXPECT_EQ(opened.sorn.has_value(), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(opened.sorn.error().message, "user authority is not admin");
        }
    }
}

// Each row lets the opening get as far as one step and breaks it there. Failures of the login
// status, the transport and the site step have exact texts; for undecodable answers it is enough
// that some message exists.
TEST(NewSorn, OpeningFailures) {
    struct Case {
        std::string name;
        std::string version;
        std::function<void(FakeServer&)> arrange;
        std::string error;  // empty: the decoder's own text, not checked word for word
    };
    const Case cases[] = {
        {"login refused", "1.6.1", [](FakeServer& s) { s.Answer("POST /login", 401, "bad credentials"); },
         "login fail: 401, bad credentials"},
        {"second login refused", "1.7.0", [](FakeServer& s) { s.Answer("POST /auth", 401, ""); },
         "login fail: 401, "},
        {"login answer not json", "1.6.1", [](FakeServer& s) { s.Answer("POST /login", 200, "<html>"); }, ""},
        {"user list not a list", "1.6.1",
         [](FakeServer& s) {
             // The login has to succeed here so that the user list is the step that fails. Its
             // answer is an object where an array is expected.
             s.Answer("POST /login", 200, R"({"talvikGateway":"t"})");
             s.Answer("GET /api/users", 401, R"({"error":"no"})");
         },
         ""},
        {"login transport", "1.6.1",
         [](FakeServer& s) { s.transport_errors["POST /login"] = "connection refused"; },
         "connection refused"},
        {"site list status", "1.6.1",
         [](FakeServer& s) {
             AnswerOpening(s, false);
             // Assigning to the map replaces the site answer that AnswerOpening scripted. Calling
             // Answer would queue another one behind it, and the good answer would be served
             // first.
             s.answers["GET /api/sites/online"] = {{500, {}, "down"}};
         },
         "fillSiteID fail: down"},
        {"two sites", "1.6.1",
         [](FakeServer& s) {
             AnswerOpening(s, false);
             // With two sites there is no way to tell which one the later requests should address,
             // so opening fails instead of taking the first.
             s.answers["GET /api/sites/online"] = {{200, {}, R"([{"site_id":"a"},{"site_id":"b"}])"}};
         },
         "more than one site"},
        {"no site", "1.7.0",
         [](FakeServer& s) {
             AnswerOpening(s, true);
             s.answers["GET /api/sites/online"] = {{200, {}, "[]"}};
         },
         "no site found"},
        {"null site list", "1.7.0",
         [](FakeServer& s) {
             AnswerOpening(s, true);
             // A null list is treated like an empty one and gives the same message.
             s.answers["GET /api/sites/online"] = {{200, {}, "null"}};
         },
         "no site found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<FakeServer>();
        c.arrange(*server);
        auto opened = Open(server, c.version);
        ASSERT_FALSE(opened.sorn.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(opened.sorn.error().message, c.error);
        } else {
            EXPECT_FALSE(opened.sorn.error().message.empty());
        }
    }
}

// JSON keys are matched without regard to letter case, so "SITE_ID" fills the same field as
// "site_id". This applies to keys only; the admin checks above compare values exactly.
TEST(NewSorn, SiteKeyInOtherLetterCaseStillGivesTheSite) {
    auto server = std::make_shared<FakeServer>();
    AnswerOpening(*server, false);
    server->answers["GET /api/sites/online"] = {{200, {}, R"([{"SITE_ID":"upper"}])"}};
    auto opened = Open(server, "1.6.1");
    ASSERT_TRUE(opened.sorn.has_value());
    EXPECT_EQ((*opened.sorn)->SiteID(), "upper");
}

// Only status 200 counts as success; even 204 is an error. The error message is the response body
// alone, so it is empty when the server sends no body, and callers cannot rely on the text to
// detect a failure.
TEST(LogOut, SucceedsOnlyWith200AndOtherwiseReturnsTheBody) {
    struct Case {
        long status;
        std::string body;
        bool ok;
    };
    const Case cases[] = {{200, "", true}, {500, "", false}, {204, "", false}, {401, "expired", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto server = std::make_shared<FakeServer>();
        AnswerOpening(*server, false);
        server->Answer("POST /api/logout", c.status, c.body);
        auto opened = Open(server, "1.6.1");
        ASSERT_TRUE(opened.sorn.has_value());
        const auto result = (*opened.sorn)->LogOut();
        EXPECT_EQ(result.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error().message, c.body);
        }
        // The logout must be the last request even when it was refused, which also shows that
        // nothing is sent after a refusal.
        const auto& request = server->requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(Header(request, "Authorization"), "tok-1");
        EXPECT_TRUE(request.body.empty());
    }
}

}  // namespace
}  // namespace kmt::sorn
