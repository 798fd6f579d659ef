// Watching the requests a run makes: every client built through MakeHttpClient tells the observer
// its configuration names, if any, what it asked and how long the answer took. Logging and the
// progress view hang off this one place, not off the transfer code.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kmt::net {

// One request as it ended: an answer with its status, or a transport error (status 0).
struct RequestRecord {
    std::string_view method;
    std::string_view url;  // as sent; ShownTarget makes it fit for a log line
    long status = 0;
    std::chrono::microseconds elapsed{0};
    const Error* error = nullptr;
};

class RequestObserver {
public:
    virtual ~RequestObserver() = default;
    virtual void Answered(const RequestRecord& record) = 0;
};

// `inner` with each request's method, URL, status and duration told to `observer`; `inner` itself
// when there is none.
std::unique_ptr<HttpClient> Observed(std::unique_ptr<HttpClient> inner,
                                     std::shared_ptr<RequestObserver> observer);

// The path and query of `url` without scheme, host or port, with the value of each query
// parameter whose name suggests a secret (password, token, key, secret, auth, session) replaced
// by "***".
std::string ShownTarget(std::string_view url);

}  // namespace kmt::net
