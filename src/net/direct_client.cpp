// The direct HTTP client: HTTP/1.1 spoken by the program itself over one connection that libcurl
// opens and secures for it. A request costs a send, a wait and a receive, where libcurl's own
// transfer machinery takes several more system calls and tens of thousands of instructions; the
// bytes on the wire are those the libcurl client sends, its cookies included.
#include <curl/curl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/text.hpp"
#include "net/cookie_jar.hpp"
#include "net/http_client.hpp"
#include "net/rate_floor.hpp"
#include "net/url.hpp"
#include "net/write_guard.hpp"
#include "platform/directory.hpp"

namespace kmt::net {
namespace {

using Clock = std::chrono::steady_clock;

// How long a read looks for the answer before it sleeps until it comes.
constexpr std::chrono::microseconds k_lookFor{100};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// One part of a URL as libcurl takes it apart; empty when it has none.
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

// What a request names, as libcurl reads its URL.
struct Target {
    std::string scheme;
    std::string host;  // as given, in brackets for IPv6
    std::string port;
    std::string origin;       // scheme, host and port: what one connection serves
    std::string hostHeader;   // the port left out where it is the scheme's own
    std::string requestLine;  // path and query
    std::string path;         // for the cookies
};

std::optional<Target> targetOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Target target;
    target.scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    target.host = urlPart(parsed.get(), CURLUPART_HOST);
    target.port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (target.scheme != "http" && target.scheme != "https") return std::nullopt;
    if (target.host.empty() || target.port.empty()) return std::nullopt;
    // Credentials in the URL would make libcurl authenticate: that stays libcurl's.
    if (!urlPart(parsed.get(), CURLUPART_USER).empty() || !urlPart(parsed.get(), CURLUPART_PASSWORD).empty())
        return std::nullopt;
    target.path = urlPart(parsed.get(), CURLUPART_PATH, CURLU_URLENCODE);
    if (target.path.empty()) target.path = "/";
    target.requestLine = target.path;
    char* query = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query != nullptr) {
        target.requestLine += '?';
        target.requestLine += query;
        curl_free(query);
    }
    const bool own_port = (target.scheme == "http" && target.port == "80") ||
                          (target.scheme == "https" && target.port == "443");
    target.hostHeader = own_port ? target.host : target.host + ":" + target.port;
    target.origin = target.scheme + "://" + target.host + ":" + target.port;
    return target;
}

// What the answer's head says of the body that follows.
struct Head {
    int version = 11;  // 10 or 11
    long status = 0;
    bool chunked = false;
    std::optional<std::uint64_t> length;
    bool close = false;      // Connection: close
    bool keepAlive = false;  // Connection: keep-alive
    bool cut = false;        // the connection ended within the head
};

// A failure of the transport, in libcurl's words.
struct Broken {
    std::string message;
    bool nothing_received = false;  // the connection ended before a byte of the answer
};
// What a step of an exchange ends with: nothing when it went well.
using Failure = std::optional<Broken>;

// Where the body of the answer goes while it arrives: memory, or a file's descriptor.
struct Sink {
    std::string* memory = nullptr;
    int file = -1;
};

// The answer's file, closed with the request however it ends.
struct BodyFile {
    int fd = -1;
    ~BodyFile() {
        if (fd >= 0) ::close(fd);
    }
};

