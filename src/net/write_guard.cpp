/*
 * Counts how often libcurl starts to send the request of a transfer and refuses a write's second
 * start. Attach installs the hook; around each transfer Begin resets the counters and picks a kept
 * or a fresh connection, and End notes the socket that the next Begin will examine. Failure and
 * Sent read what the last Begin reset, so they have to be asked before the next transfer begins.
 */
#include "net/write_guard.hpp"

#include <poll.h>

#include <cstring>

#include "base/format.hpp"

namespace kmt::net {

namespace {

// What libcurl's error buffer holds when the pre-request hook refused a transfer and nothing had
// failed before.
constexpr const char* k_refusedText = "operation aborted by pre-request callback";

}  // namespace

bool IsWrite(const Request& request) {
    if (request.parts || !request.body.empty()) return true;
    return request.method != "GET" && request.method != "HEAD";
}

bool IdleConnectionClean(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return false;
    // An idle HTTP/1.1 connection has nothing to read: a readable one holds a close, a reset or
    // bytes no request asked for.
    pollfd entry{socket, POLLIN, 0};
    // A timeout of 0 looks without waiting. Hang-ups and errors are reported though only POLLIN is
    // asked for, and a failed poll gives -1; neither equals 0.
    const int ready = ::poll(&entry, 1, 0);
    return ready == 0;
}

void WriteGuard::Attach(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &WriteGuard::onPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
}

void WriteGuard::Begin(CURL* handle, bool write) {
    write_ = write;
    attempts_ = 0;
    refused_ = false;
    const bool fresh = write && kept_ != CURL_SOCKET_BAD && !IdleConnectionClean(kept_);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
}

void WriteGuard::End(CURL* handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) socket = CURL_SOCKET_BAD;
    kept_ = socket;
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L);
}

Error WriteGuard::Failure(const Request& request, const char* message) const {
    Error error;
    if (refused_) {
        const bool known = message != nullptr && *message != '\0' && std::strcmp(message, k_refusedText) != 0;
        error = Errorf(
            "%s \"%s\": no answer: the connection ended after the request was sent%s; the server "
            "may have applied it",
            request.method, request.url, known ? Sprintf(" (%s)", message) : std::string());
    } else {
        error = Errorf("%s \"%s\": %s", request.method, request.url, message);
    }
    error.in_doubt = write_ && Sent();
    return error;
}

int WriteGuard::onPrerequest(void* self, char*, char*, int, int) {
    auto* guard = static_cast<WriteGuard*>(self);
    ++guard->attempts_;
    // The first start makes attempts_ 1 and passes; a second makes it 2 and aborts a write, while
    // a read goes on.
    if (guard->write_ && guard->attempts_ > 1) {
        guard->refused_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace kmt::net
