#include "threex/threex.hpp"

#include <cmath>
#include <utility>

#include "base/format.hpp"
#include "net/server_login.hpp"

namespace kmt::threex {

// Lists and objects that cannot be encoded give an empty string, the same result as null.
std::string anyToString(const entity::Any& value) {
    using Kind = entity::Any::Kind;
    switch (value.kind()) {
        case Kind::Text:
            return value.text();
        case Kind::Number: {
            // Cuts toward zero: 12.9 gives 12 and -0.5 gives 0.
            const double whole = std::trunc(value.number());
            // Beyond 64 bits the whole number is still written digit for digit rather than
            // wrapped into a different value.
            if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
                return std::to_string(static_cast<std::int64_t>(whole));
            }
            return Sprintf("%.0f", whole);
        }
        case Kind::Flag:
            return value.flag() ? "true" : "false";
        case Kind::Null:
            return "";
        case Kind::List:
        case Kind::Object: {
            auto json = entity::Marshal(value);
            return json ? json.value() : "";
        }
    }
    return "";
}

ThreeXOption WithTally(usecase::Tally& tally) {
    // Only the address is kept, so the tally must outlive the client.
    return [t = &tally](ThreeXConfig& c) { c.tally = t; };
}

ThreeXOption WritingBehind(usecase::WriteBehind& behind) {
    return [b = &behind](ThreeXConfig& c) { c.behind = b; };
}

void ThreeX::problem(usecase::Kind kind, const std::string& file, long status, const std::string& error) {
    if (config_.tally != nullptr) config_.tally->Problem(kind, file, status, error);
}

void ThreeX::keepImage(usecase::Kind kind, std::string file, std::function<Result<void>()> write) {
    auto keep = [this, kind, file = std::move(file), write = std::move(write)]() -> Result<void> {
        // An image that cannot be kept is the export's problem to list, not a reason to stop.
        if (auto kept = write(); !kept) problem(kind, file, 0, kept.error().message);
        return Ok();
    };
    if (config_.behind == nullptr) {
        (void)keep();
        return;
    }
    (void)config_.behind->Then(std::move(keep), usecase::WriteBehind::Weight::Heavy);
}

std::optional<Error> ThreeX::failedBehind() const {
    if (config_.behind == nullptr || !config_.behind->Failed()) return std::nullopt;
    return config_.behind->Failure();
}

void ThreeX::refers(usecase::Kind kind, const std::string& file, const std::string& record) {
    if (config_.tally != nullptr) config_.tally->Refers(kind, file, record);
}

Result<std::unique_ptr<ThreeX>> NewThreeX(std::vector<ThreeXOption> options) {
    std::unique_ptr<ThreeX> client(new ThreeX());
    net::ApplyOptions(client->config_, options);
    // The TLS settings are options themselves, so the HTTP clients are made once all are known.
    // The reads of a whole export are nearly all this client's: it speaks HTTP itself.
    client->client_ = net::MakeHttpClient(client->config_, true, net::Transport::Direct);
    client->plainClient_ = net::MakeHttpClient(client->config_, false);
    if (auto checked = net::CheckServerConfig(client->config_); !checked) return checked.error();
    client->urlPrefix_ = net::URLPrefix(client->config_);
    if (auto logged_in = client->login(); !logged_in) return logged_in.error();
    if (auto site = client->fillSiteID(); !site) return site.error();
    return client;
}

Result<net::Response> ThreeX::get(const std::string& path) {
    if (auto failed = failedBehind()) return *failed;
    return client_->Do({.method = "GET", .url = urlPrefix_ + path, .headers = {{"Authorization", token_}}});
}

Result<net::Response> ThreeX::plainGet(const std::string& path) {
    if (auto failed = failedBehind()) return *failed;
    return plainClient_->Do({.method = "GET", .url = urlPrefix_ + path});
}

Result<void> ThreeX::login() {
    auto token = net::LoginForToken(*client_, config_);
    if (!token) return token.error();
    // Has to be stored before GetUsers, whose requests send it. One unreadable preference record
    // also fails the login.
    token_ = std::move(token.value());
    // The user list brings every user's preference record along.
    auto users = GetUsers();
    if (!users) return users.error();
    return net::CheckAdministrator(users->first, config_.username);
}

Result<void> ThreeX::fillSiteID() {
    auto filled =
        net::FillSiteID(*client_, config_, token_, net::UndecodableSites::UnmarshalFailWithBody, siteID_);
    siteSegment_ = net::EscapePathSegment(siteID_);
    return filled;
}

Result<void> ThreeX::LogOut() {
    return net::LogOut(*client_, config_, token_);
}

}  // namespace kmt::threex
