/*
 * Holds the direct HTTP client to the libcurl one by running the same requests through both and
 * comparing what each put on the wire and what it made of the answers. converse gives each client
 * a server of its own with the same scripted answers and returns a Transcript; expectSame then
 * compares two of them, with the libcurl run as the expected side, so hardly any expected bytes
 * are written out by hand. The parameterized tests do this with and without TLS. The plain tests
 * at the end cover when a request is sent a second time and URLs for which both clients must fail
 * with the same text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "support/raw_server.hpp"
#include "support/test_support.hpp"

namespace kmt::net {
namespace {

using test::RawServer;
using Factory = std::function<std::unique_ptr<HttpClient>(ClientOptions)>;

// The port of the server in `text` as "PORT", so two servers' bytes can be compared.
std::string portless(std::string text, const std::string& port) {
    for (auto at = text.find(port); at != std::string::npos; at = text.find(port, at))
        text.replace(at, port.size(), "PORT");
    return text;
}

// What one client did over one conversation: the bytes of every request by connection, and
// what it made of each answer.
struct Transcript {
    // The outer index is the connection and the inner one the request on it, so a client that
    // opens a new connection where the other reuses one shows up as a difference. Ports are
    // already masked.
    std::vector<std::vector<std::string>> connections;
    // One text per request, made by describe in the order the requests were sent.
    std::vector<std::string> results;
    std::vector<std::string> hellos;
};

// Flattens an answer or an error into one string, so a single comparison covers status, header
// order, header values and body. A 200 with no headers and the body "ok" gives "status 200\nbody
// ok"; an error that may have taken effect starts with "error in doubt: ". The port is masked in
// the error text only, because such texts quote the URL.
std::string describe(const Result<Response>& result, const std::string& port) {
    if (!result)
        return "error" + std::string(result.error().in_doubt ? " in doubt" : "") + ": " +
               portless(result.error().message, port);
    std::string text = "status " + std::to_string(result->status) + "\n";
    for (const auto& [name, value] : result->headers) text += name + ": " + value + "\n";
    return text + "body " + result->body;
}

// Runs `requests` (relative to the server's base URL) through a client of `factory` against a
// server answering with `answering`.
Transcript converse(const Factory& factory, bool tls, const RawServer::Answering& answering,
                    const std::vector<Request>& requests, ClientOptions options = {}) {
    // A new server for each run means the recorded connections belong to one client alone.
    RawServer server(tls);
    server.Start(answering);
    // One client serves the whole conversation, so cookies and kept connections carry over from
    // each request to the next. Making a client per request would leave the cookie and reuse
    // comparisons with nothing to compare.
    auto client = factory(options);
    Transcript transcript;
    // Taken by value because the URL is made absolute here; the caller passes the same relative
    // list to the other client, whose server has another port.
    for (Request request : requests) {
        request.url = server.BaseURL() + request.url;
        transcript.results.push_back(describe(client->Do(request), server.Port()));
    }
    // The client goes before the server's records are read, so the transcript covers its whole
    // life, the closing of its connections included.
    client.reset();
    transcript.hellos = server.Hellos();
    for (const auto& connection : server.Connections()) {
        transcript.connections.emplace_back();
        for (const auto& request : connection)
            transcript.connections.back().push_back(portless(request, server.Port()));
    }
    return transcript;
}

// The sizes are asserted before anything is indexed. A failed ASSERT leaves this function only, so
// the calling test goes on to its next case under its own trace.
void expectSame(const Transcript& curl, const Transcript& direct) {
    EXPECT_EQ(direct.hellos, curl.hellos) << "the same TLS hello";
    ASSERT_EQ(direct.connections.size(), curl.connections.size()) << "as many connections";
    for (std::size_t i = 0; i < curl.connections.size(); ++i) {
        ASSERT_EQ(direct.connections[i].size(), curl.connections[i].size()) << "connection " << i;
        for (std::size_t j = 0; j < curl.connections[i].size(); ++j)
            EXPECT_EQ(direct.connections[i][j], curl.connections[i][j])
                << "connection " << i << ", request " << j;
    }
    ASSERT_EQ(direct.results.size(), curl.results.size());
    for (std::size_t i = 0; i < curl.results.size(); ++i) {
        // Whether a reset is seen by the libcurl client's poll or by its read is a matter of
        // timing, and so is which of its two texts it gives; the read's is the direct client's.
        std::string expected = curl.results[i];
        // Only the libcurl side is rewritten, and only this phrase in it, so the rest of the
        // message is still compared. A direct client that answered with the poll text would fail.
        if (const auto at = expected.find("select/poll returned error"); at != std::string::npos)
            expected.replace(at, std::strlen("select/poll returned error"),
                             "Recv failure: Connection reset by peer");
        EXPECT_EQ(direct.results[i], expected) << "request " << i;
    }
}

// Both constructors are wrapped to the same Factory type, so converse runs the same code for
// either client and differs only in what it creates.
const Factory k_curl = [](ClientOptions options) { return NewCurlClient(std::move(options)); };
const Factory k_direct = [](ClientOptions options) { return NewDirectClient(std::move(options)); };

// Gives the text before the first CRLF, or the whole request if there is none. Callers match it by
// prefix including the blank after the path, so "GET /old " does not match a request for "/older".
std::string requestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// The parameter is handed to RawServer as its TLS switch: false runs the conversation over http,
// true over https.
class DirectClientOverScheme : public ::testing::TestWithParam<bool> {};

TEST_P(DirectClientOverScheme, SendsTheLibcurlClientsBytesAndReadsItsAnswersAlike) {
    // A login that sets cookies of several paths and lives, reads that send them back (one
    // cookie replaced, one removed on the way), a logout, and the framings answers come in.
    const auto answering = [](const std::string& request) -> RawServer::Answer {
        const std::string line = requestLine(request);
        // These cookies differ in path, lifetime and the Secure attribute, and the last two are
        // malformed: one has no name, the other no equals sign. Which of them come back, and in
        // what order, shows in the bytes of the later requests.
        if (line.rfind("POST /login ", 0) == 0)
            return {RawServer::Reply(200, R"({"talvikGateway":"tok"})",
                                     "Set-Cookie: talvik_session=abc; Path=/; HttpOnly\r\n"
                                     "Set-Cookie: zz=1; Path=/api\r\n"
                                     "Set-Cookie: aa=2\r\n"
                                     "Set-Cookie: bb=3; Path=/api/users/\r\n"
                                     "Set-Cookie: cc=4; Max-Age=3600; Path=/\r\n"
                                     "Set-Cookie: dd=5; Expires=Wed, 01 Jan 2031 00:00:00 GMT\r\n"
                                     "Set-Cookie: secret=6; Secure; Path=/\r\n"
                                     "Set-Cookie: =bad\r\n"
                                     "Set-Cookie: nameonly\r\n")};
        // Three chunks of 4, 3 and 2 bytes make up the body [{"a":1}]. The second size line
        // carries an extension and a trailer follows the last chunk, neither of which belongs to
        // the body. The second cookie has the name and path of the login's zz, and its Max-Age of
        // 0 removes that one.
        if (line.rfind("GET /api/users/admin/preferences ", 0) == 0)
            return {
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: aa=22\r\n"
                "Set-Cookie: zz=gone; Path=/api; Max-Age=0\r\n\r\n"
                "4\r\n[{\"a\r\n3;ext=1\r\n\":1\r\n2\r\n}]\r\n0\r\nX-Trailer: t\r\n\r\n"};
        // Two heads arrive for one request; the interim 100 has to be passed over and the 201
        // taken as the answer.
        if (line.rfind("GET /interim ", 0) == 0)
            return {"HTTP/1.1 100 Continue\r\n\r\n" + RawServer::Reply(201, "made", "X-Kind: final\r\n")};
        // A 204 has no body and gives no length, so a client that waited for one would hang. The
        // blanks around the header value test how it is trimmed.
        if (line.rfind("GET /nothing ", 0) == 0) return {"HTTP/1.1 204 No Content\r\nX-A:  spaced \r\n\r\n"};
        // Without a length or chunks, the body runs until the connection ends, which is what the
        // true after the bytes asks of the server.
        if (line.rfind("GET /old ", 0) == 0)
            return {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end", true};
        if (line.rfind("GET /closing ", 0) == 0)
            return {RawServer::Reply(500, "oops", "Connection: close\r\n"), true};
        // Lines end in a bare LF here and the status line has no reason phrase.
        if (line.rfind("GET /bare ", 0) == 0) return {"HTTP/1.1 200\nContent-Length: 2\n\nok"};
        return {RawServer::Reply(200, "[]", "Content-Type: application/json\r\n")};
    };
    // The order matters: the login comes first so that later requests have cookies to send, and
    // answers that end the connection sit in the middle so that the requests after them need a new
    // one. The odd URLs carry dot segments, a fragment, brackets, backslashes, a broken percent
    // escape and raw UTF-8, and both clients must put the same bytes on the wire for them. The
    // form request has a body but names no content type, and the logout is a POST without a body.
    const std::vector<Request> requests = {
        {.method = "POST",
         .url = "/login",
         .headers = {{"Content-Type", "application/json"}},
         .body = R"({"password":"p","username":"u"})"},
        {.method = "GET", .url = "/api/users", .headers = {{"Authorization", "tok"}}},
        {.method = "GET", .url = "/api/users/admin/preferences", .headers = {{"Authorization", "tok"}}},
        {.method = "GET",
         .url = "/api/users/x?name=a%20b&q=[1]#part",
         .headers = {{"Authorization", "tok"}, {"X-Empty", ""}}},
        {.method = "GET", .url = "/a/./b/../c/%7Bx%7D/\xc3\xa9/[]|{}%zz%2F^`\\/x?q=[]|{}^`\xc3\xa9\\&r"},
        {.method = "GET", .url = "/interim"},
        {.method = "GET", .url = "/nothing"},
        {.method = "GET", .url = "/old"},
        {.method = "GET", .url = "/bare"},
        {.method = "GET", .url = "/closing"},
        {.method = "PUT", .url = "/api/x", .headers = {{"Authorization", "tok"}}, .body = "abc"},
        {.method = "DELETE", .url = "/api/y", .headers = {{"Authorization", "tok"}}},
        {.method = "POST", .url = "/form", .body = "a=b"},
        {.method = "POST", .url = "/api/logout", .headers = {{"Authorization", "tok"}}},
    };
    // With cookies switched off the same Set-Cookie lines still arrive, so the second round
    // compares how both clients behave when they are told not to keep them.
    for (const bool cookies : {true, false}) {
        SCOPED_TRACE(cookies ? "with cookies" : "without cookies");
        const auto curl = converse(k_curl, GetParam(), answering, requests, {.cookies = cookies});
        const auto direct = converse(k_direct, GetParam(), answering, requests, {.cookies = cookies});
        expectSame(curl, direct);
    }
}

TEST_P(DirectClientOverScheme, FailsInTheLibcurlClientsWords) {
    struct Case {
        const char* what;
        RawServer::Answer answer;
    };
    // After the bytes, the first flag ends the connection and the second resets it. A length of 10
    // with only "abc" sent leaves 7 bytes missing, which tells a cut body from a whole one. The
    // table does not say which answers count as errors: an odd version or status may be accepted
    // or refused, as long as both clients do the same.
    const Case cases[] = {
        {"an empty reply", {"", true}},
        {"a reset before the answer", {"", false, true}},
        {"a reset in the body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true}},
        {"a body cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}},
        {"a chunked body cut short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true}},
        {"a chunk size that is no number",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", true}},
        {"no HTTP at all", {"hello there, this is not HTTP\r\n\r\n", true}},
        {"a head cut short", {"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Le", true}},
        {"a head of its status line alone", {"HTTP/1.1 200 OK\r\n", true}},
        {"a status line cut short", {"HTTP/1.1 20", true}},
        {"a few bytes", {"HTT", true}},
        {"another version", {"HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", true}},
        {"a version of one digit", {"HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n", true}},
        {"a version unheard of", {"HTTP/3.7 200 OK\r\nContent-Length: 0\r\n\r\n", true}},
        {"a version of words", {"HTTP/one 404 OK\r\nContent-Length: 0\r\n\r\n", true}},
        {"no version", {"HTTP 404 Gone\r\nContent-Length: 0\r\n\r\n", true}},
        {"a version in small letters", {"http/1.1 404 Gone\r\nContent-Length: 0\r\n\r\n", true}},
        {"a tab for a blank", {"HTTP/1.1\t404 Gone\r\nContent-Length: 0\r\n\r\n", true}},
        {"a status of four digits", {"HTTP/1.1 4040 Gone\r\nContent-Length: 0\r\n\r\n", true}},
        {"a status that is no number", {"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answering = [&c](const std::string&) { return c.answer; };
        // A GET and a POST meet the same answer because the two may be reported differently: a
        // write that was sent but not answered can be in doubt, and describe puts that into the
        // compared text.
        const std::vector<Request> requests = {{.method = "GET", .url = "/x"},
                                               {.method = "POST", .url = "/y", .body = "{}"}};
        expectSame(converse(k_curl, GetParam(), answering, requests),
                   converse(k_direct, GetParam(), answering, requests));
    }
}

TEST_P(DirectClientOverScheme, KeepsAndSendsBackTheCookiesLibcurlKeepsAndSendsBack) {
    struct Case {
        const char* what;
        std::vector<std::string> first;   // Set-Cookie lines of the first answer
        std::vector<std::string> second;  // and of the second
    };
    // No kept cookies are listed as expected; the requests that follow show them. Some entries
    // come in pairs to isolate one rule: h and i hold the same Max-Age and Expires in opposite
    // order, so an outcome that depended on the order would show. "B" differs from "b" in case
    // alone. In the last group /api/users lies below the secure cookie's /api, while /apix merely
    // starts with the same letters.
    const Case cases[] = {
        {"domains",
         {"a=1; Domain=127.0.0.1", "b=2; Domain=.127.0.0.1", "c=3; Domain=example.com", "d=4; Domain="},
         {}},
        {"paths",
         {"a=1; Path=/api/", "b=2; Path=api", "c=3; Path=\"/api/users\"", "d=4; Path=", "e=5; Path=/API",
          "f=6; Path=/api/users/admin/preferences/"},
         {}},
        {"lifetimes",
         {"a=1; Max-Age=0", "b=2; Max-Age=-1", "c=3; Max-Age=abc", "d=4; Max-Age=\"100\"",
          "e=5; Max-Age=99999999999999999999", "f=6; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
          "g=7; Expires=not a date", "h=8; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
          "i=9; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=100"},
         {}},
        {"secure and prefixed",
         {"a=1; Secure", "__Secure-b=2; Secure", "__Secure-c=3", "__Host-d=4; Secure; Path=/",
          "__Host-e=5; Secure", "f=6; secure="},
         {}},
        {"odd names and values",
         {"a b=1", " c = 3 ", "d=\"quoted\"", "e=x\ty", "f=\x01", "g=", "h==x", "i=1;;j=2",
          "k=v; Unknown=z; HttpOnly"},
         {}},
        {"replaced and removed",
         {"a=1; Path=/", "b=2; Path=/", "c=3; Path=/api"},
         {"a=11; Path=/", "B=22; Path=/", "c=; Path=/api; Max-Age=0", "d=4; Path=/"}},
        {"a secure cookie not overlaid without TLS",
         {"a=1; Secure; Path=/api"},
         {"a=2; Path=/api/users", "a=3; Path=/apix"}},
    };
    // Chosen to probe path matching: "/API/x" differs from "/api" in case, and "/apix" shares its
    // letters without lying below it.
    const std::vector<std::string> paths = {"/",      "/api", "/api/users", "/api/users/admin/preferences",
                                            "/API/x", "/apix"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answering = [&c](const std::string& request) -> RawServer::Answer {
            const std::string line = requestLine(request);
            // Stays null for requests other than the two POSTs, so their answers set no cookies
            // and leave the state as it was.
            const std::vector<std::string>* cookies = nullptr;
            if (line.rfind("POST /login ", 0) == 0) cookies = &c.first;
            if (line.rfind("POST /again ", 0) == 0) cookies = &c.second;
            std::string headers;
            if (cookies)
                for (const auto& cookie : *cookies) headers += "Set-Cookie: " + cookie + "\r\n";
            return {RawServer::Reply(200, "{}", headers)};
        };
        // Each set of cookies is followed by a read of every path, which makes 1 + 6 + 1 + 6 = 14
        // requests. The first six reads show what was kept, the last six what the second set
        // replaced or removed. Where the second set is empty, the later reads show that nothing
        // changed.
        std::vector<Request> requests = {{.method = "POST", .url = "/login", .body = "{}"}};
        for (const auto& path : paths) requests.push_back({.method = "GET", .url = path});
        requests.push_back({.method = "POST", .url = "/again", .body = "{}"});
        for (const auto& path : paths) requests.push_back({.method = "GET", .url = path});
        expectSame(converse(k_curl, GetParam(), answering, requests),
                   converse(k_direct, GetParam(), answering, requests));
    }
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, DirectClientOverScheme, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "https" : "http"; });

TEST(DirectClient, ReadsAgainOnAFreshConnectionWhenTheKeptOneDiedAndNeverSendsAWriteTwice) {
    // The server reads the second request of each connection and ends the connection without a
    // word, as a server does whose keep-alive time ran out just then.
    std::mutex mutex;
    // Counts by the full bytes of the request, so a repeat reaches 2 only if it is identical to
    // the first sending.
    std::map<std::string, int> seen;
    const auto answering = [&](const std::string& request) -> RawServer::Answer {
        std::lock_guard lock(mutex);
        const int n = ++seen[request];
        // Only the first sending of the read is dropped; the repeat gets an answer. The write
        // below is dropped whenever it comes, so a second sending would not be hidden by a success
        // and would show in the count.
        if (requestLine(request).rfind("GET /second ", 0) == 0 && n == 1) return {"", true};
        if (requestLine(request).rfind("POST /write ", 0) == 0) return {"", true};
        return {RawServer::Reply(200, "fine")};
    };
    RawServer server;
    server.Start(answering);
    auto client = NewDirectClient();
    // Opens the connection that the second request then reuses; without it the drop would hit a
    // fresh connection rather than a kept one.
    ASSERT_TRUE(client->Do({.method = "GET", .url = server.BaseURL() + "/first"}));
    auto again = client->Do({.method = "GET", .url = server.BaseURL() + "/second"});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body, "fine");
    auto write = client->Do({.method = "POST", .url = server.BaseURL() + "/write", .body = "{}"});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message,
              "POST \"" + server.BaseURL() +
                  "/write\": no answer: the connection ended after the request was sent; "
                  "the server may have applied it");
    // The server had read the write before it hung up, so the client cannot know whether it took
    // effect and has to tell the caller so.
    EXPECT_TRUE(write.error().in_doubt);
    std::size_t writes = 0;
    for (const auto& request : server.Requests())
        if (requestLine(request).rfind("POST /write ", 0) == 0) ++writes;
    EXPECT_EQ(writes, 1u) << "a write goes out once";
    const auto connections = server.Connections();
    // Two, not three: the dropped read opens the second connection, and the failed write opens
    // none after it.
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].size(), 2u) << "the first and the second request, which the server dropped";
    EXPECT_EQ(connections[1].size(), 2u) << "the second request again, then the write";
}

TEST(DirectClient, TakesAServerElsewhereToLibcurl) {
    RawServer server(true);
    server.Start([](const std::string&) { return RawServer::Answer{RawServer::Reply(200, "ok")}; });
    // An IPv4-mapped spelling of loopback, so the URL differs from the server's own base URL
    // although the same listener answers.
    const std::string elsewhere = "https://[::ffff:127.0.0.1]:" + server.Port() + "/x";
    auto direct = NewDirectClient()->Do({.method = "GET", .url = elsewhere});
    auto curl = NewCurlClient()->Do({.method = "GET", .url = elsewhere});
    // Both results must be errors before their messages are read and compared.
    ASSERT_FALSE(curl);
    ASSERT_FALSE(direct) << "the certificate of a server elsewhere is checked";
    EXPECT_EQ(direct.error().message, curl.error().message);
    // The URL holds an unescaped blank. The expected text comes from a libcurl client given the
    // same URL, so the test does not depend on its wording.
    auto refused = NewDirectClient()->Do({.method = "GET", .url = server.BaseURL() + "/a b"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              NewCurlClient()->Do({.method = "GET", .url = server.BaseURL() + "/a b"}).error().message);
}

}  // namespace
}  // namespace kmt::net
