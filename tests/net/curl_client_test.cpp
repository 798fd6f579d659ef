/*
 * Runs one set of expectations against two HttpClient implementations, so that callers can swap
 * one for the other. The tests start a LocalServer, send requests through Do, and compare both the
 * returned Result and what the server recorded, such as headers, bodies and the number of
 * connections. An HTTP status of any kind counts as an answer; only a request that could not be
 * carried out is an error. Some tests change the process environment or the umask, which the whole
 * test process shares, so those changes are undone within the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "net/http_client.hpp"
#include "support/local_server.hpp"
#include "support/test_support.hpp"

namespace kmt::net {
namespace {

using kmt::test::LocalServer;

// Both HTTP clients answer to every test here: the libcurl one, and the direct one that speaks
// HTTP itself for servers on this host and hands the rest to libcurl.
std::unique_ptr<HttpClient> newClient(bool direct, ClientOptions options = {}) {
    return direct ? NewDirectClient(std::move(options)) : NewCurlClient(std::move(options));
}
// Used as the suffix of generated test names, where GoogleTest accepts only letters, digits and
// underscores.
std::string clientName(bool direct) {
    return direct ? "direct" : "libcurl";
}

// The parameter picks the implementation: true for the direct client, false for the libcurl one.
class HttpClients : public ::testing::TestWithParam<bool> {
protected:
    // Builds a new client per call, so connections, cookies and options are not carried from one
    // made client to the next.
    std::unique_ptr<HttpClient> make(ClientOptions options = {}) const {
        return newClient(GetParam(), options);
    }
};
// Each TEST_P of this fixture runs twice, with names ending in /libcurl and /direct.
INSTANTIATE_TEST_SUITE_P(LibcurlAndDirect, HttpClients, ::testing::Values(false, true),
                         [](const auto& param_info) { return clientName(param_info.param); });

// The tuple holds TLS first and the client choice second. The test body and the name generator
// both rely on that order, and as both members are bool, a swap would still compile.
class HttpClientsOverScheme : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(HttpClientsOverScheme, KeepsOneConnectionAndReturnsStatusWithBody) {
    const auto [tls, direct] = GetParam();
    LocalServer server(tls);
    server.Routes().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Answer", "42");
        res.set_content("[1,2]", "application/json");
    });
    server.Routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    server.Routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.body, "application/json");
    });
    server.Start();

    auto client = newClient(direct);
    auto ok = client->Do({.method = "GET", .url = server.BaseURL() + "/ok"});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "[1,2]");
    // Looks for the exact name and value pair, so the client must hand back header names in the
    // case the server sent.
    EXPECT_NE(std::find(ok->headers.begin(), ok->headers.end(),
                        std::pair<std::string, std::string>{"X-Answer", "42"}),
              ok->headers.end());

    auto missing = client->Do({.method = "GET", .url = server.BaseURL() + "/missing"});
    ASSERT_TRUE(missing) << "a status other than 200 is an answer, not a failure";
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not here");

    // The body differs on each round, {"n":0} to {"n":7}, so an echo left over from an earlier
    // request on the same connection would be noticed.
    for (int i = 0; i < 8; ++i) {
        auto echo = client->Do({.method = "POST",
                                .url = server.BaseURL() + "/echo",
                                .headers = {{"Content-Type", "application/json"}, {"Authorization", "tok"}},
                                .body = R"({"n":)" + std::to_string(i) + "}"});
        ASSERT_TRUE(echo) << echo.error().message;
        EXPECT_EQ(echo->status, 201);
        EXPECT_EQ(echo->body, R"({"n":)" + std::to_string(i) + "}");
    }

    const auto requests = server.Requests();
    // Two GETs and eight POSTs.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests.back().Header("Authorization"), "tok");
    EXPECT_EQ(requests.back().Header("Content-Type"), "application/json");
    EXPECT_EQ(server.Connections(), 1u) << "every request of one client goes over one kept-alive connection";
}

// Combine yields all four pairings: http_libcurl, http_direct, https_libcurl and https_direct.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, HttpClientsOverScheme,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(false, true)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param) ? "https_" : "http_") +
                                    clientName(std::get<1>(param_info.param));
                         });

TEST_P(HttpClients, ChecksCertificatesOnlyForHostsElsewhere) {
    LocalServer server(true);
    server.Routes().Get(
        "/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Start();
    const std::string elsewhere = "https://[::ffff:127.0.0.1]:" + server.Port() + "/x";
    struct Case {
        std::string name;
        ClientOptions options;
        std::string url;
        bool ok;
    };
    // The first three cases use default options, so only the host in the URL decides the outcome.
    // The last two show the ways to accept the same certificate elsewhere: name it as the CA file,
    // or turn verification off.
    const Case cases[] = {
        {"loopback, self-signed", {}, server.BaseURL() + "/x", true},
        {"loopback by name", {}, "https://localhost:" + server.Port() + "/x", true},
        {"elsewhere, unknown issuer", {}, elsewhere, false},
        {"elsewhere, trusted CA file", {.ca_file = server.CertPath()}, elsewhere, true},
        {"elsewhere, verification skipped", {.insecure = true}, elsewhere, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = make(c.options);
        auto result = client->Do({.method = "GET", .url = c.url});
        // The message is read only when there is no value, since a successful result has no error
        // to show.
        EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
        if (result) {
            EXPECT_EQ(result->body, "ok");
        }
    }
    // One client follows the host of each request.
    auto client = make();
    // The order matters: the second request would succeed if the leniency granted to loopback
    // stuck to the client, and the third would fail if the strictness did.
    EXPECT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + "/x"}));
    EXPECT_FALSE(client->Do({.method = "GET", .url = elsewhere}));
    EXPECT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + "/x"}));
}

TEST_P(HttpClients, ReachesThisHostDirectlyWhateverProxyTheEnvironmentNames) {
    LocalServer server;
    server.Routes().Get(
        "/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Start();
    // The inner scope destroys a started server to obtain a port that was just in use and now has
    // no listener. A request sent through a proxy on that port therefore fails to connect.
    int closed_port = 0;
    {
        LocalServer gone;
        gone.Start();
        closed_port = std::stoi(gone.Port());
    }
    // One variable is lower case because libcurl reads http_proxy only in that form, while
    // HTTPS_PROXY is accepted in upper case.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port);
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
    // Created and used while the variables are set, so the test holds whether a client reads them
    // at construction or at each request.
    auto client = make();
    auto result = client->Do({.method = "GET", .url = server.BaseURL() + "/x"});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");
    // Checked only after the variables are removed: a failing ASSERT returns from the test at once
    // and would leave the dead proxy set for the tests that follow.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body, "ok");
}

TEST_P(HttpClients, KeepsCookiesOnlyWhenAsked) {
    LocalServer server;
    server.Routes().Post("/login", [](const httplib::Request&, httplib::Response& res) {
        // Path=/ makes the cookie valid for /after as well, so its absence there can only come
        // from the client not storing it.
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_content("{}", "application/json");
    });
    server.Routes().Get("/after",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "x"); });
    server.Start();

    for (const bool cookies : {true, false}) {
        SCOPED_TRACE(cookies ? "with cookie store" : "without cookie store");
        // A new client per pass keeps the cookie stored in the first pass out of the second.
        auto client = make({.cookies = cookies});
        ASSERT_TRUE(client->Do({.method = "POST", .url = server.BaseURL() + "/login", .body = "{}"}));
        ASSERT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + "/after"}));
        const auto requests = server.Requests();
        // The server is shared by both passes and its log keeps growing, so only the last entry
        // belongs to this pass's /after.
        EXPECT_EQ(requests.back().Header("Cookie"), cookies ? "session=abc" : "");
    }
}

TEST_P(HttpClients, SendsBodiesWithoutWaitingForContinueAndBodilessRequestsWithoutType) {
    LocalServer server;
    std::string received;
    server.Routes().Put("/big", [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        res.set_content("done", "text/plain");
    });
    server.Routes().Post("/logout",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.Routes().Delete("/thing",
                           [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Start();

    auto client = make();
    // 2 MiB, or 2097152 bytes, is large enough for libcurl to add "Expect: 100-continue" by
    // default and hold the body back for a reply. The header check below shows that this is
    // switched off.
    const std::string big(2 * 1024 * 1024, 'x');
    auto put = client->Do({.method = "PUT",
                           .url = server.BaseURL() + "/big",
                           .headers = {{"Content-Type", "application/json"}},
                           .body = big});
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(received.size(), big.size());
    auto logout = client->Do({.method = "POST", .url = server.BaseURL() + "/logout"});
    ASSERT_TRUE(logout);
    auto del = client->Do({.method = "DELETE", .url = server.BaseURL() + "/thing"});
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 204);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(big.size()));
    EXPECT_EQ(requests[1].method, "POST");
    // libcurl labels a POST as a URL-encoded form unless told otherwise; a request without a body
    // must not claim a type.
    EXPECT_FALSE(requests[1].HasHeader("Content-Type"));
    // An explicit zero tells the server that no body follows, so it need not guess where the
    // request ends.
    EXPECT_EQ(requests[1].Header("Content-Length"), "0");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(server.Connections(), 1u);
}

TEST_P(HttpClients, EachRequestGoesOutWithItsOwnMethodAndBodyWhateverCameBefore) {
    LocalServer server;
    // One handler serves all routes. It hands the body to the server's log, from which the loop at
    // the end compares it with the step that was sent.
    const auto note = [&](const httplib::Request& req, httplib::Response& res) {
        server.NoteBody(req);
        res.status = 200;
    };
    for (const char* path : {"/a", "/b"}) {
        server.Routes().Get(path, note);
        server.Routes().Post(path, note);
        server.Routes().Put(path, note);
        server.Routes().Delete(path, note);
    }
    server.Start();
    struct Step {
        std::string method, path, body;
        std::vector<Part> parts;
    };
    // GETs are placed after POST, PUT, DELETE and the multipart form, because a reused client
    // could carry over a method, body or header from the request before. Steps that leave out
    // parts get an empty list.
    const Step steps[] = {
        {"GET", "/a", ""},    {"GET", "/b", ""},    {"POST", "/a", "{\"x\":1}"},
        {"GET", "/a", ""},    {"PUT", "/b", "put"}, {"GET", "/b", ""},
        {"DELETE", "/a", ""}, {"GET", "/a", ""},    {"POST", "/b", "", {{"f", "f.png", "image/png", "PNG"}}},
        {"GET", "/b", ""},
    };
    auto client = make();
    for (const auto& step : steps) {
        Request request{.method = step.method, .url = server.BaseURL() + step.path, .body = step.body};
        // Set only when the step has parts, so plain requests go out with the field's default
        // rather than an empty form.
        if (!step.parts.empty()) request.parts = step.parts;
        auto answer = client->Do(request);
        ASSERT_TRUE(answer) << answer.error().message;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(steps));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, steps[i].method);
        EXPECT_EQ(requests[i].target, steps[i].path);
        // The form's body is not compared: its encoding contains a boundary chosen by the client,
        // and the step's own body is empty.
        if (steps[i].parts.empty()) {
            EXPECT_EQ(requests[i].body, steps[i].body);
        }
        if (steps[i].method == "GET") {
            // Even a zero Content-Length would fail here, unlike for the bodiless POST in the test
            // above.
            EXPECT_FALSE(requests[i].HasHeader("Content-Length"));
            EXPECT_FALSE(requests[i].HasHeader("Content-Type"));
        }
    }
    // The direct client hands a form with files to libcurl, which comes on a connection of its own.
    EXPECT_EQ(server.Connections(), GetParam() ? 2u : 1u);
}

TEST_P(HttpClients, SendsFilePartsFirstWithTheirTypes) {
    LocalServer server;
    std::vector<httplib::MultipartFormData> parts;  // in the order they arrived
    // Taking a ContentReader makes the handler receive the form as a stream, which keeps the order
    // of the parts visible.
    server.Routes().Post("/upload", [&](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        reader(
            [&](const httplib::MultipartFormData& header) {
                // Called once at the start of each part. The content callback may then run several
                // times for that part, so it appends to the last element. Returning true tells the
                // reader to go on.
                parts.push_back(header);
                return true;
            },
            [&](const char* data, size_t length) {
                parts.back().content.append(data, length);
                return true;
            });
        res.status = 200;
    });
    server.Start();

    auto client = make();
    // The length is given because the literal contains a zero byte: without it the string would
    // end after four bytes instead of six, and the test would not show that binary content
    // survives.
    const std::string png("\x89PNG\0\1", 6);
    // The plain field is listed first and the file second; the checks below expect them to arrive
    // the other way round.
    auto result =
        client->Do({.method = "POST",
                    .url = server.BaseURL() + "/upload",
                    .parts = std::vector<Part>{
                        {.name = "site_id", .data = "s1"},
                        {.name = "file", .filename = "{a}.png", .content_type = "image/png", .data = png}}});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    // The braces must arrive as written, with no percent-encoding in the file name.
    EXPECT_EQ(parts[0].filename, "{a}.png");
    EXPECT_EQ(parts[0].content_type, "image/png");
    EXPECT_EQ(parts[0].content, png);
    EXPECT_EQ(parts[1].name, "site_id");
    // A plain field is sent without a content type of its own.
    EXPECT_EQ(parts[1].content_type, "");
    EXPECT_EQ(parts[1].content, "s1");
    EXPECT_FALSE(server.Requests().front().HasHeader("Expect"));
}

TEST_P(HttpClients, StreamsTheBodyIntoAFileWhateverTheStatus) {
    LocalServer server;
    server.Routes().Get("/icon", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("page not found", "text/html");
    });
    server.Start();

    const kmt::test::TempDir dir;
    const auto path = dir.path() / "icon.png";
    // The old text is longer than the 14 bytes of the answer, so a client that overwrote without
    // truncating would leave a tail behind.
    kmt::test::WriteText(path, "an older and much longer content");
    const mode_t saved = ::umask(027);
    auto client = make();
    auto result = client->Do({.method = "GET", .url = server.BaseURL() + "/icon", .body_file = path});
    ::umask(saved);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 404);
    // The content goes to the file only, so the body in memory stays empty.
    EXPECT_EQ(result->body, "");
    EXPECT_EQ(kmt::test::ReadText(path), "page not found");
    // Removed so that the next request has to create the file; an existing one would keep its old
    // mode and tell nothing about the mask.
    std::filesystem::remove(path);

    // A new file gets 0666 less the file-creation mask.
    const mode_t saved2 = ::umask(027);
    ASSERT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + "/icon", .body_file = path}));
    ::umask(saved2);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0666 with the bits of 027 cleared: the owner keeps 6, the group drops from 6 to 4, and
    // others drop to 0.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // The directory "no" does not exist, so the file cannot be opened. The error names the path
    // and the system's reason, without the method and URL that begin a transport error.
    auto unwritable = client->Do(
        {.method = "GET", .url = server.BaseURL() + "/icon", .body_file = dir.path() / "no" / "x"});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message,
              "open " + (dir.path() / "no" / "x").string() + ": No such file or directory");
    // The failed request leaves the client as it was: the next answer comes back in memory.
    auto after = client->Do({.method = "GET", .url = server.BaseURL() + "/icon"});
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->body, "page not found");
}

TEST_P(HttpClients, ReportsTransportFailuresWithTheLibraryMessage) {
    // The port comes from a server that is gone by the end of the scope, so the connection is
    // refused.
    int closed_port = 0;
    {
        LocalServer server;
        server.Start();
        closed_port = std::stoi(server.Port());
    }
    auto client = make();
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/devices";
    auto result = client->Do({.method = "GET", .url = url});
    ASSERT_FALSE(result);
    // rfind with position 0 matches only at the start, making this a prefix check: the message
    // must open with the method and the quoted URL.
    EXPECT_EQ(result.error().message.rfind("GET \"" + url + "\": ", 0), 0u) << result.error().message;
    // Leaving out the first letter accepts both "Connect" and "connect", as the wording after the
    // prefix may differ between the clients.
    EXPECT_NE(result.error().message.find("onnect"), std::string::npos) << result.error().message;

    auto bad = client->Do({.method = "GET", .url = "ftp://127.0.0.1/x"});
    EXPECT_FALSE(bad) << "only http and https are spoken";
}

TEST_P(HttpClients, SendsEncodedPathsAsTheyAre) {
    LocalServer server;
    server.Routes().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.Start();
    auto client = make();
    // Decoding any of these escapes would change the request: %2E%2E would become a
    // parent-directory step, %2F a path separator, %26 a parameter separator and %23 the start of
    // a fragment.
    const std::string target = "/resources/icons/url/%7Bab%7D.png/%2E%2E/x%2Fy?filename=a%26b%23c";
    ASSERT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + target}));
    // Compares the raw request target as the server received it, so decoding, normalising or
    // re-encoding on the way would fail the test.
    EXPECT_EQ(server.Requests().back().target, target);
}

}  // namespace
}  // namespace kmt::net
