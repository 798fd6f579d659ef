// Client decorators that count, for the run's summary, what each write or read to a server did,
// and otherwise pass every call through unchanged.
#pragma once

#include <set>
#include <string>

#include "usecase/sorn.hpp"
#include "usecase/summary.hpp"
#include "usecase/threex.hpp"

namespace kmt::usecase {

// The export's side: every call goes to `inner`; each link's own thresholds read is counted.
class CountingThreeX final : public ThreeX {
public:
    // Both arguments are kept as references, so the client and the summary must outlive this
    // object.
    CountingThreeX(ThreeX& inner, Summary& summary) : inner_(inner), summary_(summary) {}

    // Plain forwarding: the result, error or not, goes back as the inner client gave it, and the
    // summary hears nothing of it. The other inline overrides of this class work the same way.
    Result<entity::List<entity::Access>> GetAccessSetting() override { return inner_.GetAccessSetting(); }
    Result<entity::List<entity::Action>> GetActions() override { return inner_.GetActions(); }
    Result<entity::List<entity::Device>> GetAllDevices() override { return inner_.GetAllDevices(); }
    Result<entity::List<entity::Link>> GetAllLink(std::int64_t groupID) override {
        return inner_.GetAllLink(groupID);
    }
    Result<entity::List<entity::Background>> GetBackgroundSetting() override {
        return inner_.GetBackgroundSetting();
    }
    Result<entity::List<entity::BottomLabel>> GetBottomLabelSetting() override {
        return inner_.GetBottomLabelSetting();
    }
    Result<entity::List<entity::ConfigCenter>> GetConfigCenter() override { return inner_.GetConfigCenter(); }
    Result<entity::List<entity::CustomEvent>> GetCustomEvent() override { return inner_.GetCustomEvent(); }
    Result<entity::DeviceAccessSetting> GetDeviceAccessSetting(const std::string& ip) override {
        return inner_.GetDeviceAccessSetting(ip);
    }
    Result<entity::List<entity::DeviceAlias>> GetDeviceAlias() override { return inner_.GetDeviceAlias(); }
    Result<void> GetDeviceIcon(const std::string& dataPath, const std::string& icon) override {
        return inner_.GetDeviceIcon(dataPath, icon);
    }
    Result<entity::List<entity::Email>> GetEmail() override { return inner_.GetEmail(); }
    // The decorator keeps no group state of its own. An inner client that remembers the groups
    // from GetGroupSetting, as kmt::threex::ThreeX does, needs that call made first through the
    // same instance.
    Result<entity::List<entity::GroupBackground>> GetGroupBackgroundSetting(
        const std::string& dataPath) override {
        return inner_.GetGroupBackgroundSetting(dataPath);
    }
    Result<entity::List<entity::Group>> GetGroupSetting(const std::string& dataPath) override {
        return inner_.GetGroupSetting(dataPath);
    }
    Result<entity::List<entity::Job>> GetJobs() override { return inner_.GetJobs(); }
    Result<entity::List<entity::LinkColors>> GetLinkColors() override { return inner_.GetLinkColors(); }
    // The one override here with a body of its own: a success adds one LinkThresholds read and an
    // error one failure, and the result is still returned unchanged.
    Result<entity::LinkThresholds> GetLinkSingleThresholds(std::int64_t linkID) override;
    // Returns a list and is not counted, unlike the read for a single link above.
    Result<entity::List<entity::LinkThresholds>> GetLinkThresholds() override {
        return inner_.GetLinkThresholds();
    }
    Result<entity::List<entity::ManagementInterfaces>> GetManagementInterfaces() override {
        return inner_.GetManagementInterfaces();
    }
    Result<entity::List<entity::Messages>> GetMessagesSettings() override {
        return inner_.GetMessagesSettings();
    }
    Result<entity::List<entity::Notification>> GetNotifications() override {
        return inner_.GetNotifications();
    }
    Result<entity::List<entity::PasswordPolicy>> GetPasswordPolicySetting() override {
        return inner_.GetPasswordPolicySetting();
    }
    Result<entity::List<entity::Preference>> GetPreferenceSetting() override {
        return inner_.GetPreferenceSetting();
    }
    Result<std::pair<entity::List<entity::SecurityView>, entity::List<entity::SecurityViewItems>>>
    GetSecurityViewSetting() override {
        return inner_.GetSecurityViewSetting();
    }
    Result<entity::List<entity::Suppress>> GetSuppressSettings() override {
        return inner_.GetSuppressSettings();
    }
    Result<std::pair<entity::List<entity::Syslog>, entity::List<entity::SyslogStatus>>> GetSyslog() override {
        return inner_.GetSyslog();
    }
    Result<std::pair<entity::List<entity::User>, entity::List<entity::Preference>>> GetUsers() override {
        return inner_.GetUsers();
    }
    Result<void> LogOut() override { return inner_.LogOut(); }

private:
    ThreeX& inner_;
    Summary& summary_;
};

// The import's side: every call goes to `inner`; creations, skips and failures are counted by kind.
// `config_root` is the new server's data root, where the config-center files are checked for.
class CountingSorn final : public Sorn {
public:
    // The client and the summary are borrowed and must outlive this object; the root path is taken
    // by value and moved in, so the object owns its copy.
    CountingSorn(Sorn& inner, Summary& summary, std::string config_root)
        : inner_(inner), summary_(summary), configRoot_(std::move(config_root)) {}

