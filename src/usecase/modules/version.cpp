#include "usecase/modules/version.hpp"

#include "entity/json.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase::modules {

Result<std::string> ParseCurrentVersion(const std::filesystem::path& program_dir, const FileReader& read) {
    const auto file = (program_dir / "../configs/version.json").lexically_normal();
    auto text = read ? read(file) : platform::ReadFile(file);
    if (!text) return text.error();
    auto version = entity::Unmarshal<Version>(*text);
    if (!version) return version.error();
    return version->Version;
}

}  // namespace kmt::usecase::modules
