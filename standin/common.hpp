// Shared pieces of the stand-in servers: routing, answers and the strict body rules.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

using json = nlohmann::json;

// Values captured from a route pattern: "/api/devices/id/{id}" gives {"id": "7"}.
using Captures = std::map<std::string, std::string>;

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply JsonReply(const json& value, int status = 200);
Reply ErrorReply(int status, const std::string& reason);

using Handler = std::function<Reply(const httplib::Request&, const Captures&)>;

// A compiled body rule; see body_rule.cpp for the notation.
class BodyRule;
std::shared_ptr<const BodyRule> ParseBodyRule(const std::string& text);
// Returns the reason a request body breaks the rule, or nothing when it passes.
std::optional<std::string> CheckBody(const BodyRule& rule, const httplib::Request& req);

struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    bool needs_token = true;
    std::shared_ptr<const BodyRule> rule;  // null: body not looked at
    Handler handler;
};

class Router {
public:
    void Add(const std::string& method, const std::string& pattern, bool needs_token, const std::string& rule,
             Handler handler);
    // The route for the method and the raw (still percent-encoded) path, split into segments before
    // decoding, so an escaped slash stays inside its segment. `path_known` tells a wrong method from an
    // unknown path.
    const Route* Match(const std::string& method, const std::string& path, Captures& captures,
                       bool& path_known) const;

private:
    std::vector<Route> routes_;
};

// One role of the stand-in: its routes, its state and its state dump, and the sessions its logins
// open. Each role checks the password its own way and hands the outcome to IssueToken or RefuseLogin.
class Role {
public:
    virtual ~Role() = default;
    virtual const Router& Routes() const = 0;
    virtual json State() = 0;
    // "/__standin/site": the served site (GET) and changes to it while running (POST); only the
    // legacy role serves a site.
    virtual Reply Site(const httplib::Request&) {
        return ErrorReply(404, "only the legacy role serves a site");
    }
    // Whether a login issued the token and no logout has ended it since.
    bool TokenValid(const std::string& token);
    // Called for every answered request, to keep the per-path counts and rejections.
    void Record(const std::string& method, const std::string& path, int status, const std::string& reason);
    json RequestLog();

protected:
    // A login that passed the password check: counts it and returns its new token.
    std::string IssueToken();
    // A login that failed the password check: counts it and answers 401.
    Reply RefuseLogin();
    // The generation-1 login answer: the token in the body and as the session cookie.
    static Reply GatewayLoginReply(const std::string& token);
    // "/api/logout": ends the session of the request's token.
    Reply LogOut(const httplib::Request& req);
    // "logins", "failed_logins" and "logouts" for the state dump, and "active_tokens" when asked.
    json LoginCounts(bool with_active_tokens);

    std::mutex log_mutex_;
    std::map<std::string, int> request_counts_;
    json rejected_ = json::array();

private:
    std::mutex session_mutex_;
    std::set<std::string> tokens_;
    int logins_ = 0, failed_logins_ = 0, logouts_ = 0;
};

// Image bytes the stand-in serves: "png", "gif" or "jpeg".
const std::string& ImageBytes(const std::string& kind);

std::string RandomToken();
// The whole file, bytes as they stand; throws when it cannot be read.
std::string ReadWholeFile(const std::string& path);
std::string Base64(const std::string& bytes);
bool ParseInt64(const std::string& text, long long& out);

}  // namespace standin
