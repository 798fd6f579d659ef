#include "sorn/sorn.hpp"

#include <algorithm>
#include <utility>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "net/server_login.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "sorn/mime_sniff.hpp"

namespace kmt::sorn {

namespace {

class NoPause final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds) override {}
};

}  // namespace

Sorn::Sorn(SornConfig config) : config_(std::move(config)) {}

Result<std::unique_ptr<Sorn>> NewSorn(std::vector<SornOption> options) {
    SornConfig config;
    // Options run in the order given, so a later one overrides an earlier one for the same field.
    net::ApplyOptions(config, options);
    // The constructor is private and open only to this friend, so std::make_unique could not call
    // it.
    std::unique_ptr<Sorn> sorn(new Sorn(std::move(config)));
    sorn->client_ = net::MakeHttpClient(sorn->config_, true);

    // A version error is reported before any settings error, and nothing is sent to the server
    // until both checks pass.
    if (auto r = sorn->compareVersion(); !r) return r.error();
    if (auto r = net::CheckServerConfig(sorn->config_); !r) return r.error();
    if (auto r = sorn->login(); !r) return r.error();
    if (auto r = sorn->fillSiteID(); !r) return r.error();
    return sorn;
}

Result<void> Sorn::compareVersion() {
    const auto& version = config_.installed_version;
    // Without the InstalledVersion option the default error is still here, and opening stops at
    // this point.
    if (!version) return version.error();
    auto next = entity::IsNextVersion(*version);
    if (!next) return next.error();
    isNextVersion_ = *next;
    return Ok();
}

std::string Sorn::urlPrefix() const {
    return net::URLPrefix(config_);
}

// The token is stored before GetUsers, so that requests made through send carry it; the user list
// then serves to check the login user's rights.
Result<void> Sorn::login() {
    if (isNextVersion_) return loginV2();
    auto token = net::LoginForToken(*client_, config_);
    if (!token) return token.error();
    token_ = std::move(token.value());
    auto users = GetUsers();
    if (!users) return users.error();
    return net::CheckAdministrator(*users, config_.username);
}

Result<void> Sorn::loginV2() {
    net::Request request;
    request.method = "POST";
    request.url = urlPrefix() + "/auth";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = JsonBody().String("name", config_.username).String("password", config_.password).Text();
    auto response = client_->Do(request);
    // The body holds the password.
    platform::WipeSecret(request.body);
    if (!response) return response.error();
    if (response->status != 200) return Errorf("login fail: %d, %s", response->status, response->body);
    auto answer = entity::Unmarshal<entity::VornuLoginResp>(response->body);
    if (!answer) return answer.error();
    token_ = answer->Data.Token;
    if (answer->Data.User.Roles) {
        for (const auto& role : *answer->Data.User.Roles)
            if (role.Name == "admin") return Ok();
    }
    return Error{"user authority is not admin"};
}

Result<void> Sorn::fillSiteID() {
    return net::FillSiteID(*client_, config_, token_, net::UndecodableSites::DecoderError, siteID_);
}

Result<void> Sorn::LogOut() {
    return net::LogOut(*client_, config_, token_);
}

// The request is taken by value, so the token header is added to a copy and the caller's request
// stays without it.
Result<net::Response> Sorn::send(net::Request request) {
    request.headers.insert(request.headers.begin(), {"Authorization", token_});
    return client_->Do(request);
}

std::string RequestBodyDigest(const net::Request& request) {
    std::string bytes;
    if (request.parts) {
        for (const auto& part : *request.parts) {
            bytes += part.name + '\0' + part.filename.value_or("") + '\0' + part.content_type + '\0' +
                     std::to_string(part.data.size()) + '\0';
            bytes += part.data;
        }
    } else {
        bytes = request.body;
    }
    // SHA-256 of memory cannot fail once the library is there; an empty digest never matches.
    auto hex = platform::Sha256(bytes);
    return hex ? std::move(*hex) : std::string();
}

std::string WriteDigest(const std::vector<std::string>& request_digests) {
    if (request_digests.empty()) return {};
    if (request_digests.size() == 1) return "sha256:" + request_digests.front();
    std::string joined;
    for (const auto& one : request_digests) joined += one + "\n";
    auto hex = platform::Sha256(joined);
    return hex ? "sha256:" + *hex : std::string();
}

