// The steps of opening and closing a client that both servers share: the first-generation login
// with its administrator check, the discovery of the one site and the logout.
#pragma once

#include <string>

#include "base/result.hpp"
#include "entity/login.hpp"
#include "net/http_client.hpp"
#include "net/server_options.hpp"

namespace kmt::net {

// The first-generation login: POST "/login" with the members "password" and "username"; a status
// other than 200 fails with "login fail: %d, %s". Answers the token of the login.
Result<std::string> LoginForToken(HttpClient& client, const ServerConfig& config);

// The first user of the list named exactly `username` decides; only the administrator authority
// passes, anything else (no such user included) fails with "user authority is not admin".
Result<void> CheckAdministrator(const entity::List<entity::User>& users, const std::string& username);

// How a site list that does not decode is reported: with the decoder's own error, or as
// "unmarshal fail: %s" with the body.
enum class UndecodableSites { DecoderError, UnmarshalFailWithBody };

// GET "/api/sites/online" with the token; a status other than 200 fails with
// "fillSiteID fail: %s". Sets `site_id` to the identifier of the one site; none or more than one
// fails and leaves it as it was.
Result<void> FillSiteID(HttpClient& client, const ServerConfig& config, const std::string& token,
                        UndecodableSites undecodable, std::string& site_id);

// POST "/api/logout" with the token; a status other than 200 fails with the body as the whole text.
Result<void> LogOut(HttpClient& client, const ServerConfig& config, const std::string& token);

}  // namespace kmt::net
