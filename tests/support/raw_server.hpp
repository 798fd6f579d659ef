// RawServer: a server on 127.0.0.1, plain or TLS, that keeps every request byte for byte as it
// arrived, by connection, and answers each with the bytes a test's function makes of it, so two
// clients can be held to the same bytes on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace kmt::test {

// Listens from construction, so a client that connects before Start waits in the backlog. Start
// launches an accept thread, which gives each connection a slot in connections_ and a thread
// running converse. That loop cuts requests out of the byte stream, files them, calls the test's
// function and writes its answer. Under TLS, onHello also notes the client's offer during the
// handshake. The recorded lists are shared between threads under mutex_, and the destructor raises
// stopping_ and joins every thread before releasing what they use.
class RawServer {
public:
    // What to send for one request, and whether to close the connection after sending it.
    struct Answer {
        std::string bytes;
        bool close = false;
        // Wins over close when both are set; with neither, the connection stays open for the next
        // request.
        bool reset = false;  // after the bytes, the connection is reset rather than closed
    };
    using Answering = std::function<Answer(const std::string& request)>;

    // A plain answer with a body: a status line, the headers given, Content-Length and the body.
    static std::string Reply(int status, const std::string& body, const std::string& headers = {}) {
        // Each header passed in must end with its own CRLF. Reply(200, "ok") gives "HTTP/1.1 200
        // Whatever", then "Content-Length: 2", an empty line and "ok".
        return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    explicit RawServer(bool tls = false) : tls_(tls) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port is still zero here, so the system picks a free one and getsockname reads it
        // back.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        if (tls_) makeContext();
    }

    ~RawServer() {
        // Set before the shutdown that wakes accept, so the accept loop ends and readMore gives up
        // at its next check.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // The accept thread goes first: it alone appends to conversations_, so the loop below sees
        // a finished list. It isn't joinable if Start was never called.
        if (thread_.joinable()) thread_.join();
        for (auto& conversation : conversations_) conversation.join();
        ::close(listener_);
        if (context_) SSL_CTX_free(context_);
    }

    // The threads and the TLS callback hold this object's address, so it must stay where it is.
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // Serves each connection on a thread of its own until the server goes.
    void Start(Answering answering) {
        // Stored before the thread starts. Connections call it concurrently and without mutex_
        // held, so it may call Requests() but must guard any state of its own. Call Start only
        // once: assigning over a running std::thread ends the program.
        answering_ = std::move(answering);
        thread_ = std::thread([this] { serve(); });
    }

    std::string Port() const { return std::to_string(port_); }
    std::string BaseURL() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + Port(); }

    // Every request as it arrived, by connection in the order they came.
    std::vector<std::vector<std::string>> Connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // What each TLS client offered in its hello, by connection.
    std::vector<std::string> Hellos() const {
        std::lock_guard lock(mutex_);
        return hellos_;
    }
    // Every request of every connection, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> all;
        // Grouped by connection, not by time: everything from the first connection comes before
        // anything from the second. Connections() takes the lock itself, and mutex_ is not
        // recursive, so don't hold it here.
        for (const auto& connection : Connections())
            all.insert(all.end(), connection.begin(), connection.end());
        return all;
    }

