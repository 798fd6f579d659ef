/*
 * Empties and recreates the data directory, then writes encoded JSON into it under checked names.
 * initialDataPath deletes what is there, so it has to come before a run's first WriteDataFile.
 * CustomIconName touches no file and only derives a name.
 */
#include "usecase/data_dir.hpp"

#include <system_error>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase {

Result<std::string> initialDataPath(const std::filesystem::path& program_dir) {
    const std::string path = Sprintf("%s/%s", program_dir.string(), "data");
    std::error_code ec;
    // A missing path is no error here, so a first run passes.
    std::filesystem::remove_all(path, ec);
    if (ec) return Errorf("remove %s: %s", path, ec.message());
    auto made = platform::MakeDirectory(path, 0700);
    if (!made) return made.error();
    return path;
}

Result<void> CheckPlainFileName(std::string_view name) {
    if (name.empty() || !IsPlainName(name) || name.find('\0') != std::string_view::npos) {
        return Errorf("invalid file name \"%s\": not a single plain file name", std::string(name));
    }
    return Ok();
}

std::string CustomIconName(const std::string& icon_url) {
    static constexpr std::string_view k_imagesDir = "dev_images/";
    std::string icon = icon_url;
    // The search resumes where the erased text stood, as what lies before it was already searched:
    // "dev_images/{a}.png" becomes "{a}.png".
    for (auto at = icon.find(k_imagesDir); at != std::string::npos; at = icon.find(k_imagesDir, at))
        icon.erase(at, k_imagesDir.size());
    if (icon.empty() || icon.front() != '{') return {};
    return icon;
}

Result<void> WriteDataFile(const std::string& data_path, std::string_view name, std::string_view json) {
    auto name_ok = CheckPlainFileName(name);
    if (!name_ok) return name_ok;
    // The export makes its files durable together when each operation ends.
    auto written = platform::ReplaceFile(Sprintf("%s/%s", data_path, std::string(name)), json, 0600);
    if (!written) return written;
    log::Get().Infof("write file %s success", std::string(name));
    return Ok();
}

}  // namespace kmt::usecase
