// Users with their preferences from the legacy server's REST interface, API keys from its database.
#include <cstdio>
#include <utility>

#include "base/format.hpp"
#include "log/log.hpp"
#include "postgres/postgres.hpp"
#include "usecase/export.hpp"

namespace kmt::usecase {

namespace {

std::string percentEncode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

bool IsSingleFileName(const std::string& name) {
    if (name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string PostgresURL(const modules::DB& db) {
    return Sprintf("postgres://%s:%s@%s:%d/gateway", percentEncode(db.DBUsername), percentEncode(db.DBPassword),
                   db.DBAddr, db.DBPort);
}

Result<void> Export::ExportUsers() {
    auto users = threeX_.GetUsers();
    if (!users) return users.error();
    auto& [list, preferences] = *users;
    if (auto r = marshalAndWriteFile("users.json", list); !r) return r;
    if (!list) return Ok();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& name = (*list)[i].Username;
        // The name becomes part of a file name: it must not reach outside the data directory.
        if (!IsSingleFileName(name))
            return Errorf("user name \"%s\" cannot be used in a file name", name);
        entity::Preference preference;
        if (preferences && i < preferences->size()) preference = (*preferences)[i];
        if (auto r = marshalAndWriteFile(Sprintf("pref_%s.json", name), preference); !r) return r;
    }
    return Ok();
}

Result<void> Export::ExportAPIKeys() {
    auto pg = postgres::New(PostgresURL(db_), {postgres::Logger(&log::Get()), postgres::WithSleeper(&sleeper_)});
    if (!pg) return pg.error();
    // The pool closes when `pg` goes out of scope, however the operation ends.
    auto keys = (*pg)->SelectAPIKeys();
    if (!keys) return keys.error();
    if (keys->empty()) return Ok();
    entity::List<entity::APIKey> list{std::move(*keys)};
    return marshalAndWriteFile("api_keys.json", list);
}

}  // namespace kmt::usecase
