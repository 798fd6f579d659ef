// The installed server's database settings, from configs/config.json of the server installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "entity/meta.hpp"
#include "usecase/modules/file_reader.hpp"

namespace kmt::usecase::modules {

struct DB {
    std::string DBAddr;      // host address of the PostgreSQL server
    std::string DBUsername;  // database user
    std::string DBPassword;  // that user's password
    std::int64_t DBPort = 0;
};
inline const entity::meta::TypeInfo& Describe(entity::meta::Tag<DB>) {
    using entity::meta::F;
    static const entity::meta::TypeInfo t =
        entity::meta::Record("DB", {F<&DB::DBAddr>("db_addr"), F<&DB::DBUsername>("db_username"),
                                    F<&DB::DBPassword>("db_password"), F<&DB::DBPort>("db_port")});
    return t;
}

// Reads "../configs/config.json" relative to the program directory (never the working directory).
// Members are matched without regard to letter case; missing ones stay empty or 0. Errors are
// returned unchanged. A run reads it once, through ReadInstallation.
Result<DB> NewDatabase(const std::filesystem::path& program_dir, const FileReader& read = {});

// The connection text of the servers' database "gateway":
// "postgres://user:password@host:port/gateway", with user name and password percent-encoded so
// that any character they hold (@, /, :, # ...) reaches the server as it is. Never log it.
std::string GatewayConnectionText(const DB& db);

// One quick connection attempt to the database "gateway" the settings name, closed at once; the
// error is the server's or the network's reason. The run itself connects with its retries.
Result<void> ProbeDatabase(const DB& db);

// The ten columns of an API key in public.apikeys, in the order the export reads and the import
// inserts them.
inline const std::vector<std::string> k_apiKeyColumns = {
    "accessCount", "createdAt", "createTime", "isRevoked", "key",
    "name",        "secret",    "updatedAt",  "username",  "violationCount"};

}  // namespace kmt::usecase::modules
