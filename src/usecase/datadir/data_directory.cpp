#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

const entity::meta::TypeInfo& Describe(entity::meta::Tag<KeptFileRecord>) {
    using T = KeptFileRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "FileProblem", {F<&T::Kind>("kind"), F<&T::File>("file"), F<&T::Status>("status"),
                        F<&T::Error>("error", entity::meta::k_omit_empty)});
    return t;
}

}  // namespace kmt::usecase
