// Login and site records: the legacy login answer, the site list entry and the user account.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// The legacy server's answer to the login.
struct TalvikToken {
    std::string TalvikGateway;  // sent in the Authorization header of every later request
};
inline const meta::TypeInfo& Describe(meta::Tag<TalvikToken>) {
    using R = TalvikToken;
    static const meta::TypeInfo t =
        meta::Record("TalvikToken", {meta::F<&R::TalvikGateway>("talvikGateway")});
    return t;
}

// One site in the site list of either server; only SiteID is used.
struct SitInfo {
    List<std::string> Addons;
    bool Hidden = false;
    bool Status = false;
    std::string SiteID;
    std::int64_t Severity = 0;
    std::string SiteName;
    bool TalvikPlus = false;
    List<std::string> AvailableAddons;
    std::string SiteDescription;
};
inline const meta::TypeInfo& Describe(meta::Tag<SitInfo>) {
    using R = SitInfo;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "SitInfo",
        {F<&R::Addons>("addons"), F<&R::Hidden>("hidden"), F<&R::Status>("status"), F<&R::SiteID>("site_id"),
         F<&R::Severity>("severity"), F<&R::SiteName>("site_name"), F<&R::TalvikPlus>("talvik_plus"),
         F<&R::AvailableAddons>("available_addons"), F<&R::SiteDescription>("site_description")});
    return t;
}

// The User authority of an administrator; a login by anyone else is refused.
inline constexpr std::int64_t k_admin_authority = 65537;

// One user account of either server's user list; also the content of users.json.
struct User {
    std::string Username;
    std::int64_t Authority = 0;  // k_admin_authority marks an administrator
};
inline const meta::TypeInfo& Describe(meta::Tag<User>) {
    using R = User;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("User", {F<&R::Username>("username"), F<&R::Authority>("authority")});
    return t;
}

}  // namespace kmt::entity
