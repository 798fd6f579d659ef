// User accounts of both generations.
#include "base/format.hpp"
#include "net/url.hpp"
#include "sorn/sorn.hpp"

namespace kmt::sorn {

Result<entity::List<entity::User>> Sorn::GetUsers() {
    auto response = get("/api/users");
    if (!response) return response.error();
    return entity::Unmarshal<entity::List<entity::User>>(response->body);
}

Result<entity::VornuUsers> Sorn::GetUsersV2() {
    auto response = get("/users");
    if (!response) return response.error();
    return entity::Unmarshal<entity::VornuUsers>(response->body);
}

Result<entity::List<entity::VornuRole>> Sorn::GetRolesV2() {
    auto response = get("/roles");
    if (!response) return response.error();
    auto roles = entity::Unmarshal<entity::VornuRolesResp>(response->body);
    if (!roles) return roles.error();
    // The roles arrive wrapped in an object; callers get only the list inside it.
    return std::move(roles->Data);
}

Result<void> Sorn::PutUser(const entity::User& user, const std::string& password) {
    JsonBody body;
    // The account's access is limited to the one site this object works on.
    body.StringList("accessibleSites", {siteID_})
        .Int("authority", user.Authority)
        .String("password", password);
    // The user name is escaped as a single path segment, so a slash in it cannot change which
    // resource is addressed.
    return write("PUT", Sprintf("%s/%s", "/api/users", net::EscapePathSegment(user.Username)), body);
}

Result<void> Sorn::PutUserV2(const entity::VornuUser& user, const std::string& password) {
    // Roles are turned into JSON first, so a failure here returns before any request is sent.
    auto roles = entity::Marshal(user.Roles);
    if (!roles) return roles.error();
    JsonBody body;
    // Raw inserts text that is already JSON; as a String it would arrive as a quoted string.
    body.Raw("additionalPerms", R"({"home_group":0,"profiles":{"manage_groups":[0]}})")
        .Bool("isActive", true)
        .String("name", user.Name)
        .String("password", password)
        .Raw("roles", std::move(*roles));
    // Posted to the collection, with the name carried in the body instead of the path.
    return write("POST", "/users", body);
}

}  // namespace kmt::sorn
