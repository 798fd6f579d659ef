// Keeps a write from going out twice on a libcurl handle, and tells a write whose answer was lost
// from one that never left. Private to the libcurl client.
//
// libcurl sends a request again, on a fresh connection and without a word, when it went out on a
// reused keep-alive connection that then ended before a single byte of the answer came back (a
// reset, a close, or only part of the status line). For a read that is harmless; for a write the
// server may have applied the first one. So a write's request leaves at most once: a second
// sending is refused before it starts, and the write fails as in doubt. To keep that rare, a write
// does not go out on a kept connection that already shows a close, a reset or stray bytes; it takes
// a fresh one instead. Reads are left to libcurl as they are.
#pragma once

#include <curl/curl.h>

#include "base/error.hpp"
#include "net/http_client.hpp"

namespace kmt::net {

// Whether a request changes something on the server: every method but GET and HEAD, and any
// request with a body.
bool IsWrite(const Request& request);

// Whether the idle connection on `socket` can carry a request: nothing has arrived on it since its
// last answer, no close and no error. A socket that cannot be asked counts as unusable.
bool IdleConnectionClean(curl_socket_t socket);

class WriteGuard {
public:
    // Installs the pre-request hook on `handle`, which must not move while the guard lives.
    void Attach(CURL* handle);

    // Before a transfer: a write that would go out on a kept connection that is no longer clean
    // asks libcurl for a fresh connection.
    void Begin(CURL* handle, bool write);
    // After the transfer, while `handle` is still on its multi handle: which connection libcurl
    // keeps for the next request, and the fresh-connection request undone.
    void End(CURL* handle);

    // Whether the request was handed to a connection: from then on a write may have reached the
    // server.
    bool Sent() const { return attempts_ > 0; }
    // Whether libcurl tried to send the request a second time and was stopped.
    bool SecondSendingRefused() const { return refused_; }

    // The error of a failed transfer, "METHOD \"URL\": " and the transport's `message`, marked in
    // doubt for a write that was sent. Where a second sending was refused the transport's message
    // names the refusal, so the text says instead that the answer was lost.
    Error Failure(const Request& request, const char* message) const;

private:
    static int onPrerequest(void* self, char*, char*, int, int);

    bool write_ = false;
    int attempts_ = 0;
    bool refused_ = false;
    curl_socket_t kept_ = CURL_SOCKET_BAD;
};

}  // namespace kmt::net