Result<std::string> Sorn::Rehearse(const std::function<Result<void>()>& call) {
    rehearsing_ = true;
    readInRehearsal_ = false;
    rehearsed_.clear();
    auto r = call();
    rehearsing_ = false;
    std::vector<std::string> digests = std::move(rehearsed_);
    rehearsed_.clear();
    // A read ends a rehearsal (an action's creation reads the list it is found in): what was
    // built before it is what the call sends.
    if (!r && !readInRehearsal_) return r.error();
    return WriteDigest(digests);
}

std::string Sorn::SentDigest() {
    std::string out = WriteDigest(sent_);
    sent_.clear();
    return out;
}

std::optional<Result<net::Response>> Sorn::digest(const net::Request& request) {
    if (!rehearsing_) return std::nullopt;
    rehearsed_.push_back(RequestBodyDigest(request));
    net::Response answer;
    answer.status = 200;
    return Result<net::Response>(std::move(answer));
}

Result<net::Response> Sorn::get(const std::string& path) {
    // A rehearsal reads nothing: what it digests must not depend on a read made for it.
    if (rehearsing_) {
        readInRehearsal_ = true;
        return Errorf("GET %s: not read while rehearsing", path);
    }
    net::Request request;
    request.method = "GET";
    request.url = urlPrefix() + path;
    return send(std::move(request));
}

Result<void> Sorn::checkWrite(const Result<net::Response>& response, const net::Request& request,
                              const std::string& shown) {
    if (!response) return response.error();
    if (response->status != 200) {
        Error error = ApiFail(response->body, request.url, request.method, shown);
        // A server error says nothing of whether the write was applied before it: neither done
        // nor refused. A refusal (4xx) is an answer.
        error.in_doubt = response->status >= 500 && response->status < 600;
        return error;
    }
    return Ok();
}

Result<net::Response> Sorn::exchange(const std::string& method, const std::string& path,
                                     const std::string& content_type, std::string body_text,
                                     const std::string& shown) {
    net::Request request;
    request.method = method;
    request.url = urlPrefix() + path;
    request.headers = {{"Content-Type", content_type}};
    request.body = std::move(body_text);
    if (auto rehearsed = digest(request)) return std::move(*rehearsed);
    auto response = send(request);
    if (auto r = checkWrite(response, request, shown); !r) return r.error();
    sent_.push_back(RequestBodyDigest(request));
    return response;
}

Result<void> Sorn::write(const std::string& method, const std::string& path, const JsonBody& body) {
    auto response = exchange(method, path, "application/json", body.Text(), body.Masked());
    if (!response) return response.error();
    return Ok();
}

Result<void> Sorn::upload(const std::string& method, const std::string& path, std::vector<net::Part> parts,
                          const std::string& shown) {
    net::Request request;
    request.method = method;
    request.url = urlPrefix() + path;
    // File parts go first; their types are sniffed from their content.
    std::stable_partition(parts.begin(), parts.end(),
                          [](const net::Part& p) { return p.filename.has_value(); });
    for (auto& part : parts)
        if (part.filename) part.content_type = DetectContentType(part.data);
    request.parts = std::move(parts);
    if (auto rehearsed = digest(request)) return Ok();
    auto response = send(request);
    if (auto r = checkWrite(response, request, shown); !r) return r;
    sent_.push_back(RequestBodyDigest(request));
    return Ok();
}

// The format needs exactly one %s for the site, which is escaped so that it stays a single path
// segment.
std::string Sorn::sitePath(const std::string& format) const {
    return Sprintf(format, net::EscapePathSegment(siteID_));
}

std::string Sorn::userPreferencesPath(const std::string& username) const {
    return Sprintf("/api/users/%s/preferences", net::EscapePathSegment(username));
}

// Both kinds bring their own slashes: "/id/", "12" and "/site/" give "/api/devices/id/12/site/"
// and then the site.
std::string Sorn::devicePath(const char* kind, const std::string& value, const char* site_kind) const {
    return std::string("/api/devices") + kind + value + site_kind + net::EscapePathSegment(siteID_);
}

Sleeper& Sorn::sleeper() {
    // A rehearsal sends nothing, so it waits for nothing.
    static NoPause none;
    if (rehearsing_) return none;
    return config_.sleeper ? *config_.sleeper : DefaultSleeper();
}

}  // namespace kmt::sorn
