// Users with their preferences from the legacy server's REST interface, API keys from its database.
#include <utility>

#include "base/format.hpp"
#include "log/log.hpp"
#include "postgres/postgres.hpp"
#include "usecase/export.hpp"

namespace kmt::usecase {

Result<void> Export::ExportUsers() {
    auto users = threeX_.GetUsers();
    if (!users) return users.error();
    auto& [list, preferences] = *users;
    if (auto r = marshalAndWriteFile("users.json", list); !r) return r;
    if (!list) return Ok();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& name = (*list)[i].Username;
        // The name becomes part of a file name: it must not reach outside the data directory.
        if (!CheckPlainFileName(name))
            return Errorf("user name \"%s\" cannot be used in a file name", name);
        entity::Preference preference;
        if (preferences && i < preferences->size()) preference = (*preferences)[i];
        if (auto r = marshalAndWriteFile(Sprintf("pref_%s.json", name), preference); !r) return r;
    }
    return Ok();
}

Result<void> Export::ExportAPIKeys() {
    auto pg = postgres::New(modules::GatewayConnectionText(db_), {postgres::Logger(&log::Get()), postgres::WithSleeper(&sleeper_)});
    if (!pg) return pg.error();
    // The pool closes when `pg` goes out of scope, however the operation ends.
    auto keys = (*pg)->SelectAPIKeys();
    if (!keys) return keys.error();
    if (keys->empty()) return Ok();
    entity::List<entity::APIKey> list{std::move(*keys)};
    return marshalAndWriteFile("api_keys.json", list);
}

}  // namespace kmt::usecase
