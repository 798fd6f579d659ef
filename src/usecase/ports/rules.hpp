// The rules of carriage: what the migration carries of each kind of record, and how, as pure
// functions of the records, for the import, the new server's client, the checks and the looks
// alike. Each rule lives here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_time.hpp"
#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "base/result.hpp"
#include "entity/entity.hpp"
#include "entity/rules.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/reasons.hpp"

namespace kmt::usecase {

// The legacy keys the journal and the reject file name records by, one rule per kind.
inline std::string GroupKey(const entity::Group& group) {
    return std::to_string(group.ID);
}
// A group's backgrounds are journalled under its key, the second and later ones with their place
// among the group's backgrounds ("12", "12/2", ...).
inline std::string BackgroundKey(std::int64_t legacy_group, std::size_t ordinal) {
    return ordinal <= 1 ? std::to_string(legacy_group) : Sprintf("%d/%d", legacy_group, ordinal);
}
inline std::string DeviceKey(const entity::Device& device) {
    return std::to_string(device.ID);
}
inline std::string LinkKey(const entity::Link& link) {
    return std::to_string(link.ID);
}
inline std::string LinkThresholdsKey(std::int64_t legacy_link) {
    return std::to_string(legacy_link);
}
inline std::string CustomEventKey(const entity::CustomEvent& event) {
    return std::to_string(event.ID);
}
inline std::string ActionKey(const entity::Action& action) {
    return std::to_string(action.ID);
}
// Notifications have no identifier: their position in the file (from 0) is their key.
inline std::string NotificationKey(std::size_t position) {
    return std::to_string(position);
}
inline std::string JobKey(const entity::Job& job) {
    return std::to_string(job.ID);
}

// A config-center file of the first record: "<mac>/<file name>".
inline std::string ConfigCenterFileKey(const entity::ConfigCenterFile& file) {
    return file.MacAddr + "/" + file.Filename;
}

// The names an administrator knows a link and its own thresholds by (the other kinds go by
// their name, a device by its address, a user by its user name).
inline std::string LinkName(const entity::Link& link, std::string_view from_ip, std::string_view to_ip) {
    return Sprintf("%s:%d-%s:%d", std::string(from_ip), link.FromPort, std::string(to_ip), link.ToPort);
}
inline std::string LinkThresholdsName(std::int64_t legacy_link) {
    return Sprintf("link %d", legacy_link);
}

// Left behind by design: the new server has its own root group.
inline std::optional<Reason> GroupLeftBehind(const entity::Group& group) {
    if (group.Name == entity::k_rootGroupName) return Reason::RootGroup;
    return std::nullopt;
}
// Only e-mail actions are carried over.
inline bool ActionCarried(const entity::Action& action) {
    return action.Type == entity::k_emailActionType;
}
inline std::optional<Reason> ActionLeftBehind(const entity::Action& action) {
    if (!ActionCarried(action)) return Reason::NotEmailAction;
    return std::nullopt;
}
// A notification whose actions all stay behind has nothing to do on the new server.
// `carried(id)` tells whether the legacy action `id` is carried over, as far as the caller knows
// (the data directory's actions, or the action map of the actions created).
template <class Carried>
std::optional<Reason> NotificationLeftBehind(const entity::Notification& notification,
                                             const Carried& carried) {
    if (notification.Actions)
        for (const std::int64_t id : *notification.Actions)
            if (carried(id)) return std::nullopt;
    return Reason::NoEmailAction;
}
// The new server cannot run a job of the kind "Import Configuration".
inline std::optional<Reason> JobLeftBehind(const entity::Job& job) {
    if (job.Action == entity::k_configImportJobAction) return Reason::JobKindNotMigrated;
    return std::nullopt;
}
// Seconds since 1970-01-01 UTC of year-month-day hour:minute:00 UTC, the time a job is sent with;
// out-of-range months, days, hours and minutes carry into the next larger unit. Fails when the
// result does not fit.
inline Result<std::int64_t> jobTime(std::int64_t year, std::int64_t month, std::int64_t day,
                                    std::int64_t hour, std::int64_t minute) {
    const auto floorDiv = [](WideInt a, WideInt b) {
        WideInt q = a / b;
        if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
        return q;
    };
    // Months first, then days counted from the first day of the resulting month.
    const WideInt months = static_cast<WideInt>(month) - 1;
    const WideInt y = static_cast<WideInt>(year) + floorDiv(months, 12);
    const int m = static_cast<int>(months - floorDiv(months, 12) * 12) + 1;
    const WideInt days = DaysFromCivil(y, static_cast<unsigned>(m), 1) + (static_cast<WideInt>(day) - 1);
    const WideInt seconds =
        days * 86400 + static_cast<WideInt>(hour) * 3600 + static_cast<WideInt>(minute) * 60;
    if (seconds > std::numeric_limits<std::int64_t>::max() ||
        seconds < std::numeric_limits<std::int64_t>::min()) {
        return Errorf("the date %d-%d-%d %d:%d lies outside the range of a time", year, month, day, hour,
                      minute);
    }
    return static_cast<std::int64_t>(seconds);
}
// The files of the first config-center record (`record` 0) are carried, those whose names stay
// inside their device's directory.
inline std::optional<Reason> ConfigCenterFileLeftBehind(std::size_t record,
                                                        const entity::ConfigCenterFile& file) {
    if (record > 0) return Reason::NotFirstConfigCenter;
    if (!IsPlainName(file.MacAddr) || !IsPlainName(file.Filename)) return Reason::UnsafeFileName;
    return std::nullopt;
}

// Names something missing: a link whose end device is not in the data directory.
inline std::optional<Reason> LinkNamesMissing(const entity::Link& link, std::string_view from_ip,
                                              std::string_view to_ip) {
    if ((to_ip.empty() && link.ToPort == 0) || (from_ip.empty() && link.FromPort == 0))
        return Reason::LinkEndUnknown;
    return std::nullopt;
}

// Where a config-center file lands: below the new server's data root (empty: the working
// directory), in the directory of its device.
inline std::filesystem::path ConfigCenterDir(std::string_view root) {
    std::filesystem::path dir{std::string(entity::k_configCenterDir)};
    if (!root.empty()) dir = std::filesystem::path(std::string(root)) / dir;
    return dir.lexically_normal();
}
inline std::filesystem::path ConfigCenterFileDir(std::string_view root, std::string_view mac) {
    return (ConfigCenterDir(root) / std::string(mac)).lexically_normal();
}
// Where the newest file of a device is copied as well, so that it always holds the newest.
inline std::filesystem::path ConfigCenterLatestDir(std::string_view root, std::string_view mac) {
    return ConfigCenterFileDir(root, mac) / "latest";
}
// The newest carried file of each device of the first record's `files`, the one copied to its
// "latest" directory too: of files equally new, the first. A file of no device (an empty address)
// lies beside the devices' directories and has no such copy.
inline std::map<std::string, const entity::ConfigCenterFile*> NewestConfigCenterFiles(
    const std::vector<entity::ConfigCenterFile>& files) {
    std::map<std::string, const entity::ConfigCenterFile*> newest;
    for (const auto& file : files) {
        if (ConfigCenterFileLeftBehind(0, file) || file.MacAddr.empty()) continue;
        const auto at = newest.find(file.MacAddr);
        if (at == newest.end() || file.CreateTime > at->second->CreateTime) newest[file.MacAddr] = &file;
    }
    return newest;
}

// The second-generation role name of a legacy authority; empty when there is none.
inline std::string authorityMapToV2Role(std::int64_t authority) {
    switch (authority) {
        case 0x10001:
            return "Administrator";
        case 0x20001:
            return "Supervisor";
        case 0x20002:
            return "User";
        default:
            return "";
    }
}

// The role a user's authority is given on the new server: a role name (second generation) or the
// authority as a number (first).
inline std::string ExpectedRole(const entity::User& user, bool next_version) {
    return next_version ? authorityMapToV2Role(user.Authority) : std::to_string(user.Authority);
}

// Whether `want` is one of the roles the new server lists for a user, comma-separated.
inline bool HoldsRole(std::string_view roles, std::string_view want) {
    for (;;) {
        const auto comma = roles.find(',');
        if (roles.substr(0, comma) == want) return true;
        if (comma == std::string_view::npos) return false;
        roles.remove_prefix(comma + 1);
    }
}

}  // namespace kmt::usecase
