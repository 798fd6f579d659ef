#include "usecase/modules/installation.hpp"

#include "usecase/modules/place.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::usecase::modules {

Installation ReadInstallation() {
    auto place = CurrentPlace();
    if (!place) return {place.error(), place.error(), place.error()};
    return ReadInstallation(place->bin);
}

Installation ReadInstallation(const std::filesystem::path& program_dir, const FileReader& read) {
    return {program_dir, ParseCurrentVersion(program_dir, read), NewDatabase(program_dir, read)};
}

const Installation& InstallationOnce::Get() {
    if (!read_) read_.emplace(ReadInstallation());
    return *read_;
}

}  // namespace kmt::usecase::modules
