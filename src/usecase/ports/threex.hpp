// ThreeX: the export's view of the legacy server, so the export can run against any
// implementation of it (the real client or a test fake).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "entity/entity.hpp"

namespace kmt::usecase {

class ThreeX {
public:
    virtual ~ThreeX() = default;

    virtual Result<entity::List<entity::Access>> GetAccessSetting() = 0;
    virtual Result<entity::List<entity::Action>> GetActions() = 0;
    virtual Result<entity::List<entity::Device>> GetAllDevices() = 0;
    virtual Result<entity::List<entity::Link>> GetAllLink(std::int64_t groupID) = 0;
    virtual Result<entity::List<entity::Background>> GetBackgroundSetting() = 0;
    virtual Result<entity::List<entity::BottomLabel>> GetBottomLabelSetting() = 0;
    virtual Result<entity::List<entity::ConfigCenter>> GetConfigCenter() = 0;
    virtual Result<entity::List<entity::CustomEvent>> GetCustomEvent() = 0;
    virtual Result<entity::DeviceAccessSetting> GetDeviceAccessSetting(const std::string& ip) = 0;
    virtual Result<entity::List<entity::DeviceAlias>> GetDeviceAlias() = 0;
    // Stores the icon as dataPath/dev_images/<icon>.
    virtual Result<void> GetDeviceIcon(const std::string& dataPath, const std::string& icon) = 0;
    virtual Result<entity::List<entity::Email>> GetEmail() = 0;
    // Walks the groups collected by GetGroupSetting; stores each background image under dataPath.
    virtual Result<entity::List<entity::GroupBackground>> GetGroupBackgroundSetting(
        const std::string& dataPath) = 0;
    // Stores each group's icon under dataPath and remembers the groups for GetGroupBackgroundSetting.
    virtual Result<entity::List<entity::Group>> GetGroupSetting(const std::string& dataPath) = 0;
    virtual Result<entity::List<entity::Job>> GetJobs() = 0;
    virtual Result<entity::List<entity::LinkColors>> GetLinkColors() = 0;
    virtual Result<entity::LinkThresholds> GetLinkSingleThresholds(std::int64_t linkID) = 0;
    virtual Result<entity::List<entity::LinkThresholds>> GetLinkThresholds() = 0;
    virtual Result<entity::List<entity::ManagementInterfaces>> GetManagementInterfaces() = 0;
    virtual Result<entity::List<entity::Messages>> GetMessagesSettings() = 0;
    virtual Result<entity::List<entity::Notification>> GetNotifications() = 0;
    virtual Result<entity::List<entity::PasswordPolicy>> GetPasswordPolicySetting() = 0;
    virtual Result<entity::List<entity::Preference>> GetPreferenceSetting() = 0;
    virtual Result<std::pair<entity::List<entity::SecurityView>, entity::List<entity::SecurityViewItems>>>
    GetSecurityViewSetting() = 0;
    virtual Result<entity::List<entity::Suppress>> GetSuppressSettings() = 0;
    virtual Result<std::pair<entity::List<entity::Syslog>, entity::List<entity::SyslogStatus>>>
    GetSyslog() = 0;
    // The users and, position for position, each user's preference record.
    virtual Result<std::pair<entity::List<entity::User>, entity::List<entity::Preference>>> GetUsers() = 0;
    virtual Result<void> LogOut() = 0;
    // The one site the login found; empty when the client does not tell.
    virtual std::string SiteID() const { return {}; }
};

}  // namespace kmt::usecase
