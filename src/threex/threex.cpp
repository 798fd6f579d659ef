#include "threex/threex.hpp"

#include <cmath>
#include <utility>

#include "base/format.hpp"
#include "net/server_login.hpp"

namespace kmt::threex {

std::string anyToString(const entity::Any& value) {
    using Kind = entity::Any::Kind;
    switch (value.kind()) {
        case Kind::Text:
            return value.text();
        case Kind::Number: {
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
    return [t = &tally](ThreeXConfig& c) { c.tally = t; };
}

void ThreeX::problem(usecase::Kind kind, const std::string& file, long status, const std::string& error) {
    if (config_.tally != nullptr) config_.tally->Problem(kind, file, status, error);
}

void ThreeX::refers(usecase::Kind kind, const std::string& file, const std::string& record) {
    if (config_.tally != nullptr) config_.tally->Refers(kind, file, record);
}

Result<std::unique_ptr<ThreeX>> NewThreeX(std::vector<ThreeXOption> options) {
    std::unique_ptr<ThreeX> client(new ThreeX());
    net::ApplyOptions(client->config_, options);
    // The TLS settings are options themselves, so the HTTP clients are made once all are known.
    client->client_ = net::MakeHttpClient(client->config_, true);
    client->plainClient_ = net::MakeHttpClient(client->config_, false);
    if (auto checked = net::CheckServerConfig(client->config_); !checked) return checked.error();
    if (auto logged_in = client->login(); !logged_in) return logged_in.error();
    if (auto site = client->fillSiteID(); !site) return site.error();
    return client;
}

Result<net::Response> ThreeX::get(const std::string& path) {
    return client_->Do(
        {.method = "GET", .url = net::URLPrefix(config_) + path, .headers = {{"Authorization", token_}}});
}

Result<net::Response> ThreeX::plainGet(const std::string& path) {
    return plainClient_->Do({.method = "GET", .url = net::URLPrefix(config_) + path});
}

Result<void> ThreeX::login() {
    auto token = net::LoginForToken(*client_, config_);
    if (!token) return token.error();
    token_ = std::move(token.value());
    // The user list brings every user's preference record along.
    auto users = GetUsers();
    if (!users) return users.error();
    return net::CheckAdministrator(users->first, config_.username);
}

Result<void> ThreeX::fillSiteID() {
    return net::FillSiteID(*client_, config_, token_, net::UndecodableSites::UnmarshalFailWithBody, siteID_);
}

Result<void> ThreeX::LogOut() {
    return net::LogOut(*client_, config_, token_);
}

}  // namespace kmt::threex
