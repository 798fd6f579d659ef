// One GET on one kept-alive connection in a loop, by different HTTP clients, so that bench/run.sh
// can set the export's request rate beside what the clients under it reach on the same endpoint:
//
//   wire_loops MODE URL SECRET SECONDS
//
//   curl    a libcurl easy handle, curl_easy_perform per request (libcurl alone)
//   raw     a plain socket (OpenSSL's TLS over it for https): the request written, the answer read
//           until its Content-Length is complete; the limit of one connection
//   client  the program's libcurl client (net::NewCurlClient), the request the legacy client sends
//   direct  the program's direct client (net::NewDirectClient), which the legacy client reads through
//   read    the legacy client's link threshold read (through the direct client), decoding included
//           (URL must name /api/links/id/<N>/severityThreshold/site/<site>)
//
// SECRET is the token for the first three (sent as Authorization) and admin's password for read,
// which logs in as the program does.
//
// Each runs for SECONDS after a short warm-up and prints "MODE REQUESTS SECONDS". Every answer must
// be a 200, or the loop stops with status 1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/http_client.hpp"
#include "threex/threex.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
    std::string scheme, host, port, path;
};

Target parseUrl(const std::string& url) {
    static const std::regex form(R"(^(https?)://([^/:]+):([0-9]+)(/.*)$)");
    std::smatch m;
    if (!std::regex_match(url, m, form)) throw std::invalid_argument("not a URL with a port: " + url);
    return {m[1], m[2], m[3], m[4]};
}

// Runs `one` (a request, false when its answer was not a 200) for `seconds` after a warm-up;
// returns the requests made and the seconds they took.
std::pair<long, double> loop(double seconds, const std::function<bool()>& one) {
    for (int i = 0; i < 200; ++i)
        if (!one()) throw std::runtime_error("warm-up request failed");
    long requests = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // The clock is asked every 64 requests, as rarely as wrk's own timer.
    do {
        for (int i = 0; i < 64; ++i, ++requests)
            if (!one()) throw std::runtime_error("request failed");
    } while (Clock::now() < end);
    return {requests, std::chrono::duration<double>(Clock::now() - start).count()};
}

size_t keepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::function<bool()> curlLoop(const std::string& url, const std::string& token) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* h = curl_easy_init();
    static std::string body;
    static curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: " + token).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    return [h] {
        body.clear();
        if (curl_easy_perform(h) != CURLE_OK) return false;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return status == 200;
    };
}

// A kept-alive connection of its own: a socket, with TLS over it for https.
class RawConnection {
public:
    explicit RawConnection(const Target& target) : target_(target) {
        request_ = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host + ":" + target.port +
                   "\r\nAccept: */*\r\nAuthorization: " + token_placeholder + "\r\n\r\n";
    }
    void setToken(const std::string& token) {
        request_.replace(request_.find(token_placeholder), std::strlen(token_placeholder), token);
    }
    bool one() {
        if (fd_ < 0) open();
        if (!send(request_)) return false;
        return receive();
    }

private:
    static constexpr const char* token_placeholder = "@TOKEN@";

    void open() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(target_.port)));
        ::inet_pton(AF_INET, target_.host.c_str(), &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (target_.scheme != "https") return;
        if (!context_) context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
    }
    void close() {
        if (ssl_) SSL_free(ssl_);
        ssl_ = nullptr;
        ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& text) {
        if (ssl_)
            return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    long readSome(char* into, size_t n) {
        if (ssl_) return SSL_read(ssl_, into, static_cast<int>(n));
        return ::recv(fd_, into, n, 0);
    }
    // Reads one whole answer: its head, then as many body bytes as its Content-Length says.
    bool receive() {
        buffer_.clear();
        size_t head_end = std::string::npos;
        char chunk[65536];
        while (head_end == std::string::npos) {
            const long n = readSome(chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
            head_end = buffer_.find("\r\n\r\n");
        }
        const bool ok = buffer_.compare(0, 12, "HTTP/1.1 200") == 0;
        size_t length = 0;
        bool closes = false;
        for (size_t at = buffer_.find("\r\n") + 2; at < head_end;) {
            const size_t end = buffer_.find("\r\n", at);
            std::string line = buffer_.substr(at, end - at);
            for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
            if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) closes = true;
            at = end + 2;
        }
        while (buffer_.size() < head_end + 4 + length) {
            const long n = readSome(chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        if (closes) close();
        return ok;
    }

    Target target_;
    std::string request_;
    std::string buffer_;
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

std::function<bool()> rawLoop(const std::string& url, const std::string& token) {
    auto connection = std::make_shared<RawConnection>(parseUrl(url));
    connection->setToken(token);
    return [connection] { return connection->one(); };
}

std::function<bool()> clientLoop(const std::string& url, const std::string& token, bool direct) {
    std::shared_ptr<kmt::net::HttpClient> client =
        direct ? kmt::net::NewDirectClient({}) : kmt::net::NewCurlClient({});
    return [client, url, token] {
        auto answer = client->Do({.method = "GET", .url = url, .headers = {{"Authorization", token}}});
        return answer && answer->status == 200;
    };
}

std::function<bool()> readLoop(const std::string& url, const std::string& password) {
    using namespace kmt::threex;
    const Target target = parseUrl(url);
    static const std::regex threshold(R"(^/api/links/id/([0-9]+)/severityThreshold/site/.*$)");
    std::smatch m;
    if (!std::regex_match(target.path, m, threshold))
        throw std::invalid_argument("read: not a link threshold path: " + target.path);
    const std::int64_t link = std::stoll(m[1]);
    auto opened = NewThreeX(
        {Scheme(target.scheme), Host(target.host), Port(target.port), Username("admin"), Password(password)});
    if (!opened) throw std::runtime_error("open: " + opened.error().message);
    std::shared_ptr<ThreeX> client = std::move(*opened);
    return [client, link] { return client->GetLinkSingleThresholds(link).has_value(); };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: wire_loops curl|raw|client|direct|read URL SECRET SECONDS\n";
        return 2;
    }
    const std::string mode = argv[1], url = argv[2], token = argv[3];
    const double seconds = std::atof(argv[4]);
    try {
        std::function<bool()> one;
        if (mode == "curl")
            one = curlLoop(url, token);
        else if (mode == "raw")
            one = rawLoop(url, token);
        else if (mode == "client" || mode == "direct")
            one = clientLoop(url, token, mode == "direct");
        else if (mode == "read")
            one = readLoop(url, token);
        else
            throw std::invalid_argument("unknown mode " + mode);
        const auto [requests, took] = loop(seconds, one);
        std::printf("%s %ld %.4f\n", mode.c_str(), requests, took);
    } catch (const std::exception& e) {
        std::cerr << "wire_loops " << mode << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
