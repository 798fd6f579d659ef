// Users with their preferences from the legacy server's REST interface, API keys from its database.
#include <utility>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "postgres/postgres.hpp"
#include "usecase/migrate/export.hpp"
#include "usecase/modules/database.hpp"

namespace kmt::usecase {

Result<void> Export::ExportUsers() {
    auto users = threeX_.GetUsers();
    if (!users) return users.error();
    auto& [list, preferences] = *users;
    if (auto r = keepRead(Kind::Users, k_usersFile, list); !r) return r;
    if (!list) return Ok();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& name = (*list)[i].Username;
        // The name becomes part of a file name: it must not reach outside the data directory.
        if (!CheckPlainFileName(name)) return Errorf("user name \"%s\" cannot be used in a file name", name);
        entity::Preference preference;
        if (preferences && i < preferences->size()) preference = (*preferences)[i];
        if (auto r = writeBehind(UserPreferencesFile(name), std::move(preference)); !r) return r;
    }
    return Ok();
}

namespace {

// Sets `field` to a column's value, or passes the column's error on.
template <class Field, class Value>
Result<void> readInto(Field& field, Result<Value> value) {
    if (!value) return value.error();
    field = std::move(*value);
    return Ok();
}

// One row of the ten columns, in their order; a NULL anywhere is an error naming the column.
Result<entity::APIKey> readAPIKey(const postgres::Row& row) {
    entity::APIKey key;
    const Result<void> columns[] = {
        readInto(key.AccessCount, row.Int(0)), readInto(key.CreatedAt, row.Time(1)),
        readInto(key.CreateTime, row.Int(2)),  readInto(key.IsRevoked, row.Bool(3)),
        readInto(key.Key, row.Text(4)),        readInto(key.Name, row.Text(5)),
        readInto(key.Secret, row.Text(6)),     readInto(key.UpdatedAt, row.Time(7)),
        readInto(key.Username, row.Text(8)),   readInto(key.ViolationCount, row.Int(9)),
    };
    for (const auto& column : columns) {
        if (!column) return column.error();
    }
    return key;
}

}  // namespace

Result<void> Export::ExportAPIKeys() {
    std::string text = modules::GatewayConnectionText(db_);
    auto pg =
        postgres::New(text, {postgres::Logger(postgres::SharedLogger()), postgres::WithSleeper(sleeper_)});
    // The text holds the database password.
    platform::WipeSecret(text);
    if (!pg) return pg.error();
    // The pool is closed when `pg` goes, however the operation ends.
    auto statement = (*pg)->Builder.Select(modules::k_apiKeyColumns).From("public.apikeys").ToSql();
    if (!statement) return statement.error();
    auto rows = (*pg)->Query(*statement);
    if (!rows) return rows.error();
    if (rows->rows.empty()) return Ok();
    entity::List<entity::APIKey> keys{std::in_place};
    for (const auto& row : rows->rows) {
        auto key = readAPIKey(row);
        if (!key) return key.error();
        keys->push_back(std::move(*key));
    }
    return keepRead(Kind::APIKeys, k_apiKeysFile, std::move(keys));
}

}  // namespace kmt::usecase
