// The new server's client: login in two generations, topology, settings, events, jobs,
// config-center files and accounts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "entity/entity.hpp"
#include "net/http_client.hpp"
#include "sorn/option.hpp"
#include "sorn/request.hpp"
#include "usecase/ports/sorn.hpp"

namespace kmt::sorn {

using usecase::DeviceIDMap;
using usecase::IDMap;

class Sorn final : public usecase::Sorn {
public:
    Result<std::string> Rehearse(const std::function<Result<void>()>& call) override;
    std::string SentDigest() override;
    Result<void> ChangeDeviceIcon(const std::string& ip, const std::string& icon_path) override;
    Result<entity::List<entity::Group>> GetGroups() override;
    Result<entity::List<entity::LinkGetFromSorn>> GetAllLinks() override;
    Result<DeviceIDMap> GetNewDeviceIDMap() override;
    Result<entity::List<entity::DeviceFromSorn>> GetDevices() override;
    Result<entity::List<entity::Action>> GetActions() override;
    Result<entity::List<entity::VornuRole>> GetRolesV2() override;
    Result<entity::List<entity::User>> GetUsers() override;
    Result<entity::VornuUsers> GetUsersV2() override;
    Result<void> LogOut() override;
    Result<void> MoveDevice(std::int64_t id, std::int64_t x, std::int64_t y) override;
    Result<void> MoveGroup(std::int64_t id, std::int64_t x, std::int64_t y) override;
    Result<std::optional<IDMap>> PostAction(const entity::Action& action) override;
    Result<void> PostDevice(const entity::Device& device, std::int64_t group) override;
    Result<void> PostDeviceAlias(const entity::Device& device, std::int64_t id,
                                 const entity::Access& access) override;
    Result<void> PostJob(const entity::Job& job) override;
    Result<void> PostLink(const entity::NewLink& link) override;
    Result<void> PostNotification(const std::optional<IDMap>& action_map,
                                  const entity::Notification& notification) override;
    Result<void> PutAppearanceSettings(const entity::Preference& preference,
                                       const entity::LinkColors& link_colors,
                                       const entity::Background& background) override;
    Result<void> PutBottomLabelSetting(const entity::BottomLabel& bottom_label) override;
    using usecase::Sorn::PutCustomEventSettings;
    Result<std::optional<std::int64_t>> PostCustomEvent(const entity::CustomEvent& event,
                                                        const usecase::DeviceIDMap& devices) override;
    Result<void> PutCustomEventSettings(const entity::List<entity::CustomEvent>& events,
                                        const usecase::Creations& creations) override;
    Result<void> PutDevicePollingSetting(const entity::Device& device, std::int64_t id) override;
    Result<void> PutDeviceSettingsTemplate(const entity::Access& access) override;
    Result<void> PutGlobalDeviceSettings(const entity::LinkThresholds& thresholds,
                                         const entity::ManagementInterfaces& interfaces) override;
    using usecase::Sorn::PutGroupBackgroundSettings;
    Result<void> PutGroupBackgroundSettings(const std::string& data_path,
                                            const entity::List<entity::GroupBackground>& backgrounds,
                                            const usecase::WriteAccepted& written) override;
    using usecase::Sorn::PutGroupSettings;
    Result<IDMap> PutGroupSettings(const std::string& data_path, const entity::List<entity::Group>& groups,
                                   const IDMap& known, const usecase::Creations& creations,
                                   const usecase::WriteAccepted& written) override;
    Result<void> PutGroupIcon(const std::string& data_path, const entity::Group& group,
                              std::int64_t new_id) override;
    Result<void> PutLanguage(const entity::Preference& preference, const std::string& username) override;
    Result<void> PutLinkPortLable(const entity::LinkGetFromSorn& link) override;
    Result<void> PutLinkThreshold(const entity::LinkThresholds& thresholds) override;
    Result<void> PutMessages(const entity::Messages& messages, const entity::Suppress& suppress) override;
    Result<void> PutPasswordPolicy(const entity::PasswordPolicy& policy) override;
    Result<void> PutPreferenceDeviceSettings(const entity::DeviceAlias& alias,
                                             const entity::Preference& preference) override;
    Result<void> PutSecurityViewSettings(const entity::List<entity::SecurityView>& views,
                                         const entity::List<entity::SecurityViewItems>& items) override;
    Result<void> PutSystemSettings(const entity::Syslog& syslog, const entity::SyslogStatus& status,
                                   const entity::Email& email) override;
    Result<void> PutTableSpacingSettings(const entity::Preference& preference) override;
    Result<void> PutTopologyStyle(const entity::Preference& preference) override;
    Result<void> PutUser(const entity::User& user, const std::string& password) override;
    Result<void> PutUserV2(const entity::VornuUser& user, const std::string& password) override;
    using usecase::Sorn::SaveConfigCenterFiles;
    Result<void> SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers,
                                       const usecase::WriteAccepted& written) override;
    // State learnt while opening and working.
    bool IsNextVersion() const { return isNextVersion_; }
    const std::string& SiteID() const override { return siteID_; }
    const std::string& Token() const { return token_; }
    const IDMap& GroupMap() const { return groupMap_; }
    const std::optional<IDMap>& CustomEventMap() const { return customEventMap_; }
    const std::optional<IDMap>& ActionMap() const { return actionMap_; }

private:
    // The friend is what lets the factory reach the private constructor and the opening steps.
    friend Result<std::unique_ptr<Sorn>> NewSorn(std::vector<SornOption> options);
    // Stores the settings only; an object fresh from here has no HTTP client and must not be used
    // before NewSorn completes it.
    explicit Sorn(SornConfig config);

