#include "threex/threex.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>

#include "base/format.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"

namespace kmt::threex {
namespace {

constexpr unsigned k_image_dir_mode = 0750;
constexpr unsigned k_image_file_mode = 0600;

// The login body: the server expects exactly these two members, password first.
struct LoginBody {
    std::string Password;
    std::string Username;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<LoginBody>) {
    using R = LoginBody;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "LoginBody", {entity::meta::F<&R::Password>("password"), entity::meta::F<&R::Username>("username")});
    return t;
}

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

// A whole text that reads as a signed decimal integer within 64 bits ("+12", "-3", "7").
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (k_min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == k_min) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string join(const std::string& dir, const std::string& name) {
    return Sprintf("%s/%s", dir, name);
}

}  // namespace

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

ThreeXOption Scheme(std::string scheme) {
    return [v = std::move(scheme)](ThreeX& x) { x.scheme_ = v; };
}
ThreeXOption Host(std::string host) {
    return [v = std::move(host)](ThreeX& x) { x.host_ = v; };
}
ThreeXOption Port(std::string port) {
    return [v = std::move(port)](ThreeX& x) { x.port_ = v; };
}
ThreeXOption Username(std::string username) {
    return [v = std::move(username)](ThreeX& x) { x.username_ = v; };
}
ThreeXOption Password(std::string password) {
    return [v = std::move(password)](ThreeX& x) { x.password_ = v; };
}
ThreeXOption CACert(std::string path) {
    return [v = std::move(path)](ThreeX& x) { x.caFile_ = v; };
}
ThreeXOption Insecure(bool insecure) {
    return [insecure](ThreeX& x) { x.insecure_ = insecure; };
}

Result<std::unique_ptr<ThreeX>> NewThreeX(std::vector<ThreeXOption> options) {
    std::unique_ptr<ThreeX> client(new ThreeX());
    for (const auto& option : options) {
        if (option) option(*client);
    }
    // The TLS settings are options themselves, so the HTTP clients are made once all are known.
    client->client_ =
        net::NewCurlClient({.cookies = true, .ca_file = client->caFile_, .insecure = client->insecure_});
    client->plainClient_ =
        net::NewCurlClient({.cookies = false, .ca_file = client->caFile_, .insecure = client->insecure_});
    if (auto checked = client->check(); !checked) return checked.error();
    if (auto logged_in = client->login(); !logged_in) return logged_in.error();
    if (auto site = client->fillSiteID(); !site) return site.error();
    return client;
}

Result<void> ThreeX::check() const {
    if (scheme_.empty()) return Error{"scheme is empty"};
    if (host_.empty()) return Error{"host is empty"};
    if (port_.empty()) return Error{"port is empty"};
    if (username_.empty()) return Error{"username is empty"};
    if (password_.empty()) return Error{"password is empty"};
    return Ok();
}

std::string ThreeX::urlPrefix() const {
    return Sprintf("%s://%s:%s", scheme_, host_, port_);
}

Result<net::Response> ThreeX::get(const std::string& path) {
    return client_->Do({.method = "GET", .url = urlPrefix() + path, .headers = {{"Authorization", token_}}});
}

template <class T>
Result<T> ThreeX::getJSON(const std::string& path) {
    auto response = get(path);
    if (!response) return response.error();
    return entity::Unmarshal<T>(response->body);
}

Result<net::Response> ThreeX::plainGet(const std::string& path) {
    return plainClient_->Do({.method = "GET", .url = urlPrefix() + path});
}

Result<void> ThreeX::login() {
    auto body = entity::Marshal(LoginBody{password_, username_});
    if (!body) return body.error();
    auto response = client_->Do({.method = "POST",
                                 .url = urlPrefix() + "/login",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = std::move(body.value())});
    if (!response) return response.error();
    if (response->status != 200) return Errorf("login fail: %d, %s", response->status, response->body);
    auto token = entity::Unmarshal<entity::TalvikToken>(response->body);
    if (!token) return token.error();
    token_ = token->TalvikGateway;

    auto users = GetUsers();
    if (!users) return users.error();
    std::int64_t authority = 0;
    if (users->first) {
        for (const auto& user : *users->first) {
            if (user.Username == username_) {
                authority = user.Authority;
                break;
            }
        }
    }
    if (authority != entity::k_admin_authority) return Error{"user authority is not admin"};
    return Ok();
}

