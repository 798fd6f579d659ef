// The new server's data root, where its config-center files lie: the environment names it
// ("TalvikPro_Data"), read here only.
#pragma once

#include <optional>
#include <string>

namespace kmt::usecase::modules {

// The value of TalvikPro_Data; absent when it is not set.
std::optional<std::string> ServerDataRoot();

}  // namespace kmt::usecase::modules
