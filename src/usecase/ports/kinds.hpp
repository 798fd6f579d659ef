// The kinds of data a run carries, as one table: the stable id the files the program keeps write
// (the journal, the reject file, the verify report), the label the summary and the looks show,
// and what the import spends on each record of the kind.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "usecase/ports/pauses.hpp"

namespace kmt::usecase {

// In the order the summary lists them.
enum class Kind {
    Groups,
    Devices,
    Links,
    LinkThresholds,
    ConfigCenterFiles,
    CustomEvents,
    Actions,
    Notifications,
    Jobs,
    Users,
    APIKeys,
    Settings,
};
inline constexpr std::size_t k_kindCount = 12;

struct KindInfo {
    Kind kind;
    // Written into files that outlive a release: never renamed.
    std::string_view id;
    // What an administrator reads; may change between releases.
    std::string_view label;
    // The pause the import makes for each write of the kind that pauses (k_writes).
    std::chrono::milliseconds pause;
    // The requests the import sends to create one record of the kind (the creation itself and
    // the list read it is matched in); the writes that follow it have their own in k_writes.
    std::int64_t requests;
};

inline constexpr std::array<KindInfo, k_kindCount> k_kinds{{
    {Kind::Groups, "groups", "groups", pause::k_group, 2},  // creation, the list it is matched in
    {Kind::Devices, "devices", "devices", pause::k_device, 1},
    {Kind::Links, "links", "links", pause::k_link, 1},
    {Kind::LinkThresholds, "link_thresholds", "link thresholds", pause::k_link, 1},
    {Kind::ConfigCenterFiles, "config_center_files", "config-center files", {}, 0},  // the disk
    {Kind::CustomEvents, "custom_events", "custom events", {}, 1},
    {Kind::Actions, "actions", "actions", pause::k_event,
     2},  // creation, the list its identifier is read from
    {Kind::Notifications, "notifications", "notifications", pause::k_event, 1},
    {Kind::Jobs, "jobs", "jobs", {}, 1},
    {Kind::Users, "users", "users", {}, 1},
    {Kind::APIKeys, "api_keys", "API keys", {}, 0},  // the database
    {Kind::Settings, "settings", "settings", {}, 1},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < k_kindCount; ++i)
            if (static_cast<std::size_t>(k_kinds[i].kind) != i) return false;
        return true;
    }(),
    "k_kinds lists the kinds in the order of Kind");

constexpr const KindInfo& InfoOf(Kind kind) {
    return k_kinds[static_cast<std::size_t>(kind)];
}
// "groups", "devices", ..., "API keys", "settings".
inline const char* KindName(Kind kind) {
    return InfoOf(kind).label.data();
}
// The kind of a stable id; the labels of earlier releases read too.
inline std::optional<Kind> KindFromId(std::string_view text) {
    for (const auto& info : k_kinds)
        if (info.id == text || info.label == text) return info.kind;
    return std::nullopt;
}

// The writes the import sends, one value per operation: what the plan lists for each record and
// the run carries out. In the order a record's writes are listed.
enum class Write {
    CreateGroup,
    GroupIcon,
    GroupBackground,
    MoveGroup,
    CreateDevice,
    MoveDevice,
    DeviceAccount,
    DevicePolling,
    DeviceIcon,
    CreateLink,
    LinkLabels,
    LinkThresholds,
    ConfigCenterFile,
    CreateCustomEvent,
    CreateAction,
    CreateNotification,
    CreateJob,
    CreateUser,
    UserLanguage,
    InsertAPIKey,
    PasswordPolicy,
    DeviceSettingsTemplate,
    GlobalDeviceSettings,
    SystemSettings,
    AppearanceSettings,
    DeviceSettings,
    TableSpacing,
    TopologyStyle,
    SecurityViewSettings,
    SecurityViewItems,
    BottomLabel,
};
inline constexpr std::size_t k_writeCount = 31;

struct WriteInfo {
    Write write;
    Kind kind;  // the kind of the record it is sent for
    // Written into files that outlive a release: never renamed.
    std::string_view id;
    // What the plan calls it.
    std::string_view label;
    // The requests it takes (0: the disk or the database).
    std::int64_t requests;
    // Whether the import makes its kind's pause for it.
    bool paused;
};

