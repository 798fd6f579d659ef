// Settings reads: the site's preferences, the login user's preference, syslog and the security
// view.
#include "base/format.hpp"
#include "net/url.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

// The site's topology style, which replaces the login user's own in the site preference.
struct TopologyStyleSetting {
    // The one value GetPreferenceSetting takes from this record.
    std::int64_t TopologyStyle = 0;
    std::string SiteID;
};
// Ties the JSON keys to the members for decoding. A renamed key here would leave the member
// unfilled, so these names must follow the server's answer.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<TopologyStyleSetting>) {
    using R = TopologyStyleSetting;
    // Built on the first call and kept for the life of the program, which makes returning a
    // reference to it valid.
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "TopologyStyleSetting",
        {entity::meta::F<&R::TopologyStyle>("topology_style"), entity::meta::F<&R::SiteID>("site_id")});
    return t;
}

}  // namespace

Result<entity::List<entity::PasswordPolicy>> ThreeX::GetPasswordPolicySetting() {
    return getSiteList<entity::PasswordPolicy>("/api/sites/site/%s/preferences/password_policy");
}

// Uses getJSON directly because this path has no place for a site identifier.
Result<entity::List<entity::Messages>> ThreeX::GetMessagesSettings() {
    return getJSON<entity::List<entity::Messages>>("/login/messages");
}

Result<entity::List<entity::Suppress>> ThreeX::GetSuppressSettings() {
    return getSiteList<entity::Suppress>("/api/sites/site/%s/preferences/login/suppress");
}

Result<entity::List<entity::LinkThresholds>> ThreeX::GetLinkThresholds() {
    return getSiteList<entity::LinkThresholds>("/api/sites/site/%s/preferences/severityThreshold/links");
}

Result<entity::List<entity::DeviceAlias>> ThreeX::GetDeviceAlias() {
    return getSiteList<entity::DeviceAlias>("/api/sites/site/%s/preferences/device_alias");
}

Result<entity::List<entity::LinkColors>> ThreeX::GetLinkColors() {
    return getSiteList<entity::LinkColors>("/api/sites/site/%s/preferences/colors/link");
}

Result<entity::List<entity::ManagementInterfaces>> ThreeX::GetManagementInterfaces() {
    return getSiteList<entity::ManagementInterfaces>("/api/sites/site/%s/preferences/managementInterfaces");
}

Result<entity::List<entity::Email>> ThreeX::GetEmail() {
    return getSiteList<entity::Email>("/api/actions/email/site/%s");
}

Result<entity::List<entity::Background>> ThreeX::GetBackgroundSetting() {
    return getSiteList<entity::Background>("/api/sites/site/%s/preferences/colors/background");
}

Result<entity::List<entity::BottomLabel>> ThreeX::GetBottomLabelSetting() {
    return getSiteList<entity::BottomLabel>("/api/sites/site/%s/preferences/bottom_label");
}

Result<entity::List<entity::Preference>> ThreeX::GetPreferenceSetting() {
    const std::string user_path =
        Sprintf("/api/users/%s/preferences", net::EscapePathSegment(config_.username));
    auto preferences = getJSON<entity::List<entity::Preference>>(user_path);
    if (!preferences) return preferences.error();
    const std::string style_path = Sprintf("/api/sites/site/%s/preferences/topology/style", siteSegment_);
    auto styles = getJSON<entity::List<TopologyStyleSetting>>(style_path);
    if (!styles) return styles.error();
    if (!preferences->has_value() || preferences->value().empty()) {
        return Errorf("no preference in the answer of %s", user_path);
    }
    if (!styles->has_value() || styles->value().empty()) {
        return Errorf("no topology style in the answer of %s", style_path);
    }
    preferences->value().front().TopologyStyle = styles->value().front().TopologyStyle;
    return preferences;
}

// Rewrites each password as text, so later code meets one type: the number 1234 becomes the text
// "1234" and null becomes empty text. An absent list stays absent.
Result<entity::List<entity::Access>> ThreeX::GetAccessSetting() {
    auto access = getSiteList<entity::Access>("/api/sites/site/%s/preferences/access");
    if (!access) return access.error();
    if (access->has_value()) {
        for (auto& record : access->value())
            record.Password = entity::Any::Text(anyToString(record.Password));
    }
    return access;
}

// Settings come first in the pair and status second. If either read fails the caller gets only the
// error, not the half that succeeded.
Result<std::pair<entity::List<entity::Syslog>, entity::List<entity::SyslogStatus>>> ThreeX::GetSyslog() {
    return getSiteListPair<entity::Syslog, entity::SyslogStatus>("/api/syslog/server/settings/site/%s",
                                                                 "/api/syslog/server/status/site/%s");
}

// The type arguments, the paths and the pair's members share one order, settings and then check
// items; swapping one alone would decode an answer into the wrong type.
Result<std::pair<entity::List<entity::SecurityView>, entity::List<entity::SecurityViewItems>>>
ThreeX::GetSecurityViewSetting() {
    return getSiteListPair<entity::SecurityView, entity::SecurityViewItems>(
        "/api/sites/site/%s/securityView/settings", "/api/sites/site/%s/securityView/profiles/checkItems");
}

}  // namespace kmt::threex
