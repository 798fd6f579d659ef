#include "usecase/modules/database.hpp"

#include "base/format.hpp"
#include "entity/json.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase::modules {
namespace {

// Percent-encodes everything but the unreserved characters of a URL.
std::string PercentEncode(std::string_view text) {
    static const char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

Result<DB> NewDatabase(const std::filesystem::path& program_dir, const FileReader& read) {
    const auto file = (program_dir / "../configs/config.json").lexically_normal();
    auto text = read ? read(file) : platform::ReadFile(file);
    if (!text) return text.error();
    return entity::Unmarshal<DB>(*text);
}

std::string GatewayConnectionText(const DB& db) {
    std::string host = db.DBAddr;
    // An IPv6 address needs brackets to be told from the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return Sprintf("postgres://%s:%s@%s:%d/gateway", PercentEncode(db.DBUsername),
                   PercentEncode(db.DBPassword), host, db.DBPort);
}

}  // namespace kmt::usecase::modules
