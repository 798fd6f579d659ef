// A recording stand-in for the new server behind the HttpClient interface, and clients opened on
// it whose sleeper notes its pauses in the same event list, so tests see pauses and requests in
// order.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/recording_sleeper.hpp"
#include "net/http_client.hpp"
#include "sorn/sorn.hpp"

namespace kmt::test {

inline constexpr char k_prefix[] = "http://nms.test:8443";

struct FakeServer {
    // Answers by "METHOD /path"; the last answer of a list repeats. Unlisted requests get 200
    // with an empty body.
    std::map<std::string, std::vector<net::Response>> answers;
    std::map<std::string, std::size_t> served;
    // Requests that fail in transport, by "METHOD /path".
    std::map<std::string, std::string> transport_errors;
    std::vector<net::Request> requests;
    std::vector<std::string> events;  // "METHOD /path" or "sleep <ms>"
    net::ClientOptions options;       // what the client was created with

    static std::string PathOf(const std::string& url) {
        const std::string prefix = k_prefix;
        return url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url;
    }

    void Answer(const std::string& key, long status, std::string body) {
        answers[key].push_back(net::Response{status, {}, std::move(body)});
    }

    Result<net::Response> Do(const net::Request& request) {
        requests.push_back(request);
        const std::string key = request.method + " " + PathOf(request.url);
        events.push_back(key);
        if (auto it = transport_errors.find(key); it != transport_errors.end()) return Error{it->second};
        auto it = answers.find(key);
        if (it == answers.end() || it->second.empty()) return net::Response{200, {}, ""};
        std::size_t& n = served[key];
        const auto& list = it->second;
        const net::Response& answer = list[std::min(n, list.size() - 1)];
        ++n;
        return answer;
    }

    // The requests after the opening ones, for operation tests.
    std::vector<net::Request> Since(std::size_t first) const {
        return std::vector<net::Request>(requests.begin() + static_cast<std::ptrdiff_t>(first),
                                         requests.end());
    }
};

class FakeClient final : public net::HttpClient {
public:
    explicit FakeClient(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}
    Result<net::Response> Do(const net::Request& request) override { return server_->Do(request); }

private:
    std::shared_ptr<FakeServer> server_;
};

inline std::string Header(const net::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return "<none>";
}

inline bool HasHeader(const net::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return true;
    return false;
}

// A first-generation server that lets "admin" in with token "tok-1" on site "site1".
inline void AnswerOpening(FakeServer& server, bool next_version) {
    if (next_version) {
        server.Answer("POST /auth", 200,
                      R"({"code":200,"message":"ok","data":{"token":"tok-2","user":{"name":"admin",)"
                      R"("roles":[{"id":1,"name":"admin"}]}}})");
    } else {
        server.Answer("POST /login", 200, R"({"talvikGateway":"tok-1"})");
        server.Answer("GET /api/users", 200, R"([{"username":"admin","authority":65537}])");
    }
    server.Answer("GET /api/sites/online", 200, R"([{"site_id":"site1","site_name":"main"}])");
}

struct Opened {
    std::shared_ptr<FakeServer> server;
    std::unique_ptr<RecordingSleeper> sleeper;
    Result<std::unique_ptr<kmt::sorn::Sorn>> sorn;
    std::size_t opening_requests = 0;
};

inline Opened Open(std::shared_ptr<FakeServer> server, std::string version,
                   std::vector<kmt::sorn::SornOption> extra = {}) {
    auto sleeper = std::make_unique<RecordingSleeper>();
    sleeper->on_pause = [server](std::chrono::milliseconds duration) {
        server->events.push_back("sleep " + std::to_string(duration.count()));
    };
    std::vector<kmt::sorn::SornOption> options = {
        kmt::sorn::Scheme("http"),
        kmt::sorn::Host("nms.test"),
        kmt::sorn::Port("8443"),
        kmt::sorn::Username("admin"),
        kmt::sorn::Password("pw"),
        kmt::sorn::WithHttpClient([server](const net::ClientOptions& o) {
            server->options = o;
            return std::make_unique<FakeClient>(server);
        }),
        kmt::sorn::InstalledVersion(version),
        kmt::sorn::WithSleeper(*sleeper),
    };
    for (auto& option : extra) options.push_back(std::move(option));
    auto client = kmt::sorn::NewSorn(std::move(options));
    const std::size_t opened = server->requests.size();
    server->events.clear();
    return Opened{server, std::move(sleeper), std::move(client), opened};
}

inline Opened openAdmin(const std::shared_ptr<FakeServer>& server, const std::string& version,
                        std::vector<kmt::sorn::SornOption> extra) {
    AnswerOpening(*server, version >= "1.7");
    auto opened = Open(server, version, std::move(extra));
    if (!opened.sorn) throw std::runtime_error(opened.sorn.error().message);
    return opened;
}

// An opened client of the first generation (or the second, by version) on site "site1".
struct Client {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    Opened opened;
    explicit Client(const std::string& version = "1.6.1", std::vector<kmt::sorn::SornOption> extra = {})
        : opened(openAdmin(server, version, std::move(extra))) {}
    kmt::sorn::Sorn& operator*() { return **opened.sorn; }
    kmt::sorn::Sorn* operator->() { return opened.sorn->get(); }
    std::vector<net::Request> Sent() const { return server->Since(opened.opening_requests); }
};

}  // namespace kmt::test