Result<void> ThreeX::fillSiteID() {
    auto response = get("/api/sites/online");
    if (!response) return response.error();
    if (response->status != 200) return Errorf("fillSiteID fail: %s", response->body);
    auto sites = entity::Unmarshal<entity::List<entity::SitInfo>>(response->body);
    if (!sites) return Errorf("unmarshal fail: %s", response->body);
    if (!sites->has_value() || sites->value().empty()) return Error{"no site found"};
    if (sites->value().size() > 1) return Error{"more than one site"};
    siteID_ = sites->value().front().SiteID;
    return Ok();
}

Result<std::pair<entity::List<entity::User>, entity::List<entity::Preference>>> ThreeX::GetUsers() {
    auto users = getJSON<entity::List<entity::User>>("/api/users");
    if (!users) return users.error();
    entity::List<entity::Preference> preferences;
    if (users->has_value()) {
        preferences.emplace();
        for (const auto& user : users->value()) {
            auto list = getJSON<entity::List<entity::Preference>>(
                Sprintf("/api/users/%s/preferences", net::EscapePathSegment(user.Username)));
            if (!list) return list.error();
            // A user without a preference record keeps an empty one, so the lists stay parallel.
            preferences->push_back(list->has_value() && !list->value().empty() ? list->value().front()
                                                                               : entity::Preference{});
        }
    }
    return std::pair{std::move(users.value()), std::move(preferences)};
}

Result<void> ThreeX::LogOut() {
    auto response = client_->Do(
        {.method = "POST", .url = urlPrefix() + "/api/logout", .headers = {{"Authorization", token_}}});
    if (!response) return response.error();
    if (response->status != 200) return Error{response->body};
    return Ok();
}

// Topology reads.

Result<entity::List<entity::Device>> ThreeX::GetAllDevices() {
    return getJSON<entity::List<entity::Device>>("/api/devices");
}

Result<entity::DeviceAccessSetting> ThreeX::GetDeviceAccessSetting(const std::string& ip) {
    auto response = get(Sprintf("%s/ip/%s/access/site/%s", "/api/devices", net::EscapePathSegment(ip),
                                net::EscapePathSegment(siteID_)));
    if (!response) return response.error();
    auto list = entity::Unmarshal<entity::List<entity::DeviceAccessSetting>>(response->body);
    if (!list) {
        std::cout << response->body << std::endl;
        return list.error();
    }
    if (!list->has_value() || list->value().empty()) return Error{"no access setting"};
    entity::DeviceAccessSetting setting = list->value().front();
    if (!setting.UseGlobalAccount && !setting.Password.IsNull() && !setting.Username.empty()) {
        setting.Password = entity::Any::Text(anyToString(setting.Password));
        setting.SnmpPassword = entity::Any::Text(anyToString(setting.SnmpPassword));
    } else {
        auto site_wide = GetAccessSetting();
        if (!site_wide) return site_wide.error();
        if (!site_wide->has_value() || site_wide->value().empty()) return Error{"no access setting"};
        const auto& account = site_wide->value().front();
        setting.Username = account.Username;
        setting.Password = account.Password;
    }
    setting.IP = ip;
    return setting;
}

Result<void> ThreeX::GetDeviceIcon(const std::string& dataPath, const std::string& icon) {
    if (net::EscapesDirectory(icon)) return Errorf("icon name \"%s\" leads outside dev_images", icon);
    const std::filesystem::path file = join(join(dataPath, "dev_images"), icon);
    // The icon's own directory lies inside dev_images, so this makes both.
    if (auto made = platform::MakeDirectories(file.parent_path(), k_image_dir_mode); !made) {
        return made.error();
    }
    auto response = client_->Do({.method = "GET",
                                 .url = urlPrefix() + "/resources/icons/url/" + net::EscapePathSegment(icon),
                                 .headers = {{"Authorization", token_}},
                                 .body_file = file});
    if (!response) return response.error();
    // The body went into the file, so the error text is what stayed in memory: nothing.
    if (response->status != 200) return Error{response->body};
    return Ok();
}

Result<entity::List<entity::Link>> ThreeX::GetAllLink(std::int64_t groupID) {
    return getJSON<entity::List<entity::Link>>(
        Sprintf("/api/links/group/%d/site/%s", groupID, net::EscapePathSegment(siteID_)));
}

Result<entity::LinkThresholds> ThreeX::GetLinkSingleThresholds(std::int64_t linkID) {
    const std::string path =
        Sprintf("/api/links/id/%d/severityThreshold/site/%s", linkID, net::EscapePathSegment(siteID_));
    auto list = getJSON<entity::List<entity::LinkThresholds>>(path);
    if (!list) return list.error();
    if (!list->has_value() || list->value().empty())
        return Errorf("no link thresholds in the answer of %s", path);
    return list->value().front();
}

