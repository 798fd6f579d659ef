// HttpClient: the one door to HTTP for both server clients, so their tests can record requests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/stall_limit.hpp"
#include "base/text.hpp"

namespace kmt::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether a header of that name is among them, names compared without regard to ASCII case.
inline bool HasHeader(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return EqualIgnoringAsciiCase(header.first, name); });
}

// One part of a multipart/form-data body. File parts (with a file name) come first on the wire.
struct Part {
    std::string name;
    std::optional<std::string> filename;  // set for file parts
    std::string content_type;             // for file parts; text fields send none
    std::string data;
};

struct Request {
    std::string method;                      // "GET", "POST", "PUT", "DELETE"
    std::string url;                         // absolute, already percent-encoded
    Headers headers;                         // sent as given, in order
    std::string body;                        // ignored when `parts` is set
    std::optional<std::vector<Part>> parts;  // multipart/form-data body
    // When set, the response body is streamed into this file (created with 0666 less the
    // file-creation mask, or a regular file emptied; a link at its name is refused, never followed)
    // instead of being kept in memory.
    std::optional<std::filesystem::path> body_file;
};

struct Response {
    long status = 0;
    Headers headers;
    std::string body;  // empty when the body went to a file
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends one request and waits for the whole answer. A transport failure is an error carrying
    // the transport's own message; any HTTP status is a response.
    virtual Result<Response> Do(const Request& request) = 0;
};

// TLS policy: certificates are not checked for loopback hosts (the servers there use their
// factory self-signed certificates); elsewhere they are, against `ca_file` when given, unless the
// administrator opted out with `insecure`.
//
// A request whose transfer moves no byte in either direction for `stall_limit` seconds (the
// connection included) fails with an error naming its URL and the limit; 0 lets it wait for ever.
// Once its answer has begun, a request that moves fewer than `min_rate` bytes per second on
// average over a whole stall limit fails too (a trickle); 0, or no stall limit, sets no minimum.
//
// A write (any request but GET and HEAD, or one with a body) goes out at most once. When it was
// sent and its answer was lost (a reset, a close, a stall, a cut-off answer), its error is marked
// `in_doubt`: the server may have applied it.
struct ClientOptions {
    bool cookies = true;    // an in-memory cookie store for this client
    std::string ca_file;    // extra CA bundle to trust
    bool insecure = false;  // skip verification for non-loopback hosts
    long stall_limit = k_defaultStallLimit;
    long min_rate = k_defaultMinRate;  // bytes per second
};

// The libcurl client: one handle, kept alive for the client's whole life.
std::unique_ptr<HttpClient> NewCurlClient(ClientOptions options = {});

// The direct client: for a server on this host it speaks HTTP/1.1 itself over one kept-alive
// connection that libcurl opens (and secures), writing the same bytes as the libcurl client,
// cookies included, at a fraction of its cost per request; it keeps libcurl's ways with a kept
// connection that dies (a read goes out once more on a fresh one, a write never does) and its
// words for what fails. Requests to a server elsewhere, forms with files and HEAD go to a libcurl
// client of the same options.
std::unique_ptr<HttpClient> NewDirectClient(ClientOptions options = {});

}  // namespace kmt::net
