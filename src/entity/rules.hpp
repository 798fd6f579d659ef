// The servers' fixed names and numbers that both the use cases and the new server's client
// decide by.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace kmt::entity {

// The group every site has from the start: never created, moved or given a background.
inline constexpr std::string_view k_rootGroupName = "Root";

// The one action type the new server takes: an e-mail. Other actions are not migrated.
inline constexpr std::int64_t k_emailActionType = 1;

// The job kind "Import Configuration", which the new server cannot run: such jobs stay behind.
inline constexpr std::int64_t k_configImportJobAction = 2;

// Where the new server keeps the config-center files, relative to its data root.
inline constexpr std::string_view k_configCenterDir =
    "nms-platform/runtime/generic-processor/data/config_center";

// True when `version` is 1.7.0 or later: the second generation of the new server's login and
// accounts.
Result<bool> IsNextVersion(std::string_view version);

}  // namespace kmt::entity
