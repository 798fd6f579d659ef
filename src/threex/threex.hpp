// ThreeX: the client of the legacy server's REST interface, opened (checked, logged in, site
// known) while it is built. The connection lives in threex.cpp and the user list in accounts.cpp;
// the reads are split by kind: topology.cpp, settings.cpp and events.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/result.hpp"
#include "entity/entity.hpp"
#include "net/http_client.hpp"
#include "net/server_options.hpp"
#include "net/url.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/ports/threex.hpp"
#include "usecase/ports/write_behind.hpp"

namespace kmt::threex {

class ThreeX;

// What the options set before the client is checked and opened: the connection settings both
// servers' clients share, and where the client reports the files it kept from answers that were
// not a success.
struct ThreeXConfig : net::ServerConfig {
    usecase::Tally* tally = nullptr;  // nullptr: nobody is told
    // Where the images the client keeps are written, behind its next reads; nullptr: at once.
    usecase::WriteBehind* behind = nullptr;
};

// A setting applied to the client while it is built, in the order given; the shared connection
// settings below are options of this client too.
using ThreeXOption = std::function<void(ThreeXConfig&)>;

// Scheme, Host, Port, Username, Password, CACert, Insecure, StallLimit, MinRate and WithHttpClient.
using namespace net::options;

// Where the client reports each icon, background and config-center content it kept although the
// answer was not a success, or could not download.
ThreeXOption WithTally(usecase::Tally& tally);

// The run's write-behind: the client writes the group images through it and starts no request once
// something handed over failed.
ThreeXOption WritingBehind(usecase::WriteBehind& behind);

// Builds the client, checks its settings, logs in as an administrator and finds the server's one
// site; a client that cannot do all of that is never handed out.
Result<std::unique_ptr<ThreeX>> NewThreeX(std::vector<ThreeXOption> options);

// The text of a value the server sends sometimes as text and sometimes as a number: text as it
// is, a number cut to its whole part ("12.9" gives "12"), null as "", a flag as "true" or
// "false", a list or an object as its compact JSON.
std::string anyToString(const entity::Any& value);

// The devices of a list by identifier; devices that share one keep the list's order.
class DeviceIndex {
public:
    explicit DeviceIndex(const std::vector<entity::DeviceAddress>& devices);
    std::span<const entity::DeviceAddress* const> Find(std::int64_t id) const;

private:
    std::vector<const entity::DeviceAddress*> byID_;
};

class ThreeX final : public usecase::ThreeX {
public:
    Result<entity::List<entity::Access>> GetAccessSetting() override;
    Result<entity::List<entity::Action>> GetActions() override;
    Result<entity::List<entity::Device>> GetAllDevices() override;
    Result<entity::List<entity::Link>> GetAllLink(std::int64_t groupID) override;
    Result<entity::List<entity::Background>> GetBackgroundSetting() override;
    Result<entity::List<entity::BottomLabel>> GetBottomLabelSetting() override;
    Result<entity::List<entity::ConfigCenter>> GetConfigCenter() override;
    Result<entity::List<entity::CustomEvent>> GetCustomEvent() override;
    Result<entity::DeviceAccessSetting> GetDeviceAccessSetting(const std::string& ip) override;
    Result<entity::List<entity::DeviceAlias>> GetDeviceAlias() override;
    Result<void> GetDeviceIcon(const std::string& dataPath, const std::string& icon) override;
    Result<entity::List<entity::Email>> GetEmail() override;
    Result<entity::List<entity::GroupBackground>> GetGroupBackgroundSetting(
        const std::string& dataPath) override;
    Result<entity::List<entity::Group>> GetGroupSetting(const std::string& dataPath) override;
    Result<entity::List<entity::Job>> GetJobs() override;
    Result<entity::List<entity::LinkColors>> GetLinkColors() override;
    Result<entity::LinkThresholds> GetLinkSingleThresholds(std::int64_t linkID) override;
    Result<entity::List<entity::LinkThresholds>> GetLinkThresholds() override;
    Result<entity::List<entity::ManagementInterfaces>> GetManagementInterfaces() override;
    Result<entity::List<entity::Messages>> GetMessagesSettings() override;
    Result<entity::List<entity::Notification>> GetNotifications() override;
    Result<entity::List<entity::PasswordPolicy>> GetPasswordPolicySetting() override;
    Result<entity::List<entity::Preference>> GetPreferenceSetting() override;
    Result<std::pair<entity::List<entity::SecurityView>, entity::List<entity::SecurityViewItems>>>
    GetSecurityViewSetting() override;
    Result<entity::List<entity::Suppress>> GetSuppressSettings() override;
    Result<std::pair<entity::List<entity::Syslog>, entity::List<entity::SyslogStatus>>> GetSyslog() override;
    Result<std::pair<entity::List<entity::User>, entity::List<entity::Preference>>> GetUsers() override;
    Result<void> LogOut() override;

