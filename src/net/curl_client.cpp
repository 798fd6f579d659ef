// The libcurl implementation of HttpClient.
#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "net/http_client.hpp"
#include "net/rate_floor.hpp"
#include "net/url.hpp"
#include "net/write_guard.hpp"
#include "platform/directory.hpp"

namespace kmt::net {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body of the answer goes while it arrives: memory, or a file's descriptor (and the
// error of its first failed write).
struct Sink {
    std::string* memory = nullptr;
    int file = -1;
    int file_error = 0;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->file >= 0) {
        for (size_t done = 0; done < bytes;) {
            const auto n = ::write(sink->file, data + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                sink->file_error = n < 0 ? errno : EIO;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
        return bytes;
    }
    sink->memory->append(data, bytes);
    return bytes;
}

// The answer's file, opened without following a link at its name, closed with the transfer.
struct BodyFile {
    int fd = -1;
    ~BodyFile() {
        if (fd >= 0) ::close(fd);
    }
};

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<Headers*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        headers->clear();  // a new answer begins (after an interim "100 Continue")
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return bytes;
}

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(ClientOptions options) : options_(std::move(options)), handle_(curl_easy_init()) {
        CURL* h = handle_.get();
        if (!h) return;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, writeHeader);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        if (options_.cookies) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
        // The stall check covers the connection too; libcurl's own time-out gives the clearer
        // message there.
        if (options_.stall_limit > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.stall_limit);
        guard_.Attach(h);
    }

    Result<Response> Do(const Request& request) override {
        CURL* h = handle_.get();
        if (!h) return Error{"cannot create an HTTP client"};
        error_buffer_[0] = '\0';

        // The answer's file is opened before the handle is touched, so a failure leaves nothing
        // set on it.
        Response response;
        BodyFile file;
        Sink sink{&response.body};
        if (request.body_file) {
            auto dir = platform::OpenParent(*request.body_file);
            if (!dir) return dir.error();
            auto opened = dir->first.OpenForWriting(dir->second, 0666);
            if (!opened) return opened.error();
            file.fd = sink.file = *opened;
        }

        applyTlsPolicy(request.url);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());

        // Method and body. The handle keeps options between requests, so every request sets all
        // of them.
        std::unique_ptr<curl_mime, MimeDeleter> mime;
        const bool has_body = request.parts.has_value() || !request.body.empty();
        curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        if (request.parts) {
            mime.reset(buildMime(*request.parts));
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        } else if (has_body || request.method == "POST" || request.method == "PUT") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        if (request.method != "GET" && request.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        // libcurl labels every plain body as a form; a request without a body has no type.
        const bool untyped = !request.parts && !has_body;
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList(request.headers, untyped));

        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

        guard_.Begin(h, IsWrite(request));
        const CURLcode code = perform();

        // Nothing the handle points at may outlive this call.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);

        const int closed = file.fd >= 0 ? ::close(file.fd) : 0;
        if (closed != 0 && sink.file_error == 0) sink.file_error = errno;
        file.fd = -1;
        if (code != CURLE_OK) {
            const char* message = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
            return guard_.Failure(request, message);
        }
        if (sink.file_error != 0) {
            return Errorf("write %s: %s", request.body_file->string(), std::strerror(sink.file_error));
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

private:
    // The header lines of a request as libcurl takes them. Most requests of a client send the same
    // headers, so the last list is kept and handed out again while they stay the same.
    curl_slist* headerList(const Headers& given, bool untyped) {
        if (header_list_ && header_untyped_ == untyped && header_source_ == given) return header_list_.get();
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (next) {
                (void)headers.release();
                headers.reset(next);
            }
        };
        for (const auto& [name, value] : given) {
            // "Name;" is libcurl's way of sending a header with an empty value.
            add_header(value.empty() ? name + ";" : name + ": " + value);
        }
        // libcurl would otherwise hold larger bodies back for up to a second waiting for
        // "100 Continue".
        if (!HasHeader(given, "Expect")) add_header("Expect:");
        if (untyped && !HasHeader(given, "Content-Type")) add_header("Content-Type:");
        header_list_ = std::move(headers);
        header_source_ = given;
        header_untyped_ = untyped;
        return header_list_.get();
    }

    // What libcurl asked to be woken for: the sockets with the events it waits on, and when its
    // next timeout falls due.
    struct Watch {
        std::vector<pollfd> sockets;
        std::optional<std::chrono::steady_clock::time_point> due;
    };

    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto& sockets = static_cast<Watch*>(user)->sockets;
        auto known = std::find_if(sockets.begin(), sockets.end(),
                                  [&](const pollfd& entry) { return entry.fd == socket; });
        if (what == CURL_POLL_REMOVE) {
            if (known != sockets.end()) sockets.erase(known);
            return 0;
        }
        const short events =
            static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        if (known == sockets.end()) {
            sockets.push_back(pollfd{socket, events, 0});
        } else {
            known->events = events;
        }
        return 0;
    }

    static int onTimer(CURLM*, long timeout_ms, void* user) {
        auto& due = static_cast<Watch*>(user)->due;
        if (timeout_ms < 0) {
            due.reset();
        } else {
            due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        }
        return 0;
    }

    // Runs the transfer on the client's own multi handle, which keeps the connection between
    // requests. The first step is taken at once (the easy loop polls before it even sends), and
    // every later one is told which socket is ready for what: a step that is not told polls the
    // socket itself, which costs a system call on every request.
    CURLcode perform() {
        CURL* h = handle_.get();
        if (!multi_) {
            multi_.reset(curl_multi_init());
            if (multi_) {
                curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlClient::onSocket);
                curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, &watch_);
                curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlClient::onTimer);
                curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, &watch_);
                // One connection to the one server: a connection a write left for a fresh one is
                // closed as soon as the fresh one is kept.
                curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
            }
        }
        if (!multi_ || curl_multi_add_handle(multi_.get(), h) != CURLM_OK) {
            const CURLcode code = curl_easy_perform(h);
            guard_.End(h);
            return code;
        }
        CURLcode result = CURLE_OK;
        int running = 1;
        watch_.due.reset();
        CURLMcode step = curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
        std::vector<pollfd> ready;
        // The stall check: the bytes moved so far, and when that count last changed.
        const bool watch_stall = options_.stall_limit > 0;
        const auto stall_limit = std::chrono::seconds(options_.stall_limit);
        curl_off_t moved = bytesMoved();
        auto last_move = std::chrono::steady_clock::now();
        RateFloor floor(watch_stall ? options_.min_rate : 0, stall_limit);
        while (step == CURLM_OK && running) {
            const auto now = std::chrono::steady_clock::now();
            if (watch_stall) {
                if (const curl_off_t count = bytesMoved(); count != moved) {
                    moved = count;
                    last_move = now;
                } else if (now - last_move >= stall_limit) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    std::snprintf(error_buffer_, sizeof error_buffer_,
                                  "stalled: no data sent or received within the stall limit of %ld seconds",
                                  options_.stall_limit);
                    break;
                }
                if (const auto slow = floor.TooSlow(now, moved, answerBegun())) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    std::snprintf(
                        error_buffer_, sizeof error_buffer_,
                        "too slow: %lld bytes moved in the last %ld seconds, below the minimum rate "
                        "of %ld bytes per second",
                        static_cast<long long>(*slow), options_.stall_limit, options_.min_rate);
                    break;
                }
            }
            // Never sleep longer than a second without giving libcurl a turn, as curl_multi_wait.
            int wait_ms = 1000;
            if (watch_.due) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*watch_.due - now);
                wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
            }
            if (watch_stall) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(last_move + stall_limit - now).count();
                wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, wait_ms));
            }
            int count = 0;
            if (wait_ms > 0 || watch_.sockets.empty()) {
                ready = watch_.sockets;
                count = poll(ready.data(), static_cast<nfds_t>(ready.size()), wait_ms);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) {
                    result = CURLE_RECV_ERROR;
                    std::snprintf(error_buffer_, sizeof error_buffer_, "poll: %s", std::strerror(errno));
                    break;
                }
            }
            if (count == 0) {
                watch_.due.reset();
                step = curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
                continue;
            }
            for (const pollfd& entry : ready) {
                if (entry.revents == 0 || step != CURLM_OK) continue;
                int mask = 0;
                if (entry.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
                if (entry.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
                if (entry.revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
                step = curl_multi_socket_action(multi_.get(), entry.fd, mask, &running);
            }
        }
        if (step != CURLM_OK && result == CURLE_OK) {
            result = CURLE_RECV_ERROR;
            std::snprintf(error_buffer_, sizeof error_buffer_, "%s", curl_multi_strerror(step));
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h && result == CURLE_OK)
                result = message->data.result;
        }
        guard_.End(h);
        curl_multi_remove_handle(multi_.get(), h);
        return result;
    }

    // Whether any of the answer has arrived: a header line or a byte of the body.
    bool answerBegun() {
        CURL* h = handle_.get();
        curl_off_t received = 0;
        long header_bytes = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
        return received > 0 || header_bytes > 0;
    }

    // Everything the transfer has sent and received so far: headers and bodies.
    curl_off_t bytesMoved() {
        CURL* h = handle_.get();
        curl_off_t received = 0, sent = 0;
        long header_bytes = 0, request_bytes = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
        curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
        return received + sent + header_bytes + request_bytes;
    }

    // Sets certificate checking and proxy use for the host of `url`; the decision is kept for the scheme and
    // authority it was made for, which stay the same for a client's whole life.
    void applyTlsPolicy(const std::string& url) {
        const auto authority_end =
            url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
        const std::string_view origin(url.data(), std::min(authority_end, url.size()));
        if (tls_origin_ && *tls_origin_ == origin) return;
        CURL* h = handle_.get();
        std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
        char* host = nullptr;
        bool loopback = false;
        if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            loopback = IsLoopbackHost(host);
            curl_free(host);
        }
        // The servers on this host run with their factory self-signed certificates.
        const bool verify = !loopback && !options_.insecure;
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        // A proxy named in the environment serves other hosts; this host is reached directly.
        curl_easy_setopt(h, CURLOPT_PROXY, loopback ? "" : nullptr);
        if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
        tls_origin_ = std::string(origin);
    }

    curl_mime* buildMime(const std::vector<Part>& parts) {
        curl_mime* mime = curl_mime_init(handle_.get());
        // File parts go first, each group in the given order.
        std::vector<const Part*> ordered;
        for (const auto& part : parts) {
            if (part.filename) ordered.push_back(&part);
        }
        for (const auto& part : parts) {
            if (!part.filename) ordered.push_back(&part);
        }
        for (const Part* part : ordered) {
            curl_mimepart* field = curl_mime_addpart(mime);
            curl_mime_name(field, part->name.c_str());
            curl_mime_data(field, part->data.data(), part->data.size());
            if (part->filename) {
                curl_mime_filename(field, part->filename->c_str());
                curl_mime_type(field, part->content_type.empty() ? "application/octet-stream"
                                                                 : part->content_type.c_str());
            }
        }
        return mime;
    }

    ClientOptions options_;
    std::unique_ptr<CURL, EasyDeleter> handle_;
    Watch watch_;  // before multi_, which reports to it until it is cleaned up
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    WriteGuard guard_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::optional<std::string> tls_origin_;
    std::unique_ptr<curl_slist, SlistDeleter> header_list_;  // built from header_source_
    Headers header_source_;
    bool header_untyped_ = false;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlClient(ClientOptions options) {
    globalInit();
    return std::make_unique<CurlClient>(std::move(options));
}

}  // namespace kmt::net
