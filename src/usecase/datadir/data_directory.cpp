/*
 * Builds the paths of the data directory, of the place its predecessor is moved to and of the
 * files in it, by joining text with a slash. It also gives the JSON layout of a kept file's
 * record.
 */
#include "usecase/datadir/data_directory.hpp"

#include "base/format.hpp"

namespace kmt::usecase {

DataDirectory DataDirectory::BesideProgram(const std::filesystem::path& program_dir) {
    return DataDirectory(Sprintf("%s/%s", program_dir.string(), k_name));
}

std::string DataDirectory::AsideOf(const std::filesystem::path& program_dir) {
    return Sprintf("%s/%s", program_dir.string(), k_aside);
}

// The name is joined as it stands; ResolveDataFile does the check that a path stays inside.
std::string DataDirectory::File(std::string_view name) const {
    return Sprintf("%s/%s", path_, name);
}

// "error" and "records" are left out of the JSON when empty.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<KeptFileRecord>) {
    using T = KeptFileRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "FileProblem", {F<&T::Kind>("kind"), F<&T::File>("file"), F<&T::Status>("status"),
                        F<&T::Error>("error", entity::meta::k_omit_empty),
                        F<&T::Records>("records", entity::meta::k_omit_empty)});
    return t;
}

}  // namespace kmt::usecase
