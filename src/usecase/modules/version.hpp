// The installed server's version, from configs/version.json of the server installation.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "entity/meta.hpp"
#include "usecase/modules/file_reader.hpp"

namespace kmt::usecase::modules {

struct Version {
    std::string Version;  // e.g. "3.2.13"
};
inline const entity::meta::TypeInfo& Describe(entity::meta::Tag<Version>) {
    static const entity::meta::TypeInfo t =
        entity::meta::Record("Version", {entity::meta::F<&Version::Version>("Version")});
    return t;
}

// Reads "../configs/version.json" relative to the program directory (never the working directory)
// and returns its version text. Errors are returned unchanged. A run reads it once, through
// ReadInstallation.
Result<std::string> ParseCurrentVersion(const std::filesystem::path& program_dir,
                                        const FileReader& read = {});

}  // namespace kmt::usecase::modules
