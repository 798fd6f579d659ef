// The import of user accounts (with generated passwords written one file per user), their
// languages, and the API keys that the new server's database does not hold yet.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "postgres/postgres.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/modules/database.hpp"

namespace kmt::usecase {

namespace {

// User names become parts of file names, so each must be one plain file name.
Result<void> checkUserNames(const std::vector<entity::User>& users) {
    for (const auto& user : users) {
        const auto& name = user.Username;
        if (!IsPlainName(name)) {
            return Errorf("user name \"%s\" cannot be used as a file name", name);
        }
    }
    return Ok();
}

// The texts of the first column of every row.
Result<std::set<std::string>> firstColumn(const postgres::Rows& rows) {
    std::set<std::string> texts;
    for (const auto& row : rows.rows) {
        auto text = row.Text(0);
        if (!text) return text.error();
        texts.insert(text.value());
    }
    return texts;
}

// Wipes a secret when it goes out of scope, however the scope is left.
struct WipedOnExit {
    std::string& secret;
    ~WipedOnExit() { platform::WipeSecret(secret); }
};

bool fileMissing(const std::string& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::string randomPassword() {
    static constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view digits = "0123456789";
    static constexpr std::string_view signs = "~!@#$%^&*-_|;:,.<>[]{}()";
    const std::string_view runs[] = {lower, lower, lower, lower, lower, lower, lower,  upper,
                                     upper, upper, upper, upper, upper, upper, digits, signs};
    std::string password;
    for (const auto alphabet : runs) {
        const auto drawn = platform::RandomUniform(static_cast<std::uint32_t>(alphabet.size()));
        if (!drawn) log::Get().Fatalf("randomPassword: %s", drawn.error().message);
        password += alphabet[drawn.value()];
    }
    return password;
}

Result<platform::Directory> Import::usersDirectory() {
    // Made without following a link, at the directory or the file: a password never lands where
    // another user pointed it, and is never taken from what another user put there.
    if (auto trusted = platform::CheckPrivateDirectory(settings_.usersDir); !trusted) return trusted.error();
    auto parent = platform::OpenParent(settings_.usersDir);
    if (!parent) return parent.error();
    return parent->first.Make(parent->second, 0700);
}

Result<void> Import::ImportUsers() {
    if (isNextVersion_) return ImportUsersV2();
    return importUsersV1();
}

Result<void> Import::importUsersV1() {
    return importUsers([&]() -> Result<UserGeneration> {
        auto current = sorn_.GetUsers();
        if (!current) return current.error();
        UserGeneration generation;
        for (const auto& user : current.value() ? *current.value() : std::vector<entity::User>{}) {
            generation.existing.insert(user.Username);
        }
        generation.put = [&](const entity::User& user, const std::string& password) {
            return sorn_.PutUser(user, password);
        };
        return generation;
    });
}

Result<void> Import::ImportUsersV2() {
    return importUsers([&]() -> Result<UserGeneration> {
        auto roles = sorn_.GetRolesV2();
        if (!roles) return roles.error();
        auto current = sorn_.GetUsersV2();
        if (!current) return current.error();
        UserGeneration generation;
        if (current->Data) {
            for (const auto& user : *current->Data) generation.existing.insert(user.Name);
        }
        // The role a user's authority maps to on the new server, when it has one.
        const auto role = [roleList = roles.value() ? *roles.value() : std::vector<entity::VornuRole>{}](
                              const entity::User& user) -> std::optional<entity::VornuRole> {
            const auto roleName = authorityMapToV2Role(user.Authority);
            const auto found = std::find_if(roleList.begin(), roleList.end(),
                                            [&](const entity::VornuRole& r) { return r.Name == roleName; });
            if (roleName.empty() || found == roleList.end() || found->ID == 0) return std::nullopt;
            return *found;
        };
        generation.refusal = [role](const entity::User& user) {
            return role(user) ? std::optional<Reason>{} : Reason::NoRoleForAuthority;
        };
        generation.put = [&, role](const entity::User& user, const std::string& password) {
            entity::VornuUser new_user;
            new_user.Name = user.Username;
            new_user.Roles = std::vector<entity::VornuRole>{*role(user)};
            return sorn_.PutUserV2(new_user, password);
        };
        return generation;
    });
}

Result<void> Import::importUsers(const std::function<Result<UserGeneration>()>& generationOf) {
    auto users = readVector(dataPath_, k_usersFile);
    if (!users) return users.error();
    tally().Count(Kind::Users, Outcome::Read, RecordCount(users.value()));
    if (auto r = checkUserNames(users.value()); !r) return r;
    // The languages are set after the accounts are made: their files are checked before.
    std::vector<std::string> preferences;
    for (const auto& user : users.value()) preferences.push_back(UserPreferencesFile(user.Username));
    if (auto inside = CheckDataFilesInside(dataPath_, preferences); !inside) return inside;
    auto generation = generationOf();
    if (!generation) return generation.error();
    log::Get().Infof("import users, total: %d", users->size());
    int imported = 0, exist = 0;
    const KindFates* decided = fates(Kind::Users);
    for (std::size_t i = 0; i < users->size(); ++i) {
        const auto& user = (*users)[i];
        // A user there already, from an earlier run (its password file is not written again) or
        // from before, as decided.
        if (const RecordFate* fate =
                decided != nullptr && i < decided->records.size() ? &decided->records[i] : nullptr;
            fate != nullptr && fate->fate != Fate::Create) {
            if (fate->reason == Reason::UserExists) log::Get().Warnf("user %s exist", user.Username);
            if (fate->fate != Fate::NotTranslatable) ++exist;
            countDecided(*fate);
            if (auto r = settleDoubt(*fate); !r) return r;
            continue;
        }
        if (decided == nullptr && generation->existing.count(user.Username)) {
            log::Get().Warnf("user %s exist", user.Username);
            tally().CountNamed(Kind::Users, Reason::UserExists, {user.Username, user.Username});
            ++exist;
            continue;
        }
        if (const auto refusal = generation->refusal ? generation->refusal(user) : std::nullopt) {
            tally().CountNamed(Kind::Users, *refusal, {user.Username, user.Username});
            continue;
        }
        log::Get().Infof("import user %s", user.Username);
        // The password is on disk before the account exists, so no account is left whose
        // password nobody knows. A file already there was left by a run that did not see the
        // account's creation answered: its password is the one given (or, where the account was
        // made after all, the one it has), so the file stays true. Only a refusal takes the file
        // along; an answer that was lost keeps it.
        const auto file = settings_.usersDir / (user.Username + ".txt");
        std::string password;
        // Once the account has it and its file holds it, the password leaves the memory.
        const WipedOnExit wiped{password};
        bool wrote = false;
        // A user's password file is neither read from nor written into a directory another user
        // could have planted a file or a link in.
        auto held = usersDirectory();
        if (!held) {
            tally().CountNamed(Kind::Users, Reason::NotWritten,
                               {user.Username, user.Username, held.error().message});
            if (decided == nullptr) return held.error();
            failed_.insert({Kind::Users, user.Username});
            continue;
        }
        const std::string name = user.Username + ".txt";
        if (held->Has(name)) {
            auto kept = held->ReadOwnSecret(name);
            if (!kept || kept->empty()) {
                const std::string why = kept ? file.string() + ": it is empty" : kept.error().message;
                log::Get().Errorf("user %s is not created: its password file %s", user.Username, why);
                tally().CountNamed(Kind::Users, Reason::NotRead, {user.Username, user.Username, why});
                if (decided == nullptr)
                    return Errorf("password file %s of user %s: %s", file.string(), user.Username, why);
                failed_.insert({Kind::Users, user.Username});
                continue;
            }
            log::Get().Warnf("user %s: its password is taken from %s, left by a run that did not create it",
                             user.Username, file.string());
            password = std::move(*kept);
        } else {
            password = randomPassword();
            if (auto r = held->CreateExclusive(name, password, 0600); !r) {
                tally().CountNamed(Kind::Users, Reason::NotWritten,
                                   {user.Username, user.Username, r.error().message});
                if (decided == nullptr) return r;
                failed_.insert({Kind::Users, user.Username});
                continue;
            }
            wrote = true;
        }
        if (auto r = journal(Kind::Users, user.Username, user.Username, 0, JournalPhase::Intent); !r)
            return r;
        if (auto r = generation->put(user, password); !r) {
            // A refused account (or one a signal kept from being sent) has no password: its new
            // file goes. One whose answer was lost may exist with it: the file stays.
            if (wrote && !r.error().in_doubt) (void)held->Remove(name);
            tally().CountNamed(Kind::Users, ServerFailure(r.error()),
                               {user.Username, user.Username, r.error().message});
            creationFailed(Kind::Users, user.Username, user.Username, r.error());
            if (decided == nullptr || r.error().stoppedBy != 0) return r;
            continue;
        }
        tally().Count(Kind::Users, Outcome::Created);
        if (auto r = journal(Kind::Users, user.Username, user.Username); !r) return r;
        ++imported;
    }
    log::Get().Infof("import %d users success, exist: %d", imported, exist);
    return importLanguages(users.value());
}

Result<void> Import::importLanguages(const std::vector<entity::User>& users) {
    const KindFates* decided = fates(Kind::Users);
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& user = users[i];
        // Only the languages decided; every user's when every record is sent.
        if (decided != nullptr &&
            (i >= decided->records.size() || !decided->records[i].Sends(Write::UserLanguage) ||
             failedEarlier(Kind::Users, user.Username)))
            continue;
        const auto file = path(UserPreferencesFile(user.Username));
        if (fileMissing(file)) {
            log::Get().Warnf("user %s pref file not exist", user.Username);
            continue;
        }
        auto preference = readRecord<entity::Preference>(file);
        if (!preference) return preference.error();
        const RecordFate* fate = decided != nullptr ? &decided->records[i] : nullptr;
        if (auto r = sendWrite(Kind::Users, fate, user.Username, user.Username, Write::UserLanguage, 0,
                               [&] { return sorn_.PutLanguage(preference.value(), user.Username); });
            !r)
            return r;
        log::Get().Infof("import %s language success", user.Username);
    }
    return Ok();
}

}  // namespace kmt::usecase

namespace kmt::usecase {

Result<std::set<std::string>> Import::apiKeyNames() {
    auto text =
        settings_.connectionText ? settings_.connectionText(db_) : modules::GatewayConnectionText(db_);
    auto pool = postgres::New(text, {postgres::Logger(postgres::SharedLogger())});
    // The text holds the database password.
    platform::WipeSecret(text);
    if (!pool) return pool.error();
    auto select = pool.value()->Builder.Select({"name"}).From("public.apikeys").ToSql();
    if (!select) return select.error();
    auto rows = pool.value()->Query(select.value());
    if (!rows) return rows.error();
    return firstColumn(rows.value());
}

Result<void> Import::ImportAPIKeys() {
    const auto file = path(std::string(k_apiKeysFile.name));
    if (fileMissing(file)) return Ok();
    if (auto inside = ResolveDataFile(dataPath_, k_apiKeysFile.name); !inside) return inside.error();
    auto keys = readVector<entity::APIKey>(file);
    if (!keys) return keys.error();
    tally().Count(Kind::APIKeys, Outcome::Read, RecordCount(keys.value()));

    auto text =
        settings_.connectionText ? settings_.connectionText(db_) : modules::GatewayConnectionText(db_);
    // A locked table or a signal ends the step instead of a wait without end.
    auto pool = postgres::New(
        text, {postgres::Logger(postgres::SharedLogger()), postgres::WithSleeper(sleeper()),
               postgres::LockTimeout(settings_.apiKeysLockTimeout), postgres::StopOn(settings_.stop)});
    // The text holds the database password.
    platform::WipeSecret(text);
    if (!pool) return pool.error();
    // The pool is closed when `pool` goes, after the transaction has ended.
    auto& db = *pool.value();

    auto tx = db.BeginTransaction();
    if (!tx) return tx.error();
    // Every key of the file goes in, or none: the transaction ends with the operation.
    std::int64_t found = 0, rows_added = 0;
    const auto run = [&]() -> Result<void> {
        auto select = db.Builder.Select({"name", "secret"}).From("public.apikeys").ToSql();
        if (!select) return select.error();
        auto rows = tx.value()->Query(select.value());
        if (!rows) return rows.error();
        auto names = firstColumn(rows.value());
        if (!names) return names.error();
        const std::set<std::string>& existing = names.value();
        auto insert = db.Builder.Insert("public.apikeys").Columns(modules::k_apiKeyColumns);
        for (const auto& key : keys.value()) {
            if (existing.count(key.Name)) {
                log::Get().Warnf("api key %s exist, skip", key.Name);
                tally().CountNamed(Kind::APIKeys, Reason::APIKeyExists, {key.Name, key.Name});
                ++found;
                continue;
            }
            insert.Values({key.AccessCount, key.CreatedAt, key.CreateTime, key.IsRevoked, key.Key, key.Name,
                           key.Secret, key.UpdatedAt, key.Username, key.ViolationCount});
        }
        if (insert.Rows() == 0) return Ok();
        rows_added = static_cast<std::int64_t>(insert.Rows());
        // Many keys take more than one statement; the one transaction still makes them one write.
        auto statements = insert.ToSqlBatches();
        if (!statements) return statements.error();
        for (const auto& statement : statements.value()) {
            if (auto inserted = tx.value()->Exec(statement); !inserted) return inserted.error();
        }
        log::Get().Info("import apikeys success");
        return Ok();
    };
    auto result = run();
    if (!result && result.error().message.find("(SQLSTATE 55P03)") != std::string::npos)
        result = Errorf(
            "%s: another session held a lock on public.apikeys for %d seconds; import again "
            "once the new server's database lets go of the table",
            result.error().message,
            std::chrono::duration_cast<std::chrono::seconds>(settings_.apiKeysLockTimeout).count());
    // After a failed step the rollback's own failure is only logged: the step's error is the one
    // the caller hears of. A commit that fails means no key went in.
    auto ended = db.EndTransaction(*tx.value(), result ? std::nullopt : std::optional<Error>(result.error()));
    if (result && !ended) result = ended.error();
    // Every key that was not there goes in with the others or not at all.
    if (result)
        tally().Count(Kind::APIKeys, Outcome::Created, rows_added);
    else
        tally().Count(Kind::APIKeys, ServerFailure(result.error()), RecordCount(keys.value()) - found);
    return result;
}

}  // namespace kmt::usecase