private:
    void makeContext() {
        certDir_.emplace();
        const std::string cert = (certDir_->path() / "cert.pem").string();
        const std::string key = (certDir_->path() / "key.pem").string();
        // A self-signed certificate with an unencrypted key. The address is in subjectAltName
        // because clients that verify an IP address look for it there.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a certificate");
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_file(context_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the certificate");
        SSL_CTX_set_client_hello_cb(context_, &RawServer::onHello, this);
    }

    // What a client's hello offered: its versions and ciphers, the extensions by number, and the
    // protocols it named (ALPN), as text.
    static int onHello(SSL* ssl, int*, void* self) {
        std::string offer = "ciphers";
        const unsigned char* ciphers = nullptr;
        const std::size_t cipher_bytes = SSL_client_hello_get0_ciphers(ssl, &ciphers);
        // Each cipher is two bytes, high byte first: 19 and 1 become 19 * 256 + 1 = 4865.
        for (std::size_t i = 0; i + 1 < cipher_bytes; i += 2)
            offer += " " + std::to_string(ciphers[i] * 256 + ciphers[i + 1]);
        int* extensions = nullptr;
        std::size_t count = 0;
        // This call allocates the array, hence the free below; the cipher and ALPN pointers are
        // borrowed from ssl.
        if (SSL_client_hello_get1_extensions_present(ssl, &extensions, &count) == 1) {
            offer += "; extensions";
            for (std::size_t i = 0; i < count; ++i) offer += " " + std::to_string(extensions[i]);
            OPENSSL_free(extensions);
        }
        const unsigned char* alpn = nullptr;
        std::size_t alpn_bytes = 0;
        // Kept as raw extension data, length bytes included: an offer of "http/1.1" alone is 0, 9,
        // 8 and then the name.
        if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &alpn,
                                      &alpn_bytes) == 1)
            offer += "; alpn " + std::string(reinterpret_cast<const char*>(alpn), alpn_bytes);
        auto* server = static_cast<RawServer*>(self);
        std::lock_guard lock(server->mutex_);
        // Appended as handshakes arrive, so with simultaneous clients the order can differ from
        // connections_.
        server->hellos_.push_back(offer);
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    void serve() {
        while (!stopping_) {
            const int socket = ::accept(listener_, nullptr, nullptr);
            if (socket < 0) return;
            const int on = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                // The slot is taken at accept time, so a connection that fails its handshake or
                // sends nothing still appears, as an empty list. An index is kept because the
                // vector may move its elements as it grows.
                index = connections_.size();
                connections_.emplace_back();
            }
            conversations_.emplace_back([this, socket, index] {
                SSL* ssl = nullptr;
                if (tls_) {
                    ssl = SSL_new(context_);
                    SSL_set_fd(ssl, socket);
                    if (SSL_accept(ssl) != 1) {
                        SSL_free(ssl);
                        ::close(socket);
                        return;
                    }
                }
                const bool reset = converse(socket, ssl, index);
                if (reset) {
                    // Lingering for zero seconds makes close send a reset, and the TLS closing
                    // alert is skipped too.
                    const linger abort{1, 0};
                    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                } else if (ssl) {
                    SSL_shutdown(ssl);
                }
                if (ssl) SSL_free(ssl);
                ::close(socket);
            });
        }
    }

    // Reads requests off one connection and answers each until either side closes it; true when
    // the connection is to be reset.
    bool converse(int socket, SSL* ssl, std::size_t index) {
        std::string buffer;
        for (;;) {
            // The buffer outlives one request, so bytes of a following request that arrived early
            // are used on the next pass.
            const auto head_end = buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                if (!readMore(socket, ssl, buffer)) return false;
                continue;
            }
            std::size_t length = 0;
            const std::string head = buffer.substr(0, head_end);
            // The match is 17 characters long, and lowering keeps offsets valid in head. For "POST
            // /x HTTP/1.1" followed by "Content-Length: 5", at is 16, the number is read from 33,
            // and the request is 35 + 4 + 5 = 44 bytes. Without the header, the body counts as
            // empty.
            if (const auto at = lowered(head).find("\r\ncontent-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 17));
            while (buffer.size() < head_end + 4 + length)
                if (!readMore(socket, ssl, buffer)) return false;
            const std::string request = buffer.substr(0, head_end + 4 + length);
            buffer.erase(0, request.size());
            {
                // Filed before the answer is made, so a client that has its answer can already
                // find its request in Requests().
                std::lock_guard lock(mutex_);
                connections_[index].push_back(request);
            }
            const Answer answer = answering_(request);
            if (!writeAll(socket, ssl, answer.bytes)) return false;
            if (answer.reset) return true;
            if (answer.close) return false;
        }
    }

    bool readMore(int socket, SSL* ssl, std::string& buffer) {
        pollfd ready{socket, POLLIN, 0};
        while (!stopping_) {
            // Bytes OpenSSL has already decrypted don't show up in poll, so they are read without
            // waiting.
            if (!ssl || SSL_pending(ssl) == 0) {
                // Waits in steps of 100 ms so that an idle connection notices stopping_ and can't
                // hold up the destructor.
                const int n = ::poll(&ready, 1, 100);
                if (n == 0) continue;
                if (n < 0) return false;
            }
            char chunk[16384];
            const int got = ssl ? SSL_read(ssl, chunk, sizeof chunk)
                                : static_cast<int>(::recv(socket, chunk, sizeof chunk, 0));
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    static bool writeAll(int socket, SSL* ssl, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                              : static_cast<int>(
                                    ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::string lowered(std::string text) {
        // The cast matters: tolower is undefined for negative char values.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    bool tls_;
    int listener_ = -1;
    int port_ = 0;
    std::optional<TempDir> certDir_;
    SSL_CTX* context_ = nullptr;
    Answering answering_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> conversations_;
    // Guards connections_ and hellos_; mutable so the const getters can lock it and return copies.
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> connections_;
    std::vector<std::string> hellos_;
};

}  // namespace kmt::test
