#include "usecase/datadir/action_map.hpp"

#include "base/decimal.hpp"
#include "entity/json.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

std::string EncodeActionMap(const ActionMap& map) {
    // The codec writes a map's integer keys as decimal member names in byte order of their text.
    // Integers only: it cannot fail on them.
    auto text = entity::Marshal(map);
    return text ? std::move(*text) : std::string();
}

Result<ActionMap> DecodeActionMap(std::string_view text) {
    auto members = entity::Unmarshal<std::map<std::string, std::int64_t>>(text);
    if (!members) return members.error();
    ActionMap map;
    for (const auto& [name, to] : members.value()) {
        if (const auto from = ParseDecimal(name, PlusSign::Accepted)) map[*from] = to;
    }
    return map;
}

Result<void> WriteActionMap(const std::string& data_path, const ActionMap& map) {
    // Replaced, so a link of its name is replaced too, never written through.
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    return dir->Replace(DataDirectory::k_actionMap, EncodeActionMap(map), 0600);
}

Result<ActionMap> ReadActionMap(const std::string& data_path) {
    auto file = ResolveDataFile(data_path, DataDirectory::k_actionMap);
    if (!file) return file.error();
    auto text = platform::ReadFile(*file);
    if (!text) return text.error();
    return DecodeActionMap(text.value());
}

}  // namespace kmt::usecase
