#include "usecase/modules/installation.hpp"

#include "platform/platform.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::usecase::modules {

Installation ReadInstallation() {
    auto dir = platform::ExecutableDir();
    if (!dir) return {dir.error(), dir.error(), dir.error()};
    return ReadInstallation(*dir);
}

Installation ReadInstallation(const std::filesystem::path& program_dir, const FileReader& read) {
    return {program_dir, ParseCurrentVersion(program_dir, read), NewDatabase(program_dir, read)};
}

const Installation& InstallationOnce::Get() {
    if (!read_) read_.emplace(ReadInstallation());
    return *read_;
}

}  // namespace kmt::usecase::modules
