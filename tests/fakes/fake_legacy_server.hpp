// FakeLegacyServer: a legacy server on loopback that answers each "METHOD target" with a canned
// status and body, ready to log in the user "admin" with password "secret" and site "s1".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/local_server.hpp"
#include "threex/threex.hpp"

namespace kmt::test {

struct Answer {
    int status = 200;
    std::string body;
    // The body is ignored when this is set.
    bool drop = false;  // break the connection instead of answering
};

class FakeLegacyServer {
public:
    // Fills in the answers for logging in and out before the server starts. A test can replace or
    // add entries afterwards, since the handler looks them up anew for each request.
    explicit FakeLegacyServer(bool tls = false) : server_(tls) {
        answers["POST /login"] = {200, R"({"talvikGateway":"tok-123"})"};
        answers["GET /api/users"] = {200, R"([{"username":"admin","authority":65537}])"};
        answers["GET /api/users/admin/preferences"] = {200, R"([{"topology_style":1,"language":"en"}])"};
        answers["GET /api/sites/online"] = {200, R"([{"site_id":"s1","site_name":"main"}])"};
        answers["POST /api/logout"] = {200, ""};
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            server_.NoteBody(req);
            // The target includes any query string, so "GET /a?b=1" needs its own entry, separate
            // from "GET /a".
            const auto it = answers.find(req.method + " " + req.target);
            if (it == answers.end()) {
                res.status = 404;
                res.set_content("404 page not found", "text/plain");
                return;
            }
            // The cookie depends on the target alone, so it is sent even when a test replaces the
            // login answer with an error status.
            if (req.target == "/login") res.set_header("Set-Cookie", "session=s-1; Path=/");
            res.status = it->second.status;
            if (it->second.drop) {
                // Promises 100 bytes, but the provider returns false without writing any, which
                // makes the library abort the response and the client see a broken transfer.
                res.set_content_provider(100, "application/json",
                                         [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.set_content(it->second.body, "application/json");
        };
        server_.Routes().Get(".*", handler);
        server_.Routes().Post(".*", handler);
        // Started last, once both routes are registered.
        server_.Start();
    }

    // The five settings of a client for this server.
    std::vector<threex::ThreeXOption> Options(const std::string& username = "admin",
                                              const std::string& password = "secret") const {
        return {threex::Scheme(server_.Scheme()), threex::Host("127.0.0.1"), threex::Port(server_.Port()),
                threex::Username(username), threex::Password(password)};
    }

    // Throws instead of returning an error, so a test that needs an open client fails at once with
    // the reason.
    std::unique_ptr<threex::ThreeX> Open() {
        auto client = threex::NewThreeX(Options());
        if (!client) throw std::runtime_error("open failed: " + client.error().message);
        return std::move(client.value());
    }

    LocalServer& Server() { return server_; }
    // The requests after the ones that opened the client.
    std::vector<RecordedRequest> RequestsSince(size_t from) const {
        auto all = server_.Requests();
        // The start is clamped to the list size: with 6 requests, from 4 gives the last two and
        // from 9 gives an empty list. Take from out of Count() before the step under test.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    std::vector<std::string> TargetsSince(size_t from) const {
        std::vector<std::string> out;
        for (const auto& r : RequestsSince(from)) out.push_back(r.method + " " + r.target);
        return out;
    }
    size_t Count() const { return server_.Requests().size(); }

    std::map<std::string, Answer> answers;

private:
    // Declared after answers so that it is destroyed first: the handler running in it reads that
    // map.
    LocalServer server_;
};

}  // namespace kmt::test