inline constexpr std::array<WriteInfo, k_writeCount> k_writes{{
    {Write::CreateGroup, Kind::Groups, "create_group", "creation", InfoOf(Kind::Groups).requests, true},
    {Write::GroupIcon, Kind::Groups, "group_icon", "icon", 1, true},
    {Write::GroupBackground, Kind::Groups, "group_background", "background", 1, true},
    {Write::MoveGroup, Kind::Groups, "move_group", "position", 1, false},
    {Write::CreateDevice, Kind::Devices, "create_device", "creation", InfoOf(Kind::Devices).requests, true},
    {Write::MoveDevice, Kind::Devices, "move_device", "position", 1, false},
    {Write::DeviceAccount, Kind::Devices, "device_account", "alias and login account", 1, false},
    {Write::DevicePolling, Kind::Devices, "device_polling", "polling", 1, false},
    {Write::DeviceIcon, Kind::Devices, "device_icon", "icon", 1, false},
    {Write::CreateLink, Kind::Links, "create_link", "creation", InfoOf(Kind::Links).requests, true},
    {Write::LinkLabels, Kind::Links, "link_labels", "port labels", 1, false},
    {Write::LinkThresholds, Kind::LinkThresholds, "link_thresholds", "thresholds",
     InfoOf(Kind::LinkThresholds).requests, true},
    {Write::ConfigCenterFile, Kind::ConfigCenterFiles, "config_center_file", "file",
     InfoOf(Kind::ConfigCenterFiles).requests, false},
    {Write::CreateCustomEvent, Kind::CustomEvents, "create_custom_event", "creation",
     InfoOf(Kind::CustomEvents).requests, false},
    {Write::CreateAction, Kind::Actions, "create_action", "creation", InfoOf(Kind::Actions).requests, true},
    {Write::CreateNotification, Kind::Notifications, "create_notification", "creation",
     InfoOf(Kind::Notifications).requests, true},
    {Write::CreateJob, Kind::Jobs, "create_job", "creation", InfoOf(Kind::Jobs).requests, false},
    {Write::CreateUser, Kind::Users, "create_user", "creation", InfoOf(Kind::Users).requests, false},
    {Write::UserLanguage, Kind::Users, "user_language", "language", 1, false},
    {Write::InsertAPIKey, Kind::APIKeys, "insert_api_key", "creation", InfoOf(Kind::APIKeys).requests, false},
    {Write::PasswordPolicy, Kind::Settings, "password_policy", "password policy", 1, false},
    {Write::DeviceSettingsTemplate, Kind::Settings, "device_settings_template", "device settings template", 1,
     false},
    // Link thresholds, management interfaces.
    {Write::GlobalDeviceSettings, Kind::Settings, "global_device_settings", "global device settings", 2,
     false},
    // E-mail server, syslog server.
    {Write::SystemSettings, Kind::Settings, "system_settings", "system settings", 2, false},
    // Topology style, PoE, background colour, link colours, text size.
    {Write::AppearanceSettings, Kind::Settings, "appearance_settings", "appearance settings", 5, false},
    // Device alias, device panel size.
    {Write::DeviceSettings, Kind::Settings, "device_settings", "device settings", 2, false},
    {Write::TableSpacing, Kind::Settings, "table_spacing", "table spacing settings", 1, false},
    {Write::TopologyStyle, Kind::Settings, "topology_style", "topology style", 1, false},
    {Write::SecurityViewSettings, Kind::Settings, "security_view_settings", "security view settings", 1,
     false},
    {Write::SecurityViewItems, Kind::Settings, "security_view_items", "security view check items", 1, false},
    {Write::BottomLabel, Kind::Settings, "bottom_label", "bottom label settings", 1, false},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < k_writeCount; ++i)
            if (static_cast<std::size_t>(k_writes[i].write) != i) return false;
        return true;
    }(),
    "k_writes lists the writes in the order of Write");

constexpr const WriteInfo& InfoOf(Write write) {
    return k_writes[static_cast<std::size_t>(write)];
}
// The write of a stable id.
inline std::optional<Write> WriteFromId(std::string_view text) {
    for (const auto& info : k_writes)
        if (info.id == text) return info.write;
    return std::nullopt;
}
// The pause the import makes for one write.
constexpr std::chrono::milliseconds PauseOf(Write write) {
    return InfoOf(write).paused ? InfoOf(InfoOf(write).kind).pause : std::chrono::milliseconds{0};
}

// What a run still has to spend: the requests it sends and the pauses it makes between writes.
struct Workload {
    std::int64_t requests = 0;
    std::chrono::milliseconds pauses{0};
    // How many pauses make up `pauses`: the request after each one (the next record's creation,
    // sent to a server and on a connection that sat idle through the pause) costs more than the
    // requests sent back to back, so the progress line measures the two apart.
    std::int64_t pauseCount = 0;

    Workload& operator+=(const Workload& other) {
        requests += other.requests;
        pauses += other.pauses;
        pauseCount += other.pauseCount;
        return *this;
    }
    // The time it takes at `seconds_per_request` a request.
    double Seconds(double seconds_per_request) const {
        return std::chrono::duration<double>(pauses).count() +
               static_cast<double>(requests) * seconds_per_request;
    }
};

}  // namespace kmt::usecase