    // The identifier of the server's one site, found while the client was opened.
    std::string SiteID() const override { return siteID_; }

private:
    friend Result<std::unique_ptr<ThreeX>> NewThreeX(std::vector<ThreeXOption> options);

    ThreeX() = default;

    Result<void> login();
    Result<void> fillSiteID();

    // The device list as the reads that name devices by identifier need it.
    Result<entity::List<entity::DeviceAddress>> getDeviceAddresses();

    // One request of this client with its token; `path` is already percent-encoded.
    Result<net::Response> get(const std::string& path);
    template <class T>
    Result<T> getJSON(const std::string& path);
    // A list of the site: `pathFormat` holds one %s, where the site's identifier goes.
    template <class T>
    Result<entity::List<T>> getSiteList(std::string_view pathFormat);
    // Two lists of the site read one after the other; a failed first read stops before the second.
    template <class First, class Second>
    Result<std::pair<entity::List<First>, entity::List<Second>>> getSiteListPair(
        std::string_view firstFormat, std::string_view secondFormat);
    // A request of the plain client: no token, no cookies.
    Result<net::Response> plainGet(const std::string& path);
    // Reports a file kept from an answer that was not a success, or not downloaded (status 0).
    void problem(usecase::Kind kind, const std::string& file, long status, const std::string& error = {});
    // Keeps an image behind the next reads: `write` makes its file, whose failure is reported as a
    // problem of `kind` for `file`.
    void keepImage(usecase::Kind kind, std::string file, std::function<Result<void>()> write);
    // The failure of a file handed over earlier, after which no request starts.
    std::optional<Error> failedBehind() const;
    // The record whose file that is (Tally::Refers).
    void refers(usecase::Kind kind, const std::string& file, const std::string& record);

    std::unique_ptr<net::HttpClient> client_;
    std::unique_ptr<net::HttpClient> plainClient_;
    ThreeXConfig config_;
    // Scheme, host and port of every URL, as the options gave them.
    std::string urlPrefix_;
    // The last device list the addresses were read from, and what they were.
    std::string addressesBody_;
    std::optional<entity::List<entity::DeviceAddress>> addresses_;
    // The bytes last written into each device icon's file, by the file's path.
    std::unordered_map<std::string, std::string> iconsWritten_;
    std::string token_;
    std::string siteID_;
    std::string siteSegment_;  // the site's identifier as every site-scoped path holds it
    std::vector<std::int64_t> groups_;
};

template <class T>
Result<T> ThreeX::getJSON(const std::string& path) {
    auto response = get(path);
    if (!response) return response.error();
    return entity::Unmarshal<T>(response->body);
}

template <class T>
Result<entity::List<T>> ThreeX::getSiteList(std::string_view pathFormat) {
    return getJSON<entity::List<T>>(Sprintf(pathFormat, siteSegment_));
}

template <class First, class Second>
Result<std::pair<entity::List<First>, entity::List<Second>>> ThreeX::getSiteListPair(
    std::string_view firstFormat, std::string_view secondFormat) {
    auto first = getSiteList<First>(firstFormat);
    if (!first) return first.error();
    auto second = getSiteList<Second>(secondFormat);
    if (!second) return second.error();
    return std::pair{std::move(first.value()), std::move(second.value())};
}

}  // namespace kmt::threex