    // Changes a device that PostDevice has already counted, so a success adds nothing and only a
    // failure is reported, under Devices.
    Result<void> ChangeDeviceIcon(const std::string& ip, const std::string& icon_path) override {
        return failedIsDevice(inner_.ChangeDeviceIcon(ip, icon_path));
    }
    Result<entity::List<entity::Group>> GetGroups() override { return inner_.GetGroups(); }
    Result<entity::List<entity::LinkGetFromSorn>> GetAllLinks() override { return inner_.GetAllLinks(); }
    Result<DeviceIDMap> GetNewDeviceIDMap() override { return inner_.GetNewDeviceIDMap(); }
    Result<entity::List<entity::VornuRole>> GetRolesV2() override { return inner_.GetRolesV2(); }
    // Hands the name of each user found to the summary as an existing user. A failed read or a
    // null list registers nobody.
    Result<entity::List<entity::User>> GetUsers() override;
    // Does the same for the newer user format, taking Name from the entries in Data where GetUsers
    // takes Username.
    Result<entity::VornuUsers> GetUsersV2() override;
    Result<void> LogOut() override { return inner_.LogOut(); }
    Result<void> MoveDevice(std::int64_t id, std::int64_t x, std::int64_t y) override {
        return failedIsDevice(inner_.MoveDevice(id, x, y));
    }
    // Groups are counted as created in PutGroupSettings; passing false keeps a successful move
    // from counting the group a second time.
    Result<void> MoveGroup(std::int64_t id, std::int64_t x, std::int64_t y) override {
        return count(Kind::Groups, inner_.MoveGroup(id, x, y), false);
    }
    // The action's type is looked at before the result: any type but 1 is counted as skipped, even
    // if the inner call returned an error.
    Result<std::optional<IDMap>> PostAction(const entity::Action& action) override;
    // The only call that counts a device as created. The later device writes go through
    // failedIsDevice, so a device that is posted and then moved without error is one creation, not
    // two.
    Result<void> PostDevice(const entity::Device& device, std::int64_t group) override {
        return count(Kind::Devices, inner_.PostDevice(device, group));
    }
    Result<void> PostDeviceAlias(const entity::Device& device, std::int64_t id,
                                 const entity::Access& access) override {
        return failedIsDevice(inner_.PostDeviceAlias(device, id, access));
    }
    Result<void> PostJob(const entity::Job& job) override { return count(Kind::Jobs, inner_.PostJob(job)); }
    Result<void> PostLink(const entity::NewLink& link) override {
        return count(Kind::Links, inner_.PostLink(link));
    }
    // Counted as created or failed only if at least one of its actions is a key in action_map.
    // With no map, no actions or no match it counts as skipped, whatever the inner call returned.
    Result<void> PostNotification(const std::optional<IDMap>& action_map,
                                  const entity::Notification& notification) override;
    // Settings are counted per call, not per value: this call carries three objects and adds one
    // creation or one failure.
    Result<void> PutAppearanceSettings(const entity::Preference& preference,
                                       const entity::LinkColors& link_colors,
                                       const entity::Background& background) override {
        return count(Kind::Settings, inner_.PutAppearanceSettings(preference, link_colors, background));
    }
    Result<void> PutBottomLabelSetting(const entity::BottomLabel& bottom_label) override {
        return count(Kind::Settings, inner_.PutBottomLabelSetting(bottom_label));
    }
    // A success adds as many creations as the list has entries. A failure adds nothing here,
    // because it is not known at this point how many were created before it.
    Result<void> PutCustomEventSettings(const entity::List<entity::CustomEvent>& events) override;
    Result<void> PutDevicePollingSetting(const entity::Device& device, std::int64_t id) override {
        return failedIsDevice(inner_.PutDevicePollingSetting(device, id));
    }
    Result<void> PutDeviceSettingsTemplate(const entity::Access& access) override {
        return count(Kind::Settings, inner_.PutDeviceSettingsTemplate(access));
    }
    Result<void> PutGlobalDeviceSettings(const entity::LinkThresholds& thresholds,
                                         const entity::ManagementInterfaces& interfaces) override {
        return count(Kind::Settings, inner_.PutGlobalDeviceSettings(thresholds, interfaces));
    }
    // The whole list goes in one call, so a failure adds a single Groups failure however many
    // backgrounds it holds.
    Result<void> PutGroupBackgroundSettings(
        const std::string& data_path, const entity::List<entity::GroupBackground>& backgrounds) override {
        return count(Kind::Groups, inner_.PutGroupBackgroundSettings(data_path, backgrounds), false);
    }
    // Groups named "Root" are counted as skipped whether or not the call succeeds. Creations are
    // taken from the size of the returned ID map, not from the list: five groups with one root and
    // a map of four give one skipped and four created.
    Result<IDMap> PutGroupSettings(const std::string& data_path,
                                   const entity::List<entity::Group>& groups) override;
    // Forwarded without counting, so a failure shows only in the returned result and not in the
    // summary.
    Result<void> PutLanguage(const entity::Preference& preference, const std::string& username) override {
        return inner_.PutLanguage(preference, username);
    }
    // Changes a link that PostLink has already counted, hence false: only a failure reaches the
    // summary.
    Result<void> PutLinkPortLable(const entity::LinkGetFromSorn& link) override {
        return count(Kind::Links, inner_.PutLinkPortLable(link), false);
    }
    // Thresholds have a kind of their own, so this counts as a creation and does not add to Links.
    Result<void> PutLinkThreshold(const entity::LinkThresholds& thresholds) override {
        return count(Kind::LinkThresholds, inner_.PutLinkThreshold(thresholds));
    }
    // Not counted either, though it writes settings: the caller has to look at the result to learn
    // of a failure.
    Result<void> PutMessages(const entity::Messages& messages, const entity::Suppress& suppress) override {
        return inner_.PutMessages(messages, suppress);
    }
    Result<void> PutPasswordPolicy(const entity::PasswordPolicy& policy) override {
        return count(Kind::Settings, inner_.PutPasswordPolicy(policy));
    }
    Result<void> PutPreferenceDeviceSettings(const entity::DeviceAlias& alias,
                                             const entity::Preference& preference) override {
        return count(Kind::Settings, inner_.PutPreferenceDeviceSettings(alias, preference));
    }
    Result<void> PutSecurityViewSettings(const entity::List<entity::SecurityView>& views,
                                         const entity::List<entity::SecurityViewItems>& items) override {
        return count(Kind::Settings, inner_.PutSecurityViewSettings(views, items));
    }
    Result<void> PutSystemSettings(const entity::Syslog& syslog, const entity::SyslogStatus& status,
                                   const entity::Email& email) override {
        return count(Kind::Settings, inner_.PutSystemSettings(syslog, status, email));
    }
    Result<void> PutTableSpacingSettings(const entity::Preference& preference) override {
        return count(Kind::Settings, inner_.PutTableSpacingSettings(preference));
    }
    Result<void> PutTopologyStyle(const entity::Preference& preference) override {
        return count(Kind::Settings, inner_.PutTopologyStyle(preference));
    }
    // Both user calls count under Users, so sending one user through both would count it twice.
    Result<void> PutUser(const entity::User& user, const std::string& password) override {
        return count(Kind::Users, inner_.PutUser(user, password));
    }
    Result<void> PutUserV2(const entity::VornuUser& user, const std::string& password) override {
        return count(Kind::Users, inner_.PutUserV2(user, password));
    }
    // Checks the disk after the inner call, for the files of the first center only: a file found
    // under configRoot_ is created, one not found is failed, and one whose address or file name is
    // not a plain name is skipped. The returned result has no part in the counting.
    Result<void> SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers) override;

private:
    // A creation counts as created or failed; a later write to an object already counted only
    // counts when it fails.
    Result<void> count(Kind kind, Result<void> result, bool creation = true) {
        // Failure is tested before creation, so a call made with creation false can still report
        // one. If PostDevice succeeds and MoveDevice then fails, Devices gets one creation and one
        // failure.
        if (!result)
            summary_.Failed(kind);
        else if (creation)
            summary_.Created(kind);
        // The result passes through untouched; counting never turns a failure into a success, so
        // callers can still stop on it.
        return result;
    }
    // For follow-up writes to a device: names the kind and switches off the creation count in one
    // place, so the overrides that use it cannot differ.
    Result<void> failedIsDevice(Result<void> result) {
        return count(Kind::Devices, std::move(result), false);
    }

    Sorn& inner_;
    Summary& summary_;
    // Read by SaveConfigCenterFiles alone; it has to be the root the inner client writes below, or
    // files that were written would count as failed.
    std::string configRoot_;
};

}  // namespace kmt::usecase
