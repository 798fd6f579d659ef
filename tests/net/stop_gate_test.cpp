// A stop request holds back every request after it, until the run allows its closing logout.
#include "net/stop_gate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kmt::test {
namespace {

// Stands in for the network: it notes every request it is handed and answers 200, so a request
// absent from the list was held back by the gate.
class Recorder final : public net::HttpClient {
public:
    explicit Recorder(std::vector<std::string>& sent) : sent_(sent) {}
    Result<net::Response> Do(const net::Request& request) override {
        sent_.push_back(request.method + " " + request.url);
        return net::Response{200, {}, ""};
    }

private:
    // A reference, because the gate takes ownership of the recorder; the test's vector must
    // outlive the client.
    std::vector<std::string>& sent_;
};

TEST(StopGate, RequestsAfterTheStopAreRefusedUntilClosingIsAllowed) {
    int signal = 0;
    // The callback reads the variable at each call, so assigning 2 or 15 below acts like a signal
    // arriving between two requests.
    auto stop = std::make_shared<StopRequest>([&signal] { return signal; });
    std::vector<std::string> sent;
    auto client = net::StopGated(std::make_unique<Recorder>(sent), stop);

    EXPECT_TRUE(client->Do({"POST", "https://h:1/api/groups/site/s"}));
    signal = 2;
    auto refused = client->Do({"GET", "https://h:1/api/devices?token=x"});
    ASSERT_FALSE(refused);
    // The query, with its token, is left out of the message.
    EXPECT_EQ(refused.error().message, "stopped by SIGINT before GET https://h:1/api/devices");
    signal = 15;
    EXPECT_EQ(client->Do({"PUT", "https://h:1/x"}).error().message,
              "stopped by SIGTERM before PUT https://h:1/x");
    // The signal is still 15 here, so the logout passes because of this call alone.
    stop->AllowClosing();
    EXPECT_TRUE(client->Do({"POST", "https://h:1/api/logout"}));
    EXPECT_EQ(sent, (std::vector<std::string>{"POST https://h:1/api/groups/site/s",
                                              "POST https://h:1/api/logout"}));
}

}  // namespace
}  // namespace kmt::test
