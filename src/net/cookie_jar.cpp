#include "net/cookie_jar.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

#include "base/text.hpp"

namespace kmt::net {

namespace {

// The limits beyond which a cookie is dropped, and how many a request carries at most.
constexpr std::size_t k_maxLine = 5000;
constexpr std::size_t k_maxName = 4096;
constexpr std::size_t k_maxSent = 150;
constexpr std::size_t k_maxHeader = 8190;

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool isAddress(std::string_view host) {
    std::string text(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Control bytes but the tab, and DEL: a name or value holding one is refused.
bool invalidOctets(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x01 && byte <= 0x1f && byte != 0x09) || byte == 0x7f;
    });
}

// Whether `domain` is `host` or a domain `host` lies below.
bool tailMatches(std::string_view domain, std::string_view host) {
    if (host.size() < domain.size()) return false;
    if (!EqualIgnoringAsciiCase(domain, host.substr(host.size() - domain.size()))) return false;
    if (host.size() == domain.size()) return true;
    return host[host.size() - domain.size() - 1] == '.';
}

// The path cookies are matched with: quotes around it dropped, one that does not start with "/"
// taken as "/", a trailing "/" dropped.
std::string sanitizedPath(std::string path) {
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    if (path.empty() || path.front() != '/') return "/";
    if (path.back() == '/') path.pop_back();
    return path;
}

bool pathMatches(std::string_view cookie_path, std::string_view request_path) {
    if (cookie_path.size() == 1) return true;
    std::string uri(request_path.substr(0, request_path.find('?')));
    if (uri.empty() || uri.front() != '/') uri = "/";
    if (uri.size() < cookie_path.size()) return false;
    if (uri.compare(0, cookie_path.size(), cookie_path) != 0) return false;
    if (uri.size() == cookie_path.size()) return true;
    return uri[cookie_path.size()] == '/';
}

}  // namespace

