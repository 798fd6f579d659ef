// The files a run keeps in the data directory beside the export's own data: their names, and the
// records of them that other runs read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "entity/meta.hpp"

namespace kmt::usecase {

// The files a whole run keeps its summary in, in the data directory.
inline constexpr const char* k_exportSummaryFile = "export-summary.json";
inline constexpr const char* k_importSummaryFile = "import-summary.json";

// A file the export kept from an answer that was not a success, or could not download (status
// 0), as export-summary.json lists it under "problems"; the import's checks read it back.
struct KeptFileRecord {
    std::string Kind;
    std::string File;
    std::int64_t Status = 0;
    std::string Error;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<KeptFileRecord>);

}  // namespace kmt::usecase
