/*
 * Checks what an HTTP client does when a connection fails around a request: a write must reach the
 * server at most once and be reported as in doubt when its answer is lost, while a read may be
 * sent again. A small threaded server on loopback plays the failures, choosing by connection and
 * request number, and records what it has read. Each test first sends a GET that leaves a kept
 * connection, or uses a port nobody listens on, then compares the client's result with the
 * server's record. Every test runs against both client implementations.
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
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

namespace kmt::net {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// What the server does with one request it has read whole.
enum class Move {
    Answer,           // 200 with a body, the connection kept
    AnswerThenClose,  // 200, then the idle connection closed a moment later
    AnswerThenReset,  // 200, then the idle connection reset a moment later
    Reset,            // no answer: the connection reset
    Close,            // no answer: the connection closed
    HalfStatusLine,   // "HTTP/1.1 2", then closed
    HalfBody,         // the status, the headers and half the announced body, then closed
    Silence,          // nothing, until the client gives up
};

// The connection number lets a test tell a request on the kept connection from one on a fresh
// connection.
struct Seen {
    int connection;
    std::string method;
    std::string path;
};

// A server on loopback that reads HTTP/1.1 requests over every connection the client opens and
// does with each what `decide` says (given the connection's number, from 1, and the request's number
// on it, from 1). It records every request it read, so a test can count how often one arrived.
class WireServer {
public:
    using Decide = std::function<Move(int connection, int request, const std::string& method)>;

    // Binds to port 0, so the system picks a free port and parallel runs don't collide. The socket
    // is listening before the constructor returns, so a client can connect at once, even if the
    // acceptor thread hasn't started yet.
    explicit WireServer(Decide decide) : decide_(std::move(decide)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: getsockname comes after bind, when the chosen port is known, and
        // overwrites the address that port_ is read from.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (int number = 1;; ++number) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                // Accept fails once the destructor shuts the listener down, which is how this
                // thread ends.
                if (connection < 0) return;
                // The socket and its worker are entered under one lock, because workers already
                // running change sockets_ in reset.
                std::lock_guard lock(mutex_);
                sockets_.push_back(connection);
                workers_.emplace_back([this, connection, number] { serve(connection, number); });
            }
        });
    }

    ~WireServer() {
        // Set first, so that pauses and request loops end by themselves while the steps below wake
        // the threads blocked in accept or recv.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the workers are collected: after this no new socket or worker can be
        // added.
        acceptor_.join();
        // The threads are moved out and joined without the lock, since a worker may still need
        // mutex_ to record a request or reset its connection; joining under the lock could wait
        // forever.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            for (const int s : sockets_) ::shutdown(s, SHUT_RDWR);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
        // Closed after the joins, so no worker can touch a descriptor number that the system has
        // given to something else.
        for (const int s : sockets_) ::close(s);
        ::close(listener_);
    }

    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Returns a copy made under the lock, so the caller can walk it while workers go on adding
    // requests.
    std::vector<Seen> Requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int Count(const std::string& method, const std::string& path) {
        int n = 0;
        for (const auto& request : Requests()) n += request.method == method && request.path == path;
        return n;
    }

private:
    // Reads one request, its body included; false when the connection ended first.
    static bool readRequest(int s, std::string& buffer, std::string& method, std::string& path) {
        char chunk[4096];
        // Appends whatever has arrived; false on end of stream as well as on an error.
        auto more = [&] {
            const auto n = ::recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
            return true;
        };
        // A request may arrive in any number of pieces, so reading goes on until the blank line
        // that ends the headers.
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!more()) return false;
        const auto head_end = buffer.find("\r\n\r\n") + 4;
        const std::string head = buffer.substr(0, head_end);
        // Stays 0 without the header, as for a GET, and then the request ends with its headers.
        // The 16 below is the length of "Content-Length: ", and stoul stops at the line end after
        // the digits.
        size_t length = 0;
        if (const auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(head.substr(at + 16));
        while (buffer.size() < head_end + length)
            if (!more()) return false;
        // For "POST /things HTTP/1.1" the method is "POST", path_start is 5 and the path runs to
        // the next space: "/things".
        method = head.substr(0, head.find(' '));
        const auto path_start = head.find(' ') + 1;
        path = head.substr(path_start, head.find(' ', path_start) - path_start);
        // Removes just this request; bytes already read beyond it stay for the next call.
        buffer.erase(0, head_end + length);
        return true;
    }

    // The client may have gone already. MSG_NOSIGNAL turns that into an ignored error instead of a
    // SIGPIPE, which would end the whole test process.
    static void send(int s, const std::string& text) {
        (void)::send(s, text.data(), text.size(), MSG_NOSIGNAL);
    }

    // An abortive close: the peer sees a reset, not an end of stream.
    void reset(int s) {
        // Linger switched on with a time of 0 makes close drop the connection at once.
        linger abortive{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        // The socket leaves the list under the same lock as its close, so the destructor won't
        // shut down or close that number a second time.
        std::lock_guard lock(mutex_);
        std::erase(sockets_, s);
        ::close(s);
    }

    // Sleeps in steps of 10 ms and looks at stopping_ between them, so even the 30 seconds of
    // Silence don't hold up the destructor.
    void pause(std::chrono::milliseconds length) {
        const auto until = std::chrono::steady_clock::now() + length;
        while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    }

    // Runs on a worker thread of its own, one per connection. It loops while the connection is
    // kept and returns when the move ends it, the client leaves or the server stops.
    void serve(int s, int number) {
        std::string buffer, method, path;
        for (int request = 1; !stopping_ && readRequest(s, buffer, method, path); ++request) {
            {
                std::lock_guard lock(mutex_);
                // Recorded before the move is carried out, so a request that never gets an answer
                // is counted too.
                seen_.push_back({number, method, path});
            }
            // The announced length tells the client where the body ends, so it can keep the
            // connection without waiting for a close.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            switch (decide_(number, request, method)) {
                case Move::Answer:
                    send(s, answer);
                    continue;
                case Move::AnswerThenClose:
                    send(s, answer);
                    // Gives the client time to take the answer and put the connection aside, so
                    // that the end comes while it is idle.
                    pause(50ms);
                    ::shutdown(s, SHUT_RDWR);
                    return;
                case Move::AnswerThenReset:
                    send(s, answer);
                    pause(50ms);
                    reset(s);
                    return;
                case Move::Reset:
                    reset(s);
                    return;
                case Move::Close:
                    ::shutdown(s, SHUT_RDWR);
                    return;
                case Move::HalfStatusLine:
                    send(s, "HTTP/1.1 2");
                    pause(20ms);
                    ::shutdown(s, SHUT_RDWR);
                    return;
                case Move::HalfBody:
                    // Announces 10 bytes and sends 5, which is where the "5 bytes remaining"
                    // expected below comes from.
                    send(s, "HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\n12345");
                    pause(20ms);
                    ::shutdown(s, SHUT_RDWR);
                    return;
                case Move::Silence:
                    // Far longer than the client's stall limit of 1 second, so the client gives up
                    // first.
                    pause(30s);
                    return;
            }
        }
    }

    Decide decide_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because workers read it without holding mutex_.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards sockets_, workers_ and seen_, which the acceptor, the workers and the test's own
    // thread share.
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
    std::vector<Seen> seen_;
};

// Builds a request that changes something on the server; a DELETE goes without a body.
Request write(const std::string& method, const std::string& url) {
    Request request{.method = method, .url = url, .headers = {{"Content-Type", "application/json"}}};
    if (method != "DELETE") request.body = R"({"name":"core"})";
    return request;
}

// The libcurl client and the direct one send a write at most once alike.
class ClientWrites : public ::testing::TestWithParam<bool> {
protected:
    // The suite's parameter picks the implementation: false for libcurl, true for the direct
    // client.
    std::unique_ptr<HttpClient> client(ClientOptions options) const {
        return GetParam() ? NewDirectClient(std::move(options)) : NewCurlClient(std::move(options));
    }
};
INSTANTIATE_TEST_SUITE_P(LibcurlAndDirect, ClientWrites, ::testing::Values(false, true),
                         [](const auto& client) { return client.param ? "direct" : "libcurl"; });

// Each row loses the answer in another way after the server has read the write whole. The client
// can't know whether the write took effect, so it must fail, say so through in_doubt, and not send
// it again.
TEST_P(ClientWrites, AWriteWhoseAnswerIsLostOnAReusedConnectionIsSentOnceAndInDoubt) {
    struct Case {
        const char* name;
        std::string method;
        Move move;
        const char* text;  // in the error
    };
    const Case cases[] = {
        {"reset after reading it", "POST", Move::Reset,
         "no answer: the connection ended after the request was sent"},
        {"reset, a PUT", "PUT", Move::Reset, "no answer: the connection ended after the request was sent"},
        {"reset, a DELETE", "DELETE", Move::Reset,
         "no answer: the connection ended after the request was sent"},
        {"closed after reading it", "POST", Move::Close,
         "no answer: the connection ended after the request was sent"},
        {"part of the status line", "POST", Move::HalfStatusLine,
         "no answer: the connection ended after the request was sent"},
        {"half the body", "POST", Move::HalfBody, "transfer closed with 5 bytes remaining to read"},
        {"silence", "POST", Move::Silence,
         "stalled: no data sent or received within the stall limit of 1 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first request of the connection is answered and the connection kept, so the write
        // goes out on a reused connection: the one libcurl would silently send again.
        WireServer server([&](int connection, int request, const std::string& method) {
            // Strikes once, on the second request of the first connection. A repeat on a new
            // connection would be answered with 200, so a client that resends fails both the
            // result check and the count.
            if (connection == 1 && request == 2 && method == c.method) return c.move;
            return Move::Answer;
        });
        // The local variable hides the fixture's method of the same name, hence "this->".
        auto client = this->client({.stall_limit = 1});
        ASSERT_TRUE(client->Do({.method = "GET", .url = server.URL("/before")}));

        auto result = client->Do(write(c.method, server.URL("/things")));
        ASSERT_FALSE(result) << "status " << result->status;
        EXPECT_TRUE(result.error().in_doubt);
        EXPECT_THAT(result.error().message, HasSubstr(c.method + " \"" + server.URL("/things") + "\": "));
        EXPECT_THAT(result.error().message, HasSubstr(c.text));
        EXPECT_EQ(server.Count(c.method, "/things"), 1) << "the server received the write once";

        // The client goes on: the next request gets a connection of its own.
        auto after = client->Do({.method = "GET", .url = server.URL("/after")});
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_EQ(after->body, "ok");
        // Counted again, because a client could also hold the write back and send it along with
        // the next request.
        EXPECT_EQ(server.Count(c.method, "/things"), 1);
    }
}

// Here the connection ends before the write is sent, not after. The client has to notice that and
// open a new one, so the write succeeds without any doubt.
TEST_P(ClientWrites, AWriteAfterTheServerLeftTheKeptConnectionGoesOutOnceOnAFreshOne) {
    for (const Move left : {Move::AnswerThenClose, Move::AnswerThenReset}) {
        SCOPED_TRACE(left == Move::AnswerThenClose ? "closed while idle" : "reset while idle");
        WireServer server([&](int connection, int request, const std::string&) {
            return connection == 1 && request == 1 ? left : Move::Answer;
        });
        auto client = this->client({.stall_limit = 5});
        ASSERT_TRUE(client->Do({.method = "GET", .url = server.URL("/before")}));
        // Longer than the server's 50 ms pause, with room for the end of the connection to reach
        // the client.
        std::this_thread::sleep_for(200ms);  // the server has left the connection

        auto result = client->Do(write("POST", server.URL("/things")));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->status, 200);
        const auto requests = server.Requests();
        // The GET and one POST: an attempt on the old connection that the server had read would
        // make three.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].connection, 2) << "the write took a fresh connection at once";
        // The one left behind is let go: the next requests stay on the fresh one.
        ASSERT_TRUE(client->Do(write("POST", server.URL("/things"))));
        ASSERT_TRUE(client->Do({.method = "GET", .url = server.URL("/after")}));
        for (const auto& request : server.Requests()) {
            if (request.method == "POST") {
                EXPECT_EQ(request.connection, 2);
            }
        }
        // Two writes were asked for, so two arrivals mean that neither was repeated.
        EXPECT_EQ(server.Count("POST", "/things"), 2);
    }
}

// The counterpart to the writes: the GET is reset as request 2 of connection 1, and its repeat on
// a fresh connection is answered, so the server sees it twice and the caller sees a success.
TEST_P(ClientWrites, AReadOnADeadReusedConnectionIsStillRetriedAsBefore) {
    WireServer server([](int connection, int request, const std::string&) {
        return connection == 1 && request == 2 ? Move::Reset : Move::Answer;
    });
    auto client = this->client({.stall_limit = 5});
    ASSERT_TRUE(client->Do({.method = "GET", .url = server.URL("/before")}));
    auto result = client->Do({.method = "GET", .url = server.URL("/list")});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body, "ok");
    EXPECT_EQ(server.Count("GET", "/list"), 2) << "a read is safe to send again";
}

TEST_P(ClientWrites, FailuresBeforeSendingOrOfReadsAreNotInDoubt) {
    int closed_port = 0;
    {
        // Lives just long enough to learn a port number; after the block nothing listens there, so
        // connecting to it is refused.
        WireServer gone([](int, int, const std::string&) { return Move::Answer; });
        // Cuts the fixed prefix off the URL, leaving the digits of the port.
        closed_port = std::stoi(gone.URL("").substr(std::string("http://127.0.0.1:").size()));
    }
    auto client = this->client({.stall_limit = 1});
    auto refused = client->Do(write("POST", "http://127.0.0.1:" + std::to_string(closed_port) + "/things"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().in_doubt) << "nothing reached a server";

    WireServer server(
        [](int, int request, const std::string&) { return request == 2 ? Move::HalfBody : Move::Answer; });
    ASSERT_TRUE(client->Do({.method = "GET", .url = server.URL("/before")}));
    auto read = client->Do({.method = "GET", .url = server.URL("/list")});
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().in_doubt) << "a read changes nothing";
}

}  // namespace
}  // namespace kmt::net
