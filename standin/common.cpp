/*
 * Matches requests to routes, keeps the log and the login sessions of a role, and supplies small
 * encoding, parsing and file helpers. Router::Add splits a pattern and parses its body rule once;
 * Match splits and decodes a request path and prefers the fitting route with the most literal
 * segments. Role guards its request log with log_mutex_ and its tokens and login counters with
 * session_mutex_, and no method here takes both. TokenValid accepts what IssueToken stored until
 * LogOut erases it. ReadWholeFile, RandomToken and ImageBytes throw on failure, whereas ParseInt64
 * returns false.
 */
#include "common.hpp"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace standin {

// Strings inside value must be valid UTF-8, since dump() throws on others.
Reply JsonReply(const json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump();
    return reply;
}

Reply ErrorReply(int status, const std::string& reason) {
    return JsonReply(json{{"error", reason}, {"status", status}}, status);
}

namespace {

// "/a/b" gives "a" and "b", "/a/" gives "a" and an empty part, and "/" gives one empty part, so a
// trailing slash makes a different path. Match takes the last segment of each route, so a pattern
// needs at least its leading slash.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 1;  // every path begins with "/"
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes one path segment; a "%2F" inside stays part of the segment.
std::string DecodeSegment(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A malformed escape is copied as it stands, unlike in ParseForm, which refuses it. A "+"
        // is not turned into a space either.
        if (raw[i] == '%' && i + 2 < raw.size() && Hex(raw[i + 1]) >= 0 && Hex(raw[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2])));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// The size test leaves "{}" a literal, so a capture has a name of at least one character.
bool IsCapture(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::Add(const std::string& method, const std::string& pattern, bool needs_token,
                 const std::string& rule, Handler handler) {
    Route route;
    route.method = method;
    route.pattern = pattern;
    route.segments = SplitPath(pattern);
    route.needs_token = needs_token;
    // An empty rule text leaves the route without a body rule; a malformed one throws before the
    // route is stored.
    if (!rule.empty()) route.rule = ParseBodyRule(rule);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

// Returns null when no route fits, leaving captures untouched. path_known then tells an unknown
// path from a known one asked for with another method. The result points into routes_ and is valid
// no longer than that element.
const Route* Router::Match(const std::string& method, const std::string& path, Captures& captures,
                           bool& path_known) const {
    path_known = false;
    if (path.empty() || path[0] != '/') return nullptr;
    // Splitting comes before decoding, so an escaped slash does not create an extra segment.
    auto parts = SplitPath(path);
    for (auto& part : parts) part = DecodeSegment(part);
    // A literal segment wins over a capture, so "/api/users/{name}/preferences" never hides a fixed path.
    const Route* best = nullptr;
    int best_literals = -1;
    Captures best_captures;
    for (const auto& route : routes_) {
        const std::string& last = route.segments.back();
        const bool tail = last == "{*}";  // captures the rest of the path, slashes included
        // A tail route needs at least as many parts as segments, other routes exactly as many.
        // "/files/{*}" matches "/files/a/b" with "*" set to "a/b", but not "/files".
        if (tail ? parts.size() < route.segments.size() : parts.size() != route.segments.size()) continue;
        Captures found;
        int literals = 0;
        bool ok = true;
        for (size_t i = 0; i < route.segments.size() && ok; ++i) {
            const auto& segment = route.segments[i];
            if (tail && i + 1 == route.segments.size()) {
                std::string rest;
                for (size_t j = i; j < parts.size(); ++j) rest += (j == i ? "" : "/") + parts[j];
                if (rest.empty()) ok = false;
                found["*"] = rest;
            } else if (IsCapture(segment)) {
                if (parts[i].empty()) ok = false;
                found[segment.substr(1, segment.size() - 2)] = parts[i];
            } else if (segment == parts[i]) {
                ++literals;
            } else {
                ok = false;
            }
        }
        if (!ok) continue;
        // Set before the method is compared, so a path that fits under another method still counts
        // as known.
        path_known = true;
        if (route.method != method) continue;
        // For "/users/me", the pattern "/users/me" scores 2 and "/users/{name}" scores 1. On a tie
        // the route added first stays, and starting from -1 lets a route without literals win.
        if (literals > best_literals) {
            best = &route;
            best_literals = literals;
            best_captures = std::move(found);
        }
    }
    if (best) captures = std::move(best_captures);
    return best;
}

// Every request is counted under its method and path, such as "GET /api"; an empty reason means it
// was not rejected and adds no entry to that list.
void Role::Record(const std::string& method, const std::string& path, int status, const std::string& reason) {
    std::lock_guard lock(log_mutex_);
    ++request_counts_[method + " " + path];
    if (!reason.empty())
        rejected_.push_back({{"method", method}, {"path", path}, {"status", status}, {"reason", reason}});
}

json Role::RequestLog() {
    std::lock_guard lock(log_mutex_);
    return json{{"requests", request_counts_}, {"rejected", rejected_}};
}

bool Role::TokenValid(const std::string& token) {
    std::lock_guard lock(session_mutex_);
    return tokens_.count(token) > 0;
}

// The token is made before anything changes, so if RandomToken throws, neither the set nor the
// counter has moved.
std::string Role::IssueToken() {
    std::lock_guard lock(session_mutex_);
    const std::string token = RandomToken();
    tokens_.insert(token);
    ++logins_;
    return token;
}

Reply Role::RefuseLogin() {
    std::lock_guard lock(session_mutex_);
    ++failed_logins_;
    return ErrorReply(401, "invalid username or password");
}

// Puts the same token in the body and in a cookie but does not register it, so it should come from
// IssueToken. The hex digits of such a token need no quoting in the cookie.
Reply Role::GatewayLoginReply(const std::string& token) {
    Reply reply = JsonReply(json{{"talvikGateway", token}});
    reply.headers.emplace_back("Set-Cookie", "talvik_session=" + token + "; Path=/; HttpOnly");
    return reply;
}

// The whole Authorization header is taken as the token, with no scheme prefix removed. A header
// that matches no token still counts as a logout and gets the success reply.
Reply Role::LogOut(const httplib::Request& req) {
    std::lock_guard lock(session_mutex_);
    tokens_.erase(req.get_header_value("Authorization"));
    ++logouts_;
    return JsonReply(json{{"result", "success"}});
}

json Role::LoginCounts(bool with_active_tokens) {
    std::lock_guard lock(session_mutex_);
    json counts = {{"logins", logins_}, {"failed_logins", failed_logins_}, {"logouts", logouts_}};
    if (with_active_tokens) counts["active_tokens"] = tokens_.size();
    return counts;
}

// The three images are built once, on the first call, and live until the program ends, so the
// returned reference stays valid.
const std::string& ImageBytes(const std::string& kind) {
    // A 2x2 RGB PNG, the classic 1x1 GIF and an 8x8 grey baseline JPEG with one-code Huffman tables.
    static const std::string png = [] {
        const unsigned char b[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
            0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
            0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x90,
            0xcf, 0xdf, 0xf2, 0x61, 0x81, 0x02, 0x03, 0x84, 0x02, 0x00, 0x28, 0x76, 0x05, 0xe5, 0xe8,
            0xab, 0x5d, 0x34, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        // The explicit length is needed because the data holds zero bytes, at which a plain C
        // string would end.
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    }();
    static const std::string gif = [] {
        const unsigned char b[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    }();
    static const std::string jpeg = [] {
        std::string s;
        // Takes ints because values such as 0xff do not fit a signed char in a braced list without
        // a narrowing error.
        auto put = [&s](std::initializer_list<int> bytes) {
            for (int b : bytes) s.push_back(static_cast<char>(b));
        };
        put({0xff, 0xd8});                                                  // SOI
        put({0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,  // APP0
             0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
        put({0xff, 0xdb, 0x00, 0x43, 0x00});  // DQT, table 0, all ones
        for (int i = 0; i < 64; ++i) s.push_back(1);
        put({0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00});  // SOF0 8x8 grey
        // DHT: DC table 0 and AC table 0, each a single one-bit code for symbol 0.
        put({0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
        put({0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
        put({0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00});  // SOS
        put({0x3f});                                                        // DC diff 0, EOB, padding
        put({0xff, 0xd9});                                                  // EOI
        return s;
    }();
    if (kind == "gif") return gif;
    if (kind == "jpeg" || kind == "jpg") return jpeg;
    if (kind == "png") return png;
    throw std::invalid_argument("unknown image kind " + kind);
}

// 24 random bytes become 48 lower-case hex digits, high half first, so 0xa7 gives "a7".
std::string RandomToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

std::string ReadWholeFile(const std::string& path) {
    // Binary mode keeps line endings and other bytes as they are on platforms that would translate
    // them.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes become four characters of six bits: "Man" gives "TWFu". Writing i + 2 < size
    // avoids size - 2, which would wrap round for short input. The casts to unsigned char keep
    // bytes above 127 from spreading sign bits into v.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    // One byte left over gives two characters and "==", as "M" gives "TQ=="; two give three and
    // "=", as "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// Accepts an optional sign and decimal digits. They are checked by hand first because strtoll
// would skip leading space: "+5" passes, " 5", "5x" and "-" do not.
bool ParseInt64(const std::string& text, long long& out) {
    if (text.empty()) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure. On overflow out holds the nearest limit, so callers must go by
    // the result.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

}  // namespace standin
