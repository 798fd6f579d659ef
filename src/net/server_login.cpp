/*
 * Carries out the exchanges around a client's session: trading a password for a token, judging the
 * user's authority, finding the single site and logging out. The functions keep no state between
 * calls: the caller passes the token from LoginForToken on to FillSiteID and LogOut, which send it
 * as the whole Authorization header, with no scheme word before it. In each exchange a transport
 * error is returned as it came, before any status is looked at.
 */
#include "net/server_login.hpp"

#include <cstdint>
#include <utility>

#include "base/format.hpp"
#include "entity/json.hpp"
#include "platform/platform.hpp"

namespace kmt::net {
namespace {

// The login body: the server expects exactly these two members, password first.
struct LoginBody {
    std::string Password;
    std::string Username;
};
// Built on the first call and shared by later ones. The quoted names are the JSON members, which
// differ in case from the C++ fields.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<LoginBody>) {
    using R = LoginBody;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "LoginBody", {entity::meta::F<&R::Password>("password"), entity::meta::F<&R::Username>("username")});
    return t;
}

}  // namespace

Result<std::string> LoginForToken(HttpClient& client, const ServerConfig& config) {
    LoginBody login{config.password, config.username};
    auto body = entity::Marshal(login);
    // Wiped before the result is checked, so that a failed encoding, which returns just below,
    // also leaves with this copy cleared. The password in `config` stays, as it belongs to the
    // caller.
    platform::WipeSecret(login.Password);
    if (!body) return body.error();
    Request request{.method = "POST",
                    .url = URLPrefix(config) + "/login",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = std::move(body.value())};
    auto response = client.Do(request);
    // The body holds the password.
    platform::WipeSecret(request.body);
    if (!response) return response.error();
    if (response->status != 200) return Errorf("login fail: %d, %s", response->status, response->body);
    auto token = entity::Unmarshal<entity::TalvikToken>(response->body);
    if (!token) return token.error();
    return std::move(token->TalvikGateway);
}

Result<void> CheckAdministrator(const entity::List<entity::User>& users, const std::string& username) {
    std::int64_t authority = 0;
    // The list is optional: an absent one leaves the authority at 0, as does a list without this
    // name.
    if (users) {
        for (const auto& user : *users) {
            if (user.Username == username) {
                authority = user.Authority;
                break;
            }
        }
    }
    if (authority != entity::k_admin_authority) return Error{"user authority is not admin"};
    return Ok();
}

Result<void> FillSiteID(HttpClient& client, const ServerConfig& config, const std::string& token,
                        UndecodableSites undecodable, std::string& site_id) {
    auto response = client.Do({.method = "GET",
                               .url = URLPrefix(config) + "/api/sites/online",
                               .headers = {{"Authorization", token}}});
    if (!response) return response.error();
    if (response->status != 200) return Errorf("fillSiteID fail: %s", response->body);
    auto sites = entity::Unmarshal<entity::List<entity::SitInfo>>(response->body);
    if (!sites) {
        if (undecodable == UndecodableSites::UnmarshalFailWithBody)
            return Errorf("unmarshal fail: %s", response->body);
        return sites.error();
    }
    // There are two layers here: the decoding result, already checked above, and inside it an
    // optional list, so has_value must be asked before the list is touched.
    if (!sites->has_value() || sites->value().empty()) return Error{"no site found"};
    if (sites->value().size() > 1) return Error{"more than one site"};
    site_id = sites->value().front().SiteID;
    return Ok();
}

Result<void> LogOut(HttpClient& client, const ServerConfig& config, const std::string& token) {
    auto response = client.Do(
        {.method = "POST", .url = URLPrefix(config) + "/api/logout", .headers = {{"Authorization", token}}});
    if (!response) return response.error();
    if (response->status != 200) return Error{response->body};
    return Ok();
}

}  // namespace kmt::net