class DirectClient final : public HttpClient {
public:
    explicit DirectClient(ClientOptions options)
        : options_(std::move(options)),
          sessions_(curl_share_init()),
          floor_(options_.stall_limit > 0 ? options_.min_rate : 0,
                 std::chrono::seconds(std::max(options_.stall_limit, 0L))) {
        // One client's connections resume each other's TLS sessions, as one libcurl handle's do.
        if (sessions_) curl_share_setopt(sessions_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    Result<Response> Do(const Request& request) override {
        const Target* target = quickTarget(request.url);
        if (!target) target = parsedTarget(request.url);
        // Whatever this client does not speak itself goes to libcurl: a server elsewhere (its
        // proxies and certificate checks are libcurl's), forms with files, HEAD, a URL libcurl
        // refuses (its message is libcurl's too).
        if (!target || !IsLoopbackHost(target->host) || request.parts || request.method == "HEAD" ||
            HasHeader(request.headers, "Host") || HasHeader(request.headers, "Transfer-Encoding"))
            return fallback().Do(request);

        // The answer's file is opened before anything is sent, without following a link at its name.
        BodyFile file;
        if (request.body_file) {
            auto dir = platform::OpenParent(*request.body_file);
            if (!dir) return dir.error();
            auto opened = dir->first.OpenForWriting(dir->second, 0666);
            if (!opened) return opened.error();
            file.fd = *opened;
        }
        const bool write = IsWrite(request);
        if (connection_ && connection_->origin != target->origin) close();
        // A write does not go out on a kept connection that shows a close, a reset or stray bytes.
        if (connection_ && write && !idleClean()) close();

        for (int attempt = 0;; ++attempt) {
            if (!connection_) {
                if (auto opened = open(*target, request); !opened) return opened.error();
            }
            const bool reused = connection_->answered;
            Response response;
            Sink sink{file.fd >= 0 ? nullptr : &response.body, file.fd};
            const Failure failed = exchange(*target, request, response, sink);
            if (!failed) {
                if (file.fd >= 0) {
                    const int closed = ::close(file.fd);
                    file.fd = -1;
                    if (closed != 0)
                        return Errorf("write %s: %s", request.body_file->string(), std::strerror(errno));
                }
                return response;
            }
            const Broken broken = *failed;
            close();
            // As libcurl does, a read that a kept connection lost before any answer goes out
            // once more on a fresh connection; a write is never sent twice: it may have been applied.
            if (broken.nothing_received && reused && attempt == 0) {
                if (!write) {
                    if (file.fd >= 0 && ::ftruncate(file.fd, 0) == 0) (void)::lseek(file.fd, 0, SEEK_SET);
                    continue;
                }
                Error lost = Errorf(
                    "%s \"%s\": no answer: the connection ended after the request was sent%s; the "
                    "server may have applied it",
                    request.method, request.url,
                    broken.message.empty() ? std::string() : Sprintf(" (%s)", broken.message));
                lost.in_doubt = true;
                return lost;
            }
            // The end of the connection before a whole status line: libcurl's empty reply.
            const std::string message = broken.message.empty() ? "Empty reply from server" : broken.message;
            Error error = Errorf("%s \"%s\": %s", request.method, request.url, message);
            // A write that reached the connection may have been applied, whatever became of its answer.
            error.in_doubt = write && sent_ > 0;
            return error;
        }
    }

private:
    // The URL's target without asking libcurl, for the common case: the scheme and authority of
    // the last URL libcurl took apart, followed by a path and query of printable bytes without
    // dot segments or a fragment, which libcurl would send as they are.
    const Target* quickTarget(const std::string& url) {
        if (knownPrefix_.empty() || url.size() <= knownPrefix_.size() ||
            url.compare(0, knownPrefix_.size(), knownPrefix_) != 0 || url[knownPrefix_.size()] != '/')
            return nullptr;
        const std::string_view rest = std::string_view(url).substr(knownPrefix_.size());
        for (const char c : rest)
            if (c < 0x21 || c > 0x7e || c == '#') return nullptr;
        const std::string_view path = rest.substr(0, rest.find('?'));
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t end = std::min(path.find('/', at + 1), path.size());
            const std::string_view segment = path.substr(at + 1, end - at - 1);
            if (segment == "." || segment == "..") return nullptr;
            at = end;
        }
        known_.path.assign(path);
        known_.requestLine.assign(rest);
        return &known_;
    }

    // The URL's target as libcurl takes it apart; remembers its scheme and authority for the
    // quick way.
    const Target* parsedTarget(const std::string& url) {
        auto target = targetOf(url);
        if (!target) return nullptr;
        const auto scheme_end = url.find("://");
        const auto path_at =
            scheme_end == std::string::npos ? std::string::npos : url.find_first_of("/?#", scheme_end + 3);
        if (path_at != std::string::npos && url[path_at] == '/') {
            knownPrefix_ = url.substr(0, path_at);
            known_ = *target;
            return &known_;
        }
        parsed_ = std::move(*target);
        return &parsed_;
    }

    struct Connection {
        std::unique_ptr<CURL, EasyDeleter> handle;
        curl_socket_t socket = CURL_SOCKET_BAD;
        std::string origin;
        bool answered = false;  // an answer came over it: the next request reuses it
    };

    HttpClient& fallback() {
        if (!fallback_) fallback_ = NewCurlClient(options_);
        return *fallback_;
    }

    void close() {
        connection_.reset();
        buffer_.clear();
        taken_ = 0;
    }

    // Whether the idle kept connection has nothing to read: no close, no reset, no stray bytes.
    bool idleClean() { return taken_ >= buffer_.size() && IdleConnectionClean(connection_->socket); }

    Result<void> open(const Target& target, const Request& request) {
        Connection connection;
        connection.handle.reset(curl_easy_init());
        CURL* h = connection.handle.get();
        if (!h) return Error{"cannot create an HTTP client"};
        error_buffer_[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
        if (sessions_) curl_easy_setopt(h, CURLOPT_SHARE, sessions_.get());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        if (options_.stall_limit > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.stall_limit);
        // This host runs its servers with their factory self-signed certificates, and is reached
        // directly whatever proxy the environment names.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
        if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK)
            return Errorf("%s \"%s\": %s", request.method, request.url, libcurlMessage(code));
        if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &connection.socket) != CURLE_OK ||
            connection.socket == CURL_SOCKET_BAD)
            return Errorf("%s \"%s\": %s", request.method, request.url,
                          curl_easy_strerror(CURLE_COULDNT_CONNECT));
        connection.origin = target.origin;
        connection_ = std::move(connection);
        buffer_.clear();
        taken_ = 0;
        return Ok();
    }

    const char* libcurlMessage(CURLcode code) const {
        return error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
    }

    // The request as the libcurl client writes it: request line, Host, Accept, the cookies, the
    // caller's headers in their order, then the body's length and type.
    void compose(const Target& target, const Request& request) {
        std::string& out = request_;
        out.clear();
        out += request.method;
        out += ' ';
        out += target.requestLine;
        out += " HTTP/1.1\r\nHost: ";
        out += target.hostHeader;
        out += "\r\n";
        if (!HasHeader(request.headers, "Accept")) out += "Accept: */*\r\n";
        if (options_.cookies) {
            const std::string cookies = jar_.HeaderFor(target.host, target.path, secureContext(target));
            if (!cookies.empty()) {
                out += "Cookie: ";
                out += cookies;
                out += "\r\n";
            }
        }
        for (const auto& [name, value] : request.headers) {
            out += name;
            out += value.empty() ? ":" : ": ";
            out += value;
            out += "\r\n";
        }
        const bool posts = !request.body.empty() || request.method == "POST" || request.method == "PUT";
        if (posts) {
            if (!HasHeader(request.headers, "Content-Length"))
                out += Sprintf("Content-Length: %d\r\n", static_cast<long long>(request.body.size()));
            if (!request.body.empty() && !HasHeader(request.headers, "Content-Type"))
                out += "Content-Type: application/x-www-form-urlencoded\r\n";
        }
        out += "\r\n";
        out += request.body;
    }

    // Where a cookie marked secure may be kept and sent: over TLS, or to this host by its name.
    static bool secureContext(const Target& target) {
        return target.scheme == "https" || EqualIgnoringAsciiCase(target.host, "localhost") ||
               target.host == "127.0.0.1" || target.host == "[::1]";
    }

    Failure exchange(const Target& target, const Request& request, Response& response, Sink& sink) {
        compose(target, request);
        last_move_ = Clock::now();
        received_ = 0;
        sent_ = 0;
        begun_ = false;
        floor_.Restart();
        if (auto failed = sendAll(request_)) return failed;
        // Interim answers (100 Continue) come before the answer itself.
        Head head;
        for (;;) {
            response.headers.clear();
            if (auto failed = readHead(target, head, response)) return failed;
            if (head.status >= 100 && head.status < 200 && head.status != 101) continue;
            break;
        }
        response.status = head.status;
        bool until_close = head.cut;
        if (head.cut || head.status == 204 || head.status == 304) {
        } else if (head.chunked) {
            if (auto failed = readChunked(sink, response)) return failed;
        } else if (head.length) {
            if (sink.memory) sink.memory->reserve(static_cast<std::size_t>(*head.length));
            if (auto failed = readLength(sink, *head.length)) return failed;
        } else {
            until_close = true;
            if (auto failed = readToClose(sink)) return failed;
        }
        connection_->answered = true;
        // Bytes beyond the answer, or a connection the server means to close, are not used again.
        if (until_close || head.close || (head.version == 10 && !head.keepAlive) || taken_ < buffer_.size())
            close();
        return std::nullopt;
    }

    static Failure deliver(Sink& sink, std::string_view bytes) {
        if (sink.memory) {
            sink.memory->append(bytes);
            return std::nullopt;
        }
        while (!bytes.empty()) {
            const auto n = ::write(sink.file, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Broken{"Failure writing output to destination"};
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // The next line of the head, its line break taken off; nothing while it has not all arrived.
    std::optional<std::string_view> line() {
        const auto end = buffer_.find('\n', taken_);
        if (end == std::string::npos) return std::nullopt;
        std::string_view text(buffer_.data() + taken_, end - taken_);
        taken_ = end + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        return text;
    }

    Failure readHead(const Target& target, Head& head, Response& response) {
        head = Head{};
        bool status_seen = false;
        for (;;) {
            auto text = line();
            if (!text) {
                if (!status_seen && buffer_.size() - taken_ >= 5 &&
                    !StartsWithIgnoringAsciiCase(std::string_view(buffer_).substr(taken_), "HTTP/"))
                    return Broken{"Received HTTP/0.9 when not allowed"};
                if (auto failed = fill()) {
                    // A head the connection cut short after its status line is taken as it came,
                    // its last unfinished line left out, and nothing follows it.
                    if (failed->message.empty() && status_seen) {
                        head.cut = true;
                        taken_ = buffer_.size();
                        return std::nullopt;
                    }
                    return failed;
                }
                continue;
            }
            if (!status_seen) {
                if (auto failed = statusOf(*text, head)) return failed;
                status_seen = true;
                begun_ = true;
                continue;
            }
            if (text->empty()) return std::nullopt;
            takeHeader(target, *text, head, response);
        }
    }

    // The status line read as libcurl reads it: "HTTP/x.y nnn" of the versions it speaks,
    // "HTTP/2 nnn", and any other line that begins with "HTTP/" (in any case) as a 200 of
    // HTTP/1.0.
    static Failure statusOf(std::string_view text, Head& head) {
        if (!StartsWithIgnoringAsciiCase(text, "HTTP/")) return Broken{"Received HTTP/0.9 when not allowed"};
        const auto isSpace = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
        };
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        std::size_t at = 0;
        const auto skipSpace = [&] {
            while (at < text.size() && isSpace(text[at])) ++at;
        };
        // A decimal number of at most `width` characters, its sign included, after blanks.
        const auto number = [&](std::size_t width, long& value) {
            skipSpace();
            std::size_t end = at;
            bool negative = false;
            if (end < text.size() && (text[end] == '-' || text[end] == '+') && width > 1)
                negative = text[end++] == '-';
            const std::size_t first = end;
            while (end < text.size() && end - at < width && isDigit(text[end])) ++end;
            if (end == first) return false;
            long parsed = 0;
            for (std::size_t i = first; i < end; ++i) parsed = parsed * 10 + (text[i] - '0');
            value = negative ? -parsed : parsed;
            at = end;
            return true;
        };
        int fields = 0;
        long major = 0, minor = 0, code = 0;
        char separator = 0, fourth = 0;
        skipSpace();
        const std::size_t version_at = at + 5;
        if (text.substr(at, 5) == "HTTP/") {
            at = version_at;
            if (number(1, major)) {
                fields = 1;
                if (at < text.size() && text[at] == '.') {
                    ++at;
                    if (number(1, minor)) {
                        fields = 2;
                        if (at < text.size()) {
                            separator = text[at++];
                            fields = 3;
                            if (number(3, code)) {
                                fields = 4;
                                if (at < text.size()) {
                                    fourth = text[at++];
                                    fields = 5;
                                }
                            }
                        }
                    }
                }
            }
        }
        if (fields == 1 && major >= 2) {
            // "HTTP/2 200"
            at = version_at;
            if (at < text.size() && (text[at] == '2' || text[at] == '3')) {
                ++at;
                if (number(std::string_view::npos, code)) {
                    fields = 4;
                    separator = ' ';
                    minor = 0;
                }
            }
        } else if ((fields == 5 && isDigit(fourth)) || (fields >= 4 && code < 100)) {
            return Broken{"Unsupported response code in HTTP response"};
        }
        int version = 0;
        if (fields >= 4 && separator == ' ') {
            version = static_cast<int>(major * 10 + minor);
            if (version != 10 && version != 11 && version != 20)
                return Broken{
                    Sprintf("Unsupported HTTP version (%d.%d) in response", version / 10, version % 10)};
        } else if (fields == 0) {
            code = 200;
            version = 10;
        } else {
            return Broken{"Unsupported HTTP version in response"};
        }
        head.version = version == 10 ? 10 : 11;
        head.status = code;
        return std::nullopt;
    }

    // One header line: kept for the caller as the libcurl client keeps them, and read for the
    // body's framing, the connection and the cookies.
    void takeHeader(const Target& target, std::string_view text, Head& head, Response& response) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = text.substr(0, colon);
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        response.headers.emplace_back(std::string(name), std::string(value));
        if (EqualIgnoringAsciiCase(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
            if (parsed.ec == std::errc()) head.length = length;
        } else if (EqualIgnoringAsciiCase(name, "Transfer-Encoding")) {
            if (lowered(value).find("chunked") != std::string::npos) head.chunked = true;
        } else if (EqualIgnoringAsciiCase(name, "Connection")) {
            const std::string tokens = lowered(value);
            if (tokens.find("close") != std::string::npos) head.close = true;
            if (tokens.find("keep-alive") != std::string::npos) head.keepAlive = true;
        } else if (EqualIgnoringAsciiCase(name, "Set-Cookie") && options_.cookies) {
            jar_.Take(value, target.host, target.path, secureContext(target));
        }
    }

    static std::string lowered(std::string_view text) {
        std::string out(text);
        for (auto& c : out) c = LowerAscii(c);
        return out;
    }

    // `length` bytes of the body; cut short, libcurl's words for what was left.
    Failure readLength(Sink& sink, std::uint64_t length) {
        std::uint64_t left = length;
        for (;;) {
            const std::size_t here = buffer_.size() - taken_;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, here));
            if (take > 0) {
                if (auto failed = deliver(sink, std::string_view(buffer_).substr(taken_, take)))
                    return failed;
                taken_ += take;
                left -= take;
            }
            if (left == 0) return std::nullopt;
            if (auto failed = fill()) {
                if (!failed->message.empty()) return failed;
                return Broken{
                    Sprintf("transfer closed with %d bytes remaining to read", static_cast<long long>(left))};
            }
        }
    }

    // More of a chunked body; the end of the connection is an answer cut short.
    Failure fillChunked() {
        auto failed = fill();
        if (failed && failed->message.empty())
            return Broken{"transfer closed with outstanding read data remaining"};
        return failed;
    }

    Failure readChunked(Sink& sink, Response& response) {
        for (;;) {
            auto size_line = line();
            if (!size_line) {
                if (auto failed = fillChunked()) return failed;
                continue;
            }
            std::string_view digits = *size_line;
            digits = digits.substr(0, digits.find_first_of("; \t"));
            std::uint64_t size = 0;
            const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || parsed.ptr != digits.data() + digits.size())
                return Broken{"Illegal or missing hexadecimal sequence in chunked-encoding"};
            if (size == 0) break;
            if (auto failed = readLength(sink, size)) {
                if (failed->message.rfind("transfer closed with ", 0) == 0)
                    return Broken{"transfer closed with outstanding read data remaining"};
                return failed;
            }
            // The line break after the chunk's data.
            for (;;) {
                if (auto end = line()) {
                    if (!end->empty()) return Broken{"Malformed encoding found in chunked-encoding"};
                    break;
                }
                if (auto failed = fillChunked()) return failed;
            }
        }
        // Trailers, until the empty line; libcurl hands them on with the headers.
        for (;;) {
            auto text = line();
            if (!text) {
                if (auto failed = fillChunked()) return failed;
                continue;
            }
            if (text->empty()) return std::nullopt;
            const auto colon = text->find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view value = text->substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            response.headers.emplace_back(std::string(text->substr(0, colon)), std::string(value));
        }
    }

    Failure readToClose(Sink& sink) {
        for (;;) {
            if (taken_ < buffer_.size()) {
                if (auto failed = deliver(sink, std::string_view(buffer_).substr(taken_))) return failed;
                taken_ = buffer_.size();
            }
            if (auto failed = fill()) {
                if (!failed->message.empty()) return failed;
                return std::nullopt;
            }
        }
    }

    // Receives more of the answer into the buffer. Fails with an empty message at the end of the
    // connection, with libcurl's message when the connection broke or stalled.
    Failure fill() {
        if (taken_ > 0 && taken_ == buffer_.size()) {
            buffer_.clear();
            taken_ = 0;
        }
        char chunk[65536];
        bool looked = false;
        for (;;) {
            std::size_t n = 0;
            error_buffer_[0] = '\0';
            const CURLcode code = curl_easy_recv(connection_->handle.get(), chunk, sizeof chunk, &n);
            if (code == CURLE_OK) {
                if (n == 0) return Broken{"", !begun_};
                received_ += n;
                last_move_ = Clock::now();
                buffer_.append(chunk, n);
                return tooSlow();
            }
            if (code != CURLE_AGAIN) return Broken{libcurlMessage(code), !begun_};
            // A server on this host answers within tens of microseconds: the client looks for the
            // answer a little while before it sleeps, rather than be woken from sleep for each
            // one. On a host of one processor the looking would only keep the server from
            // answering.
            if (!looked && k_lookFor.count() > 0 && spareProcessor()) {
                looked = true;
                if (answerWithin(k_lookFor)) continue;
            }
            if (auto failed = await(POLLIN)) return failed;
        }
    }

    // Whether the socket has something to read within `time`, looking without sleeping.
    bool answerWithin(std::chrono::microseconds time) const {
        const auto until = Clock::now() + time;
        do {
            pollfd entry{connection_->socket, POLLIN, 0};
            if (::poll(&entry, 1, 0) != 0) return true;
        } while (Clock::now() < until);
        return false;
    }

    // Whether this process may run on more than one processor.
    static bool spareProcessor() {
        static const bool spare = [] {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
            return CPU_COUNT(&set) > 1;
        }();
        return spare;
    }

    Failure sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t n = 0;
            error_buffer_[0] = '\0';
            const CURLcode code = curl_easy_send(connection_->handle.get(), bytes.data(), bytes.size(), &n);
            if (code == CURLE_OK) {
                bytes.remove_prefix(n);
                sent_ += n;
                if (n > 0) last_move_ = Clock::now();
                continue;
            }
            if (code != CURLE_AGAIN) return Broken{libcurlMessage(code), true};
            if (auto failed = await(POLLOUT)) return failed;
        }
        return std::nullopt;
    }

    // Waits until the socket is ready for `events`, or fails once no byte moved for the stall limit
    // or too few over a whole limit once the answer began. Wakes at least once a second to look.
    Failure await(short events) {
        for (;;) {
            int wait_ms = -1;
            if (options_.stall_limit > 0) {
                const auto left = last_move_ + std::chrono::seconds(options_.stall_limit) - Clock::now();
                if (left <= Clock::duration::zero())
                    return Broken{
                        Sprintf("stalled: no data sent or received within the stall limit of %d seconds",
                                options_.stall_limit)};
                wait_ms = static_cast<int>(
                    std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1000));
            }
            pollfd entry{connection_->socket, events, 0};
            const int ready = ::poll(&entry, 1, wait_ms);
            if (ready > 0) return std::nullopt;
            if (ready < 0 && errno != EINTR) return Broken{Sprintf("poll: %s", std::strerror(errno))};
            if (auto failed = tooSlow()) return failed;
        }
    }

    // The minimum rate: an answer that began and then moved too few bytes over a whole stall limit.
    Failure tooSlow() {
        if (!floor_.Active()) return std::nullopt;
        const auto moved = static_cast<std::int64_t>(sent_ + received_);
        if (const auto slow = floor_.TooSlow(Clock::now(), moved, begun_))
            return Broken{
                Sprintf("too slow: %d bytes moved in the last %d seconds, below the minimum rate of %d "
                        "bytes per second",
                        static_cast<long long>(*slow), options_.stall_limit, options_.min_rate)};
        return std::nullopt;
    }

    ClientOptions options_;
    std::unique_ptr<CURLSH, ShareDeleter> sessions_;  // before the connections, which use it
    std::optional<Connection> connection_;
    CookieJar jar_;
    std::unique_ptr<HttpClient> fallback_;
    // The scheme and authority of the last URL libcurl took apart, and what it made of them.
    std::string knownPrefix_;
    Target known_;         // the target of the last request that had that scheme and authority
    Target parsed_;        // the target of a request that had none
    std::string request_;  // the request being sent
    std::string buffer_;   // what arrived and is not yet read, from `taken_` on
    std::size_t taken_ = 0;
    std::uint64_t received_ = 0;  // bytes of the answer so far
    std::uint64_t sent_ = 0;      // bytes of the request so far
    bool begun_ = false;          // the answer's status line came whole
    RateFloor floor_;             // measured anew for each request
    Clock::time_point last_move_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<HttpClient> NewDirectClient(ClientOptions options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<DirectClient>(std::move(options));
}

}  // namespace kmt::net