Result<entity::List<entity::Group>> ThreeX::GetGroupSetting(const std::string& dataPath) {
    auto groups = getJSON<entity::List<entity::Group>>("/api/groups");
    if (!groups) return groups.error();
    if (!groups->has_value()) return groups;
    for (const auto& group : groups->value()) {
        groups_.push_back(group.ID);
        // A missing icon is not worth stopping the export for: the group simply has none.
        if (group.IconURL.empty() || net::EscapesDirectory(group.IconURL)) continue;
        auto image = plainGet("/resources/icons/url/" + net::EscapePathSegment(group.IconURL));
        if (!image) continue;
        (void)platform::ReplaceFile(join(dataPath, group.IconURL), image->body, k_image_file_mode);
    }
    return groups;
}

Result<entity::List<entity::GroupBackground>> ThreeX::GetGroupBackgroundSetting(const std::string& dataPath) {
    entity::List<entity::GroupBackground> result{std::in_place};
    for (const std::int64_t group : groups_) {
        auto response =
            get(Sprintf("/api/groups/id/%d/background/site/%s", group, net::EscapePathSegment(siteID_)));
        if (!response) return response.error();
        auto list = entity::Unmarshal<entity::List<entity::GroupBackground>>(response->body);
        // A group without a background answers with something other than a list of one.
        if (!list || !list->has_value() || list->value().empty()) continue;
        entity::GroupBackground background = list->value().front();
        background.ID = group;
        result->push_back(background);

        if (background.Path.empty() || net::EscapesDirectory(background.Path)) continue;
        auto image = plainGet("/" + net::EscapeRelativePath(background.Path));
        if (!image) continue;
        const std::filesystem::path file = join(dataPath, background.Path);
        if (!platform::MakeDirectories(file.parent_path(), k_image_dir_mode)) continue;
        (void)platform::ReplaceFile(file, image->body, k_image_file_mode);
    }
    return result;
}

Result<entity::List<entity::ConfigCenter>> ThreeX::GetConfigCenter() {
    const std::string site = net::EscapePathSegment(siteID_);
    auto records = getJSON<entity::List<entity::ConfigCenter>>(
        Sprintf("/api/ConfigCenter/site/%s/config/records/list/", site));
    if (!records) return records.error();
    auto devices = GetAllDevices();
    if (!devices) return devices.error();
    if (!records->has_value() || records->value().empty())
        return entity::List<entity::ConfigCenter>{std::in_place};

    auto& files = records->value().front().ConfigFiles;
    if (!files || !devices->has_value()) return records;
    for (auto& file : *files) {
        for (const auto& device : devices->value()) {
            if (device.ID != file.DeviceID) continue;
            file.IP = device.IP;
            file.MacAddr = device.Mac;
            auto content =
                get(Sprintf("/api/ConfigCenter/site/%s/config/records/ip/%s?filename=%s", site,
                            net::EscapePathSegment(device.IP), net::EscapeQueryValue(file.Filename)));
            if (!content) return content.error();
            file.Content = entity::Bytes(std::move(content->body));
        }
    }
    return records;
}

// Settings reads.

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

Result<entity::List<entity::Action>> ThreeX::GetActions() {
    return getJSON<entity::List<entity::Action>>(
        Sprintf("/api/actions/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Notification>> ThreeX::GetNotifications() {
    return getJSON<entity::List<entity::Notification>>(
        Sprintf("/api/notifications/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Job>> ThreeX::GetJobs() {
    return getJSON<entity::List<entity::Job>>(
        Sprintf("/api/jobSchedulers/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Preference>> ThreeX::GetPreferenceSetting() {
    const std::string user_path = Sprintf("/api/users/%s/preferences", net::EscapePathSegment(username_));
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

Result<entity::List<entity::CustomEvent>> ThreeX::GetCustomEvent() {
    auto events = getJSON<entity::List<entity::CustomEvent>>(
        Sprintf("/api/sites/site/%s/preferences/custom_events", net::EscapePathSegment(siteID_)));
    if (!events) return events.error();
    auto devices = GetAllDevices();
    if (!devices) return devices.error();
    if (!events->has_value() || !devices->has_value()) return events;
    for (auto& event : events->value()) {
        if (!event.Devices) continue;
        for (const auto& text : *event.Devices) {
            const auto id = parseDecimal(text);
            if (!id) continue;
            for (const auto& device : devices->value()) {
                if (device.ID != *id) continue;
                if (!event.DevicesIP) event.DevicesIP.emplace();
                event.DevicesIP->push_back(device.IP);
                break;
            }
        }
    }
    return events;
}

}  // namespace kmt::threex
