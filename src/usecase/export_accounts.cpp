// Users with their preferences from the legacy server's REST interface, API keys from its database.
#include <utility>

#include "base/format.hpp"
#include "log/log.hpp"
#include "postgres/postgres.hpp"
#include "usecase/export.hpp"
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
        if (auto r = marshalAndWriteFile(Sprintf("pref_%s.json", name), preference); !r) return r;
    }
    return Ok();
}

namespace {

// One row of the ten columns, in their order; a NULL anywhere is an error naming the column.
Result<entity::APIKey> readAPIKey(const postgres::Row& row) {
    entity::APIKey key;
    auto access_count = row.Int(0);
    if (!access_count) return access_count.error();
    key.AccessCount = *access_count;
    auto created_at = row.Time(1);
    if (!created_at) return created_at.error();
    key.CreatedAt = *created_at;
    auto create_time = row.Int(2);
    if (!create_time) return create_time.error();
    key.CreateTime = *create_time;
    auto revoked = row.Bool(3);
    if (!revoked) return revoked.error();
    key.IsRevoked = *revoked;
    auto text = row.Text(4);
    if (!text) return text.error();
    key.Key = std::move(*text);
    text = row.Text(5);
    if (!text) return text.error();
    key.Name = std::move(*text);
    text = row.Text(6);
    if (!text) return text.error();
    key.Secret = std::move(*text);
    auto updated_at = row.Time(7);
    if (!updated_at) return updated_at.error();
    key.UpdatedAt = *updated_at;
    text = row.Text(8);
    if (!text) return text.error();
    key.Username = std::move(*text);
    auto violations = row.Int(9);
    if (!violations) return violations.error();
    key.ViolationCount = *violations;
    return key;
}

}  // namespace

Result<void> Export::ExportAPIKeys() {
    auto pg = postgres::New(modules::GatewayConnectionText(db_),
                            {postgres::Logger(postgres::SharedLogger()), postgres::WithSleeper(sleeper_)});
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
    return keepRead(Kind::APIKeys, k_apiKeysFile, keys);
}

}  // namespace kmt::usecase
