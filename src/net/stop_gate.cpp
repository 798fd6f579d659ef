/*
 * Puts a check in front of another client: Do asks the stop request first and passes the call on
 * only when that allows it. The gate owns the inner client and shares the stop request.
 */
#include "net/stop_gate.hpp"

namespace kmt::net {

namespace {

class StopGatedClient final : public HttpClient {
public:
    StopGatedClient(std::unique_ptr<HttpClient> client, std::shared_ptr<const StopRequest> stop)
        : client_(std::move(client)), stop_(std::move(stop)) {}

    Result<Response> Do(const Request& request) override {
        // The query is left out: the request is named, not repeated.
        const std::string url = request.url.substr(0, request.url.find('?'));
        if (auto open = stop_->Check(request.method + " " + url); !open) return open.error();
        return client_->Do(request);
    }

private:
    std::unique_ptr<HttpClient> client_;
    std::shared_ptr<const StopRequest> stop_;
};

}  // namespace

std::unique_ptr<HttpClient> StopGated(std::unique_ptr<HttpClient> client,
                                      std::shared_ptr<const StopRequest> stop) {
    // Without a stop request the client goes back unwrapped, which is why Do can use stop_ without
    // a null test.
    if (!stop) return client;
    return std::make_unique<StopGatedClient>(std::move(client), std::move(stop));
}

}  // namespace kmt::net
