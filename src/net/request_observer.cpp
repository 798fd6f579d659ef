/*
 * Wraps an HTTP client so that an observer hears how each request ended, and turns a URL into a
 * form fit for a log line. The wrapper times the inner client's call, hands the observer one
 * record, then returns the answer or error unaltered. The record carries the URL as sent; secrets
 * are masked only when ShownTarget is applied to it.
 */
#include "net/request_observer.hpp"

#include <cctype>

namespace kmt::net {

namespace {

class ObservedClient final : public HttpClient {
public:
    ObservedClient(std::unique_ptr<HttpClient> inner, std::shared_ptr<RequestObserver> observer)
        : inner_(std::move(inner)), observer_(std::move(observer)) {}

    Result<Response> Do(const Request& request) override {
        const auto start = std::chrono::steady_clock::now();
        auto response = inner_->Do(request);
        // The record only borrows: its method and URL view the request, its error points into the
        // local response. An observer that keeps them past Answered must copy them.
        RequestRecord record{request.method, request.url};
        record.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (response)
            record.status = response->status;
        else
            record.error = &response.error();
        observer_->Answered(record);
        return response;
    }

private:
    std::unique_ptr<HttpClient> inner_;
    std::shared_ptr<RequestObserver> observer_;
};

bool secretName(std::string_view name) {
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A match anywhere in the name counts: "pass" catches "password", and "key" catches a harmless
    // "monkey" too.
    for (const char* word : {"pass", "token", "key", "secret", "auth", "session"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

std::unique_ptr<HttpClient> Observed(std::unique_ptr<HttpClient> inner,
                                     std::shared_ptr<RequestObserver> observer) {
    if (!observer) return inner;
    return std::make_unique<ObservedClient>(std::move(inner), std::move(observer));
}

// For example, "/api?x=1&Token=abc#top" becomes "/api?x=1&Token=***": the name keeps its case, the
// fragment goes.
std::string ShownTarget(std::string_view url) {
    // Past "scheme://authority": user information, host and port stay out of the line.
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const auto path = url.find_first_of("/?#");
        url.remove_prefix(path == std::string_view::npos ? url.size() : path);
    }
    if (const auto fragment = url.find('#'); fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    const auto question = url.find('?');
    std::string shown(url.substr(0, question));
    if (shown.empty()) shown = "/";
    if (question == std::string_view::npos) return shown;
    std::string_view query = url.substr(question + 1);
    char separator = '?';
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        shown += separator;
        separator = '&';
        if (equals != std::string_view::npos && secretName(pair.substr(0, equals))) {
            shown += pair.substr(0, equals);
            shown += "=***";
        } else {
            shown += pair;
        }
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the last pair
        // would repeat for ever.
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return shown;
}

}  // namespace kmt::net
