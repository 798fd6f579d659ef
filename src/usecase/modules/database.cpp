#include "usecase/modules/database.hpp"

#include "base/format.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"
#include "platform/platform.hpp"
#include "postgres/postgres.hpp"

namespace kmt::usecase::modules {
Result<DB> NewDatabase(const std::filesystem::path& program_dir, const FileReader& read) {
    const auto file = (program_dir / "../configs/config.json").lexically_normal();
    auto text = read ? read(file) : platform::ReadFile(file);
    if (!text) return text.error();
    auto db = entity::Unmarshal<DB>(*text);
    // The file holds the database password.
    platform::WipeSecret(*text);
    return db;
}

std::string GatewayConnectionText(const DB& db) {
    std::string host = db.DBAddr;
    // An IPv6 address needs brackets to be told from the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return Sprintf("postgres://%s:%s@%s:%d/gateway", PercentEncode(db.DBUsername, PercentSet::Unreserved),
                   PercentEncode(db.DBPassword, PercentSet::Unreserved), host, db.DBPort);
}

Result<void> ProbeDatabase(const DB& db) {
    constexpr int k_probeSeconds = 5;
    std::string text = GatewayConnectionText(db);
    auto probed = postgres::Probe(text, k_probeSeconds);
    platform::WipeSecret(text);
    return probed;
}

}  // namespace kmt::usecase::modules
