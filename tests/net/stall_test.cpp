/*
 * Tests the two limits that end a transfer going nowhere: the stall limit, for no bytes at all,
 * and the minimum rate, for too few. A ScriptedServer takes one connection on a thread of its own,
 * reads the request and runs a script of writes and pauses, while the test thread makes the
 * request and times it. Both the libcurl and the direct client run through every case. The scripts
 * watch a stopping flag, so a server can be torn down in the middle of a long pause.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "net/http_client.hpp"

namespace kmt::net {
namespace {

// A server on loopback that answers each connection with a script of writes and pauses, to play
// the servers that go silent. Reads the request first.
class ScriptedServer {
public:
    using Script = std::function<void(int socket, const std::atomic<bool>& stopping)>;

    // Listens before the thread starts, so a client can connect as soon as the constructor
    // returns. The port is left at 0 for the system to choose and read back with getsockname,
    // which keeps test runs from colliding on a fixed one.
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            // Takes a single connection, so each case needs a server of its own.
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            // Published for the destructor, which runs on another thread and has to shut this
            // socket down.
            connection_ = connection;
            char buffer[4096];
            (void)::recv(connection, buffer, sizeof buffer, 0);
            // The socket stays open after the script returns, until the destructor closes it. An
            // answer therefore needs a Content-Length, or the client would wait for an end that
            // does not come.
            script_(connection, stopping_);
        });
    }
    // The order matters. The flag ends a pause at its next step, and the shutdowns wake a thread
    // blocked on a socket. The descriptors are closed only after the join, so the thread cannot
    // use a number the system has already given to something else.
    ~ScriptedServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }

    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/devices"; }

private:
    Script script_;
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A client that gives up closes its end while the script is still writing. MSG_NOSIGNAL turns the
// SIGPIPE that would end the test process into an error, which is ignored because the script has
// nothing to do about it.
void send(int socket, const std::string& text) {
    (void)::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
}

// Sleeps in small steps, so the server's teardown is never held up by a script.
void pause(std::chrono::milliseconds length, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The libcurl client and the direct one keep the same limit.
class ClientStall : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the client: true for the direct one, false for libcurl.
    std::unique_ptr<HttpClient> client(ClientOptions options) const {
        return GetParam() ? NewDirectClient(std::move(options)) : NewCurlClient(std::move(options));
    }
};

TEST_P(ClientStall, GivesUpASilentServerAtTheLimitAndNeverCutsAMovingTransfer) {
    using namespace std::chrono_literals;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n\r\n";
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        bool stalls;
    };
    const Case cases[] = {
        {"accepts and never answers", [](int, const auto& stopping) { pause(30s, stopping); }, true},
        {"stops half-way through the body",
         [&](int s, const auto& stopping) {
             // Half of the promised 8 bytes, so the client has a good head and part of a body when
             // the silence begins.
             send(s, head + "1234");
             pause(30s, stopping);
         },
         true},
        {"a trickle slower than the limit in total but moving",
         [&](int s, const auto& stopping) {
             send(s, head);
             // Eight pauses of 400 ms take 3.2 s, over three times the limit of one second, yet no
             // single gap reaches it. A client that limited the whole transfer instead of the
             // silence would fail here.
             for (char c : std::string("12345678")) {
                 pause(400ms, stopping);
                 send(s, std::string(1, c));
             }
         },
         false},
    };
    const long limit = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        // The stall check alone: the minimum rate has a test of its own.
        const auto started = std::chrono::steady_clock::now();
        auto result =
            client({.stall_limit = limit, .min_rate = 0})->Do({.method = "GET", .url = server.URL()});
        const auto waited = std::chrono::steady_clock::now() - started;
        if (!c.stalls) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->body, "12345678");
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "GET \"" + server.URL() +
                      "\": stalled: no data sent or received within the stall limit of 1 seconds");
        // The lower bound catches a client that gives up early. The upper one lies well below the
        // 30 s pause of the scripts, so a client that merely waited for the server would miss it.
        EXPECT_GE(waited, 1s);
        EXPECT_LT(waited, 20s) << "the limit, not the server, ends the wait";
    }
}

// The head, then `body` one byte every `gap`.
ScriptedServer::Script trickle(std::string body, std::chrono::milliseconds gap) {
    // Captures by copy, because the script runs on the server's thread after this function has
    // returned.
    return [body, gap](int s, const std::atomic<bool>& stopping) {
        send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Type: text/plain\r\n\r\n");
        for (char c : body) {
            pause(gap, stopping);
            send(s, std::string(1, c));
        }
    };
}

const std::string k_trickled(16, 'x');  // 3.2 s at five bytes a second: longer than a window of 2 s

struct RateCase {
    const char* name;
    ScriptedServer::Script script;
    // Also the window over which the rate is measured, as the expected error text below shows.
    long stall_limit;
    long min_rate;
    bool given_up;
};
// Found by GoogleTest through its name, so a failure prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

// The libcurl client and the direct one keep the same floor.
class ClientMinRate : public ::testing::TestWithParam<std::tuple<RateCase, bool>> {};

TEST_P(ClientMinRate, GivesUpATrickleOnceItsAnswerBeganButWaitsForAThinkingServer) {
    using namespace std::chrono_literals;
    const auto& [c, direct] = GetParam();
    ScriptedServer server(c.script);
    const ClientOptions options{.stall_limit = c.stall_limit, .min_rate = c.min_rate};
    auto client = direct ? NewDirectClient(options) : NewCurlClient(options);
    const auto started = std::chrono::steady_clock::now();
    auto result = client->Do({.method = "GET", .url = server.URL()});
    const auto waited = std::chrono::steady_clock::now() - started;
    if (!c.given_up) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->body, k_trickled);
        return;
    }
    ASSERT_FALSE(result);
    // The bytes moved depend on timing, so the text is matched by a pattern, which has to cover
    // the whole message.
    EXPECT_THAT(result.error().message,
                ::testing::MatchesRegex("GET \".*\": too slow: [0-9]+ bytes moved in the last " +
                                        std::to_string(c.stall_limit) +
                                        " seconds, below the minimum rate of [0-9]+ bytes per second"));
    EXPECT_GE(waited, std::chrono::seconds(c.stall_limit));
    EXPECT_LT(waited, std::chrono::seconds(c.stall_limit) + 5s) << "the floor, not the server, ends the wait";
}

// Each case isolates one side of the rule. One byte every 2 s is half a byte a second, below the
// floor of 1, but the gap stays under the stall limit of 3 s, so only the rate can end it. A byte
// every 200 ms is 5 a second, which passes a floor of 1 and fails one of 10. The last server is
// silent for 1.5 s, within its 2 s limit, then sends everything at once, so the floor of 1000 must
// not count the silence before the answer.
INSTANTIATE_TEST_SUITE_P(Servers, ClientMinRate,
                         ::testing::Combine(
                             ::testing::Values(
                                 RateCase{"one_byte_every_2_s",
                                          trickle(k_trickled, std::chrono::milliseconds(2000)), 3, 1, true},
                                 RateCase{"five_bytes_a_second_against_one",
                                          trickle(k_trickled, std::chrono::milliseconds(200)), 2, 1, false},
                                 RateCase{"five_bytes_a_second_against_ten",
                                          trickle(k_trickled, std::chrono::milliseconds(200)), 2, 10, true},
                                 RateCase{"thinks_then_answers_fast",
                                          [](int s, const std::atomic<bool>& stopping) {
                                              pause(std::chrono::milliseconds(1500), stopping);
                                              send(s, "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" +
                                                          k_trickled);
                                          },
                                          2, 1000, false}),
                             ::testing::Values(false, true)),
                         [](const auto& test) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, hence the spelling of the case names.
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "_direct" : "_libcurl");
                         });

TEST_P(ClientStall, WaitsOnWithoutALimit) {
    using namespace std::chrono_literals;
    // The answer comes after a silence longer than a one-second limit would allow.
    ScriptedServer server([](int s, const auto& stopping) {
        pause(1500ms, stopping);
        send(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // A limit of 0 switches the stall check off, so the 1.5 s of silence has to be waited out.
    auto result = client({.stall_limit = 0})->Do({.method = "GET", .url = server.URL()});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body, "ok");
}

INSTANTIATE_TEST_SUITE_P(LibcurlAndDirect, ClientStall, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "direct" : "libcurl"; });

}  // namespace
}  // namespace kmt::net
