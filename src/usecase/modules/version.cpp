#include "usecase/modules/version.hpp"

#include "entity/json.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase::modules {

Result<std::string> ParseCurrentVersion() {
    auto dir = platform::ExecutableDir();
    if (!dir) return dir.error();
    return ParseCurrentVersion(*dir);
}

Result<std::string> ParseCurrentVersion(const std::filesystem::path& program_dir) {
    auto text = platform::ReadFile((program_dir / "../configs/version.json").lexically_normal());
    if (!text) return text.error();
    auto version = entity::Unmarshal<Version>(*text);
    if (!version) return version.error();
    return version->Version;
}

}  // namespace kmt::usecase::modules
