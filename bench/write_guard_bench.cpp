// What sending each write at most once costs: the rate of small POSTs over one client's kept
// connection with the program's libcurl client (its pre-request hook and the look at the kept
// connection before every write) against libcurl on its own with the same reuse (no guard) and
// against a fresh connection for every write (the other way to keep libcurl from sending a write
// twice), over HTTP and HTTPS, in alternating rounds of one run.
//
//   write_guard_bench [--rounds N] [--writes N]
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "support/local_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string k_body =
    R"({"description":"","has_image":false,"name":"Hall","parent_id":1,"x":10,"y":20})";

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// libcurl alone, one easy handle as the client keeps one: reusing its connection, or opening a
// fresh one for every write.
class PlainCurl {
public:
    explicit PlainCurl(bool fresh) : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        headers_ = curl_slist_append(headers_, "Expect:");
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    }
    ~PlainCurl() {
        curl_easy_cleanup(handle_);
        curl_slist_free_all(headers_);
    }
    bool Post(const std::string& url) {
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, k_body.c_str());
        return curl_easy_perform(handle_) == CURLE_OK;
    }

private:
    CURL* handle_;
    curl_slist* headers_ = nullptr;
};

struct Way {
    const char* name;
    std::function<bool(const std::string&)> post;
    double seconds = 0;
    std::vector<double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, writes = 400;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
        if (flag == "--writes") writes = std::stoi(argv[i + 1]);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (const bool tls : {false, true}) {
        kmt::test::LocalServer server(tls);
        server.Routes().Post("/api/groups", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"result":"success"})", "application/json");
        });
        server.Start();
        const std::string url = server.BaseURL() + "/api/groups";

        auto guarded = kmt::net::NewCurlClient({.stall_limit = 30});
        PlainCurl reused(false), fresh(true);
        std::vector<Way> ways = {
            {"program's client (guarded, kept connection)",
             [&](const std::string& u) {
                 auto r = guarded->Do({.method = "POST",
                                       .url = u,
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = k_body});
                 return r && r->status == 200;
             }},
            {"libcurl alone, kept connection (unguarded)",
             [&](const std::string& u) { return reused.Post(u); }},
            {"libcurl, a fresh connection per write", [&](const std::string& u) { return fresh.Post(u); }},
        };
        for (auto& way : ways) way.post(url);  // connected and warm
        for (int round = 0; round < rounds; ++round) {
            for (auto& way : ways) {
                const auto start = Clock::now();
                for (int i = 0; i < writes; ++i)
                    if (!way.post(url)) throw std::runtime_error(std::string(way.name) + ": a write failed");
                const double took = std::chrono::duration<double>(Clock::now() - start).count();
                way.seconds += took;
                way.rates.push_back(writes / took);
            }
        }
        std::printf("%s, %d rounds of %d writes each:\n", tls ? "HTTPS" : "HTTP", rounds, writes);
        const double base = ways[1].seconds;
        for (auto& way : ways) {
            std::sort(way.rates.begin(), way.rates.end());
            std::printf("  %-46s %8.0f writes/s (median round %8.0f), time %.2f x libcurl alone\n", way.name,
                        rounds * writes / way.seconds, way.rates[way.rates.size() / 2], way.seconds / base);
        }
        std::printf("  connections the server saw: %zu\n", server.Connections());
    }
    return 0;
}
