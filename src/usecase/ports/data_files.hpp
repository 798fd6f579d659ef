// The export's files in the data directory, each with the record type it holds: the export writes
// and the import reads them through these names only (datadir/data_directory.hpp names the rest
// of the directory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "entity/entity.hpp"

namespace kmt::usecase {

// A file holding a JSON list of T (or null).
template <class T>
struct DataFile {
    using Record = T;
    std::string_view name;
};

inline constexpr DataFile<entity::Device> k_devicesFile{"devices.json"};
inline constexpr DataFile<entity::DeviceAccessSetting> k_deviceAccessSettingFile{"deviceAccessSetting.json"};
inline constexpr DataFile<entity::Link> k_linksFile{"links.json"};
inline constexpr DataFile<entity::Group> k_groupsFile{"groups.json"};
inline constexpr DataFile<entity::GroupBackground> k_groupBackgroundFile{"groupbackground.json"};
inline constexpr DataFile<entity::ConfigCenter> k_configCenterFile{"configcenter.json"};
inline constexpr DataFile<entity::CustomEvent> k_customEventFile{"customevent.json"};
inline constexpr DataFile<entity::Action> k_actionsFile{"actions.json"};
inline constexpr DataFile<entity::Notification> k_notificationFile{"notification.json"};
inline constexpr DataFile<entity::Job> k_jobFile{"job.json"};
inline constexpr DataFile<entity::User> k_usersFile{"users.json"};
inline constexpr DataFile<entity::APIKey> k_apiKeysFile{"api_keys.json"};

// The site-wide settings and display preferences, in the order the export writes them.
inline constexpr DataFile<entity::Preference> k_preferenceFile{"preference.json"};
inline constexpr DataFile<entity::Access> k_accessFile{"access.json"};
inline constexpr DataFile<entity::Background> k_backgroundFile{"background.json"};
inline constexpr DataFile<entity::PasswordPolicy> k_passwordPolicyFile{"passwordPolicy.json"};
inline constexpr DataFile<entity::Suppress> k_suppressFile{"suppress.json"};
inline constexpr DataFile<entity::DeviceAlias> k_deviceAliasFile{"deviceAlias.json"};
inline constexpr DataFile<entity::LinkThresholds> k_linkThresholdsFile{"linkThresholds.json"};
inline constexpr DataFile<entity::LinkColors> k_linkColorsFile{"linkColors.json"};
inline constexpr DataFile<entity::ManagementInterfaces> k_managementInterfacesFile{
    "managementInterfaces.json"};
inline constexpr DataFile<entity::Syslog> k_syslogFile{"syslog.json"};
inline constexpr DataFile<entity::SyslogStatus> k_syslogStatusFile{"syslogStatus.json"};
inline constexpr DataFile<entity::Email> k_emailFile{"email.json"};
inline constexpr DataFile<entity::SecurityView> k_securityViewFile{"securityview.json"};
inline constexpr DataFile<entity::SecurityViewItems> k_securityViewItemsFile{"securityviewItem.json"};
inline constexpr DataFile<entity::BottomLabel> k_bottomLabelFile{"bottomLable.json"};

// The files of one record each: a link's own thresholds (one LinkThresholds, for a link whose
// thresholds differ from the site-wide ones) and a user's preference (one Preference; the name
// inserted as it stands).
inline std::string LinkThresholdsFile(std::int64_t legacy_link) {
    return Sprintf("link_threshold_%d.json", legacy_link);
}
inline std::string UserPreferencesFile(std::string_view username) {
    return Sprintf("pref_%s.json", std::string(username));
}

// The directory of the devices' custom icons, "dev_images/<icon>".
inline constexpr std::string_view k_deviceIconDir = "dev_images";

}  // namespace kmt::usecase
