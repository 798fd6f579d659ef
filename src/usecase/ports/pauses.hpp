// The pauses the import makes between writes, so the new server keeps up with it. The import
// and the new server's client pause by these; the progress line and the plan count with them.
#pragma once

#include <chrono>

namespace kmt::usecase::pause {

inline constexpr std::chrono::milliseconds k_group{1000};  // before each group creation, icon and background
inline constexpr std::chrono::milliseconds k_device{100};  // after each device created
inline constexpr std::chrono::milliseconds k_link{50};     // after each link created and each threshold set
inline constexpr std::chrono::milliseconds k_event{1000};  // before each action and each notification

// In seconds, for estimates.
constexpr double Seconds(std::chrono::milliseconds pause) {
    return std::chrono::duration<double>(pause).count();
}

}  // namespace kmt::usecase::pause
