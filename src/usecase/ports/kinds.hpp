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
    // The pause the import makes for each record of the kind it writes.
    std::chrono::milliseconds pause;
    // The requests the import sends for each record it creates, the writes that follow the
    // creation (placement, alias, settings, labels, languages) included.
    std::int64_t requests;
};

inline constexpr std::array<KindInfo, k_kindCount> k_kinds{{
    {Kind::Groups, "groups", "groups", pause::k_group, 3},  // creation, the list it is matched in, placement
    {Kind::Devices, "devices", "devices", pause::k_device,
     4},                                                // creation, placement, alias and account, polling
    {Kind::Links, "links", "links", pause::k_link, 2},  // creation, port labels
    {Kind::LinkThresholds, "link_thresholds", "link thresholds", pause::k_link, 1},
    {Kind::ConfigCenterFiles, "config_center_files", "config-center files", {}, 0},  // the disk
    {Kind::CustomEvents, "custom_events", "custom events", {}, 1},
    {Kind::Actions, "actions", "actions", pause::k_event,
     2},  // creation, the list its identifier is read from
    {Kind::Notifications, "notifications", "notifications", pause::k_event, 1},
    {Kind::Jobs, "jobs", "jobs", {}, 1},
    {Kind::Users, "users", "users", {}, 2},          // creation, language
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

}  // namespace kmt::usecase
