// The cookies of one HTTP client, kept and sent back as the libcurl client's own cookie engine
// does: the same cookies taken or refused, replaced and expired, and sent in the same order, so a
// client that speaks HTTP itself puts the same Cookie line on the wire.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kmt::net {

class CookieJar {
public:
    // Seconds since the epoch; the system clock by default (test seam).
    using Clock = std::function<std::time_t()>;
    explicit CookieJar(Clock clock = {});

    // Takes the value of one Set-Cookie header of an answer from `host` to a request for `path`
    // (its query included or not), over TLS when `secure`. A cookie that its attributes make
    // invalid for that host, path or connection is left out; one that is already expired removes
    // the cookie it replaces.
    void Take(std::string_view set_cookie, std::string_view host, std::string_view path, bool secure);

    // The value of the Cookie header for a request to `host` for `path`, over TLS when `secure`:
    // "name=value; name=value" of every cookie that applies, longest path first; empty when none
    // does.
    std::string HeaderFor(std::string_view host, std::string_view path, bool secure);

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // the host itself, or the domain it applies below (`tailmatch`)
        bool tailmatch = false;
        std::string path;   // as set (or the request's directory); its length orders the cookies
        std::string spath;  // the path matched against requests
        bool secure = false;
        std::int64_t expires = 0;  // 0: ends with the client; otherwise seconds since the epoch
        std::uint64_t created = 0;
    };

    void removeExpired();

    Clock clock_;
    std::vector<Cookie> cookies_;
    std::uint64_t created_ = 0;
};

}  // namespace kmt::net