    // Must run before login, which branches on the flag it sets.
    Result<void> compareVersion();
    // Hands over to loginV2 when the installed version is of the next generation; both ways leave
    // the token in token_ and demand an administrator.
    Result<void> login();
    Result<void> loginV2();
    // Needs the token, so it comes after login.
    Result<void> fillSiteID();
    std::string urlPrefix() const;

    // Sends a request with the login token.
    Result<net::Response> send(net::Request request);
    // A GET with the token.
    Result<net::Response> get(const std::string& path);
    // A write with the token whose status must be 200; `shown` fills the failure text. Answers
    // the response, for writes that read what the server created.
    // Sends one custom event's creation; reads its new identifier from the answer.
    Result<net::Response> postCustomEvent(const entity::CustomEvent& event,
                                          const usecase::DeviceIDMap& devices);
    static Result<std::optional<std::int64_t>> customEventID(const net::Response& response);
    Result<net::Response> exchange(const std::string& method, const std::string& path,
                                   const std::string& content_type, std::string body_text,
                                   const std::string& shown);
    // A JSON write whose status must be 200.
    Result<void> write(const std::string& method, const std::string& path, const JsonBody& body);
    // A multipart upload whose status must be 200; `shown` fills the failure text.
    Result<void> upload(const std::string& method, const std::string& path, std::vector<net::Part> parts,
                        const std::string& shown);
    // Digests what a write sends (its body, or its parts without the boundary) into the running
    // digest of a rehearsal, or of what was sent; a rehearsal answers it 200 without sending it.
    std::optional<Result<net::Response>> digest(const net::Request& request);
    // Checks a write's answer.
    Result<void> checkWrite(const Result<net::Response>& response, const net::Request& request,
                            const std::string& shown);
    std::string sitePath(const std::string& format) const;
    std::string userPreferencesPath(const std::string& username) const;
    // "/api/devices" + kind ("/ip/", "/id/") + value + site kind ("/site/", "/icon/site/") + site.
    std::string devicePath(const char* kind, const std::string& value, const char* site_kind) const;
    Sleeper& sleeper();
    usecase::Tally& tally() { return config_.tally && !rehearsing_ ? *config_.tally : usecase::Untallied(); }

    SornConfig config_;
    std::unique_ptr<net::HttpClient> client_;
    std::string token_;
    std::string siteID_;
    IDMap groupMap_;
    std::optional<IDMap> customEventMap_;
    std::optional<IDMap> actionMap_;
    bool isNextVersion_ = false;
    // While Rehearse runs: writes are digested, not sent.
    bool rehearsing_ = false;
    bool readInRehearsal_ = false;
    // The digests of the requests of the rehearsal running, and of the writes accepted since
    // SentDigest was last asked.
    std::vector<std::string> rehearsed_;
    std::vector<std::string> sent_;
};

// "sha256:<hex>" of the digests of a write's requests, each the SHA-256 of its body: the one
// request's own digest, or of their digests in order for a write of several.
std::string WriteDigest(const std::vector<std::string>& request_digests);
// The SHA-256, in lower-case hex, of what a request sends: its body, or its parts by name, file
// name, type and content.
std::string RequestBodyDigest(const net::Request& request);

// Builds, checks and opens a client: the installed version chooses the login generation, the
// settings are checked, the login must be an administrator's, and the server's one site is
// found. A client that cannot be opened is never handed out.
Result<std::unique_ptr<Sorn>> NewSorn(std::vector<SornOption> options);

}  // namespace kmt::sorn
