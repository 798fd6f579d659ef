// An HTTP client that starts no request once its run was asked to stop: the request in flight
// finishes, the next one fails without reaching the server.
#pragma once

#include <memory>

#include "base/stop.hpp"
#include "net/http_client.hpp"

namespace kmt::net {

// Wraps `client`; each request first asks `stop`, whose refusal ("stopped by SIGINT before
// POST <url>") is returned instead of an answer.
std::unique_ptr<HttpClient> StopGated(std::unique_ptr<HttpClient> client,
                                      std::shared_ptr<const StopRequest> stop);

}  // namespace kmt::net
