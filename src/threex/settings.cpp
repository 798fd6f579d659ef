// Settings reads: the site's preferences, the login user's preference, syslog and the security
// view.
#include "base/format.hpp"
#include "net/url.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

// The site's topology style, which replaces the login user's own in the site preference.
struct TopologyStyleSetting {
    std::int64_t TopologyStyle = 0;
    std::string SiteID;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<TopologyStyleSetting>) {
    using R = TopologyStyleSetting;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "TopologyStyleSetting",
        {entity::meta::F<&R::TopologyStyle>("topology_style"), entity::meta::F<&R::SiteID>("site_id")});
    return t;
}

}  // namespace

Result<entity::List<entity::PasswordPolicy>> ThreeX::GetPasswordPolicySetting() {
    return getJSON<entity::List<entity::PasswordPolicy>>(
        Sprintf("/api/sites/site/%s/preferences/password_policy", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Messages>> ThreeX::GetMessagesSettings() {
    return getJSON<entity::List<entity::Messages>>("/login/messages");
}

Result<entity::List<entity::Suppress>> ThreeX::GetSuppressSettings() {
    return getJSON<entity::List<entity::Suppress>>(
        Sprintf("/api/sites/site/%s/preferences/login/suppress", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::LinkThresholds>> ThreeX::GetLinkThresholds() {
    return getJSON<entity::List<entity::LinkThresholds>>(
        Sprintf("/api/sites/site/%s/preferences/severityThreshold/links", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::DeviceAlias>> ThreeX::GetDeviceAlias() {
    return getJSON<entity::List<entity::DeviceAlias>>(
        Sprintf("/api/sites/site/%s/preferences/device_alias", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::LinkColors>> ThreeX::GetLinkColors() {
    return getJSON<entity::List<entity::LinkColors>>(
        Sprintf("/api/sites/site/%s/preferences/colors/link", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::ManagementInterfaces>> ThreeX::GetManagementInterfaces() {
    return getJSON<entity::List<entity::ManagementInterfaces>>(
        Sprintf("/api/sites/site/%s/preferences/managementInterfaces", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Email>> ThreeX::GetEmail() {
    return getJSON<entity::List<entity::Email>>(
        Sprintf("/api/actions/email/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Background>> ThreeX::GetBackgroundSetting() {
    return getJSON<entity::List<entity::Background>>(
        Sprintf("/api/sites/site/%s/preferences/colors/background", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::BottomLabel>> ThreeX::GetBottomLabelSetting() {
    return getJSON<entity::List<entity::BottomLabel>>(
        Sprintf("/api/sites/site/%s/preferences/bottom_label", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Preference>> ThreeX::GetPreferenceSetting() {
    const std::string user_path =
        Sprintf("/api/users/%s/preferences", net::EscapePathSegment(config_.username));
    auto preferences = getJSON<entity::List<entity::Preference>>(user_path);
    if (!preferences) return preferences.error();
    const std::string style_path =
        Sprintf("/api/sites/site/%s/preferences/topology/style", net::EscapePathSegment(siteID_));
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

Result<entity::List<entity::Access>> ThreeX::GetAccessSetting() {
    auto access = getJSON<entity::List<entity::Access>>(
        Sprintf("/api/sites/site/%s/preferences/access", net::EscapePathSegment(siteID_)));
    if (!access) return access.error();
    if (access->has_value()) {
        for (auto& record : access->value())
            record.Password = entity::Any::Text(anyToString(record.Password));
    }
    return access;
}

Result<std::pair<entity::List<entity::Syslog>, entity::List<entity::SyslogStatus>>> ThreeX::GetSyslog() {
    const std::string site = net::EscapePathSegment(siteID_);
    auto settings =
        getJSON<entity::List<entity::Syslog>>(Sprintf("/api/syslog/server/settings/site/%s", site));
    if (!settings) return settings.error();
    auto status =
        getJSON<entity::List<entity::SyslogStatus>>(Sprintf("/api/syslog/server/status/site/%s", site));
    if (!status) return status.error();
    return std::pair{std::move(settings.value()), std::move(status.value())};
}

Result<std::pair<entity::List<entity::SecurityView>, entity::List<entity::SecurityViewItems>>>
ThreeX::GetSecurityViewSetting() {
    const std::string site = net::EscapePathSegment(siteID_);
    auto views = getJSON<entity::List<entity::SecurityView>>(
        Sprintf("/api/sites/site/%s/securityView/settings", site));
    if (!views) return views.error();
    auto items = getJSON<entity::List<entity::SecurityViewItems>>(
        Sprintf("/api/sites/site/%s/securityView/profiles/checkItems", site));
    if (!items) return items.error();
    return std::pair{std::move(views.value()), std::move(items.value())};
}

}  // namespace kmt::threex
