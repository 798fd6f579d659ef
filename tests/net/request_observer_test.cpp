/*
 * Checks what an observer of HTTP requests is told and how a URL is shown without its secrets. The
 * first test is a table for ShownTarget. The second builds clients with MakeHttpClient from a
 * configuration that supplies a fake client and a recording observer, so each outcome passes
 * through the code that reports it without touching a network.
 */
#include "net/request_observer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/server_options.hpp"

namespace kmt::net {
namespace {

TEST(RequestObserver, ShownTargetKeepsThePathAndHidesSecretQueryValues) {
    // Scheme, user, host and fragment are dropped, and a missing path is shown as "/". For a
    // secret parameter only the value turns into "***"; its name keeps its spelling, and both
    // "apiKey" and "Token" match despite their capitals.
    const std::pair<const char*, const char*> cases[] = {
        {"https://127.0.0.1:443/api/devices", "/api/devices"},
        {"http://user:pw@host:80/api/login", "/api/login"},
        {"http://host", "/"},
        {"http://host?x=1", "/?x=1"},
        {"https://h/api/ConfigCenter/site/s1/config/records/ip/10.0.0.1?filename=run.cfg",
         "/api/ConfigCenter/site/s1/config/records/ip/10.0.0.1?filename=run.cfg"},
        {"https://h/api/x?password=abc&site=1", "/api/x?password=***&site=1"},
        {"https://h/api/x?a=1&apiKey=k&Token=t&session_id=s&flag",
         "/api/x?a=1&apiKey=***&Token=***&session_id=***&flag"},
        {"https://h/api/x?secret=s#frag", "/api/x?secret=***"},
        {"/api/relative?auth=x", "/api/relative?auth=***"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ShownTarget(url), shown) << url;
}

// An HTTP client answering every request with a fixed status, or failing.
class FixedClient final : public HttpClient {
public:
    explicit FixedClient(long status) : status_(status) {}
    Result<Response> Do(const Request&) override {
        // Status 0 stands for a request that got no answer at all.
        if (status_ == 0) return Error{"connection refused"};
        Response response;
        response.status = status_;
        return response;
    }

private:
    long status_;
};

struct Recorder final : RequestObserver {
    struct Seen {
        std::string method, url, error;
        long status;
    };
    std::vector<Seen> seen;
    void Answered(const RequestRecord& r) override {
        // Copies the record into strings of its own, so the entries can be read after the call has
        // ended.
        seen.push_back(
            {std::string(r.method), std::string(r.url), r.error ? r.error->message : "", r.status});
    }
};

TEST(RequestObserver, EveryClientMadeForAServerTellsTheObserverItsConfigurationNames) {
    // A 404 still counts as an answer; only 0 makes the call fail.
    for (const long status : {200L, 404L, 0L}) {
        SCOPED_TRACE(status);
        auto recorder = std::make_shared<Recorder>();
        ServerConfig config;
        config.http_client = [status](const ClientOptions&) { return std::make_unique<FixedClient>(status); };
        config.observer = recorder;
        auto client = MakeHttpClient(config, true);
        const auto answer = client->Do({"POST", "https://h/api/login"});
        EXPECT_EQ(static_cast<bool>(answer), status != 0);
        // Exactly one record per request, whether it was answered or failed.
        ASSERT_EQ(recorder->seen.size(), 1u);
        EXPECT_EQ(recorder->seen[0].method, "POST");
        EXPECT_EQ(recorder->seen[0].url, "https://h/api/login");
        EXPECT_EQ(recorder->seen[0].status, status);
        EXPECT_EQ(recorder->seen[0].error, status == 0 ? "connection refused" : "");
        // A client whose configuration names no observer tells nobody.
        config.observer = nullptr;
        (void)MakeHttpClient(config, true)->Do({"GET", "https://h/api/devices"});
        // Still one, so the second client did not report to the earlier observer.
        EXPECT_EQ(recorder->seen.size(), 1u);
    }
}

}  // namespace
}  // namespace kmt::net