CookieJar::CookieJar(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

void CookieJar::Take(std::string_view line, std::string_view host, std::string_view path, bool secure) {
    if (line.size() > k_maxLine) return;
    Cookie cookie;
    bool named = false;
    bool path_set = false;
    bool secure_prefix = false, host_prefix = false;
    const std::int64_t now = clock_();
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && blank(line[at])) ++at;
        const std::size_t name_end = line.find_first_of(";\t\r\n=", at);
        std::size_t name_length = (name_end == std::string_view::npos ? line.size() : name_end) - at;
        if (name_length > 0) {
            std::string_view name = line.substr(at, name_length);
            at += name_length;
            while (!name.empty() && blank(name.back())) name.remove_suffix(1);
            std::string_view value;
            bool separated = false;
            if (at < line.size() && line[at] == '=') {
                ++at;
                const std::size_t value_end = line.find_first_of(";\r\n", at);
                value = line.substr(at, (value_end == std::string_view::npos ? line.size() : value_end) - at);
                at += value.size();
                separated = true;
                while (!value.empty() && blank(value.back())) value.remove_suffix(1);
                while (!value.empty() && blank(value.front())) value.remove_prefix(1);
                if (value.find('\t') != std::string_view::npos) return;
            }
            if (name.size() >= k_maxName - 1 || value.size() >= k_maxName - 1 ||
                name.size() + value.size() > k_maxName)
                return;
            if (name.size() >= 7 && name[0] == '_' && name[1] == '_') {
                if (StartsWithIgnoringAsciiCase(name, "__Secure-"))
                    secure_prefix = true;
                else if (StartsWithIgnoringAsciiCase(name, "__Host-"))
                    host_prefix = true;
            }
            bool done = false;
            if (!named) {
                // The first pair is the cookie itself.
                if (!separated) return;
                cookie.name = std::string(name);
                cookie.value = std::string(value);
                named = true;
                done = true;
                if (invalidOctets(cookie.value) || invalidOctets(cookie.name)) return;
            } else if (value.empty()) {
                done = true;
                if (EqualIgnoringAsciiCase(name, "secure")) {
                    if (!secure) return;
                    cookie.secure = true;
                } else if (EqualIgnoringAsciiCase(name, "httponly")) {
                } else if (separated) {
                    done = false;
                }
            }
            if (done) {
            } else if (EqualIgnoringAsciiCase(name, "path")) {
                cookie.path = std::string(value);
                cookie.spath = sanitizedPath(cookie.path);
                path_set = true;
            } else if (EqualIgnoringAsciiCase(name, "domain") && !value.empty()) {
                if (value.front() == '.') value.remove_prefix(1);
                const bool address = isAddress(host);
                if ((address && value == host) || (!address && tailMatches(value, host))) {
                    cookie.domain = std::string(value);
                    if (!address) cookie.tailmatch = true;
                } else {
                    return;
                }
            } else if (EqualIgnoringAsciiCase(name, "max-age")) {
                std::string_view digits = value;
                if (!digits.empty() && digits.front() == '"') digits.remove_prefix(1);
                std::int64_t seconds = 0;
                const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
                if (parsed.ec == std::errc::result_out_of_range && !digits.empty() && digits.front() != '-') {
                    cookie.expires = std::numeric_limits<std::int64_t>::max();
                } else if (parsed.ec != std::errc() || seconds < 0) {
                    cookie.expires = 1;
                } else if (seconds == 0) {
                    cookie.expires = 1;
                } else if (std::numeric_limits<std::int64_t>::max() - now < seconds) {
                    cookie.expires = std::numeric_limits<std::int64_t>::max();
                } else {
                    cookie.expires = now + seconds;
                }
            } else if (EqualIgnoringAsciiCase(name, "expires")) {
                // Max-Age, when it came first, wins.
                if (cookie.expires == 0 && value.size() < 128) {
                    const std::string date(value);
                    const std::time_t when = curl_getdate(date.c_str(), nullptr);
                    if (when == 0)
                        cookie.expires = 1;
                    else if (when < 0)
                        cookie.expires = 0;
                    else
                        cookie.expires = when;
                }
            }
        }
        while (at < line.size() && blank(line[at])) ++at;
        if (at < line.size() && line[at] == ';')
            ++at;
        else
            break;
    }
    if (!named) return;
    if (cookie.domain.empty()) cookie.domain = std::string(host);
    if (!path_set) {
        const std::string_view plain = path.substr(0, path.find('?'));
        const auto slash = plain.rfind('/');
        if (slash != std::string_view::npos) {
            cookie.path = std::string(plain.substr(0, slash + 1));
            cookie.spath = sanitizedPath(cookie.path);
        }
    }
    if (secure_prefix && !cookie.secure) return;
    if (host_prefix && !(cookie.secure && cookie.path == "/" && !cookie.tailmatch)) return;
    cookie.created = ++created_;
    removeExpired();

    auto replaced = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        if (!EqualIgnoringAsciiCase(it->name, cookie.name)) continue;
        const bool same_domain = EqualIgnoringAsciiCase(it->domain, cookie.domain);
        // A cookie set without TLS does not lay itself over a secure one of its path.
        if (same_domain && it->secure && !cookie.secure && !secure) {
            const auto sep = it->spath.find('/', 1);
            const std::size_t length = sep == std::string::npos ? it->spath.size() : sep;
            if (StartsWithIgnoringAsciiCase(cookie.spath, std::string_view(it->spath).substr(0, length)))
                return;
        }
        if (replaced == cookies_.end() && same_domain && it->tailmatch == cookie.tailmatch &&
            EqualIgnoringAsciiCase(it->spath, cookie.spath))
            replaced = it;
    }
    if (replaced != cookies_.end()) {
        // The cookie keeps the place in the order of the one it replaces.
        cookie.created = replaced->created;
        *replaced = std::move(cookie);
    } else {
        cookies_.push_back(std::move(cookie));
    }
}

std::string CookieJar::HeaderFor(std::string_view host, std::string_view path, bool secure) {
    if (cookies_.empty()) return {};
    removeExpired();
    const bool address = isAddress(host);
    std::vector<const Cookie*> matched;
    for (const auto& cookie : cookies_) {
        if (cookie.secure && !secure) continue;
        const bool domain_ok =
            (cookie.tailmatch && !address && tailMatches(cookie.domain, host)) ||
            ((!cookie.tailmatch || address) && EqualIgnoringAsciiCase(host, cookie.domain));
        if (!domain_ok) continue;
        if (!cookie.path.empty() || !cookie.spath.empty()) {
            if (!pathMatches(cookie.spath, path)) continue;
        }
        matched.push_back(&cookie);
        if (matched.size() >= k_maxSent) break;
    }
    // Longest path first, then longest domain, then longest name, then the newest.
    std::sort(matched.begin(), matched.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        if (a->domain.size() != b->domain.size()) return a->domain.size() > b->domain.size();
        if (a->name.size() != b->name.size()) return a->name.size() > b->name.size();
        return a->created > b->created;
    });
    std::string header;
    for (const Cookie* cookie : matched) {
        if (header.size() + cookie->name.size() + cookie->value.size() + 1 >= k_maxHeader) break;
        if (!header.empty()) header += "; ";
        header += cookie->name;
        header += '=';
        header += cookie->value;
    }
    return header;
}

void CookieJar::removeExpired() {
    const std::int64_t now = clock_();
    std::erase_if(cookies_,
                  [now](const Cookie& cookie) { return cookie.expires != 0 && cookie.expires < now; });
}

}  // namespace kmt::net
