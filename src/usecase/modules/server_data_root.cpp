#include "usecase/modules/server_data_root.hpp"

#include <cstdlib>

namespace kmt::usecase::modules {

std::optional<std::string> ServerDataRoot() {
    const char* value = std::getenv("TalvikPro_Data");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace kmt::usecase::modules
