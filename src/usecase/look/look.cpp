#include "usecase/look/look.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/path_rules.hpp"
#include "entity/rules.hpp"
#include "platform/platform.hpp"
#include "postgres/postgres.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class T>
Result<std::vector<T>> readIfThere(const std::string& data_path, const DataFile<T>& file) {
    std::error_code ec;
    if (!std::filesystem::exists(DataDirectory(data_path).File(file), ec)) return std::vector<T>{};
    return readVector(data_path, file);
}

// The files the import writes to the new server's disk: those of the first record, by device.
Result<std::vector<ConfigCenterFileLook>> lookAtConfigCenter(const std::string& data_path,
                                                             const std::string& root) {
    auto centers = readIfThere(data_path, k_configCenterFile);
    if (!centers) return centers.error();
    std::vector<ConfigCenterFileLook> out;
    for (std::size_t i = 0; i < centers->size(); ++i) {
        for (const auto& file : (*centers)[i].ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{})) {
            ConfigCenterFileLook look{
                file.MacAddr + "/" + file.Filename, {}, ConfigCenterFileLook::Disk::Missing};
            if (const auto why = ConfigCenterFileLeftBehind(i, file)) {
                look.reason = ReasonText(*why);
            } else {
                const auto path = ConfigCenterFileDir(root, file.MacAddr) / file.Filename;
                auto held = platform::ReadFile(path.lexically_normal().string());
                if (held)
                    look.disk = held.value() == file.Content.data() ? ConfigCenterFileLook::Disk::Same
                                                                    : ConfigCenterFileLook::Disk::Different;
            }
            out.push_back(std::move(look));
        }
    }
    return out;
}

Result<std::map<std::string, std::string>> readAPIKeys(const LookSettings& settings) {
    const auto& db = settings.installation.database;
    if (!db) return db.error();
    const auto text = settings.connectionText ? settings.connectionText(db.value())
                                              : modules::GatewayConnectionText(db.value());
    // A look is over quickly: one attempt, and the failure is the answer.
    auto pool =
        postgres::New(text, {postgres::Logger(postgres::SharedLogger()), postgres::ConnAttempts(1),
                             postgres::ConnTimeout(std::chrono::milliseconds(0)),
                             postgres::WithSleeper(settings.sleeper ? *settings.sleeper : DefaultSleeper())});
    if (!pool) return pool.error();
    auto select = pool.value()->Builder.Select({"name", "key"}).From("public.apikeys").ToSql();
    if (!select) return select.error();
    auto rows = pool.value()->Query(select.value());
    if (!rows) return rows.error();
    std::map<std::string, std::string> keys;
    for (const auto& row : rows->rows) {
        auto name = row.Text(0);
        if (!name) return name.error();
        auto key = row.Text(1);
        if (!key) return key.error();
        keys.emplace(name.value(), key.value());
    }
    return keys;
}

}  // namespace

std::string ExpectedRole(const entity::User& user, bool next_version) {
    return next_version ? authorityMapToV2Role(user.Authority) : std::to_string(user.Authority);
}

Result<Look> ReadLook(Sorn& sorn, LookSettings settings) {
    Look look;
    const auto clock = settings.clock ? settings.clock : std::function<double()>(steadySeconds);
    const auto& version = settings.installation.version;
    if (!version) return version.error();
    auto next = entity::IsNextVersion(version.value());
    if (!next) return next.error();
    look.nextVersion = next.value();

    auto data = ReadDataContents(settings.dataPath);
    if (!data) return data.error();
    look.data = std::move(data.value());
    auto backgrounds = readIfThere(settings.dataPath, k_groupBackgroundFile);
    if (!backgrounds) return backgrounds.error();
    look.backgrounds = std::move(backgrounds.value());
    auto centers = lookAtConfigCenter(settings.dataPath, settings.serverDataRoot);
    if (!centers) return centers.error();
    look.configCenterFiles = std::move(centers.value());

    std::error_code ec;
    look.journalFound =
        std::filesystem::exists(DataDirectory(settings.dataPath).File(DataDirectory::k_journal), ec);
    auto journal = LoadJournal(settings.dataPath);
    if (!journal) return journal.error();
    settings.target.site = sorn.SiteID();
    look.index = JournalIndex(journal.value(), settings.target);
    for (auto& entry : journal.value())
        if (entry.target == settings.target) look.journal.push_back(std::move(entry));

    // The reads are timed: what they cost is what a request of the import costs at least.
    const double start = clock();
    auto target = ReadTargetView(sorn, look.nextVersion);
    if (!target) return target.error();
    look.target = std::move(target.value());
    look.requests = 4;
    if (look.nextVersion) {
        auto users = sorn.GetUsersV2();
        if (!users) return users.error();
        for (const auto& user : users->Data.value_or(std::vector<entity::VornuUser>{})) {
            std::string roles;
            for (const auto& role : user.Roles.value_or(std::vector<entity::VornuRole>{}))
                roles += (roles.empty() ? "" : ",") + role.Name;
            look.userRoles[user.Name] = roles;
        }
        auto roles = sorn.GetRolesV2();
        if (!roles) return roles.error();
        look.requests += 2;
        const auto held = roles.value().value_or(std::vector<entity::VornuRole>{});
        for (const auto& user : look.data.users) {
            const auto name = authorityMapToV2Role(user.Authority);
            const bool found = std::any_of(held.begin(), held.end(), [&](const entity::VornuRole& role) {
                return role.Name == name && role.ID != 0;
            });
            if (name.empty() || !found)
                look.refusedUsers[user.Username] = ReasonText(Reason::NoRoleForAuthority);
        }
    } else {
        auto users = sorn.GetUsers();
        if (!users) return users.error();
        look.requests += 1;
        for (const auto& user : users.value().value_or(std::vector<entity::User>{}))
            look.userRoles[user.Username] = std::to_string(user.Authority);
    }
    look.requestSeconds = clock() - start;

    if (!look.data.apiKeys.empty()) {
        auto keys = readAPIKeys(settings);
        if (!keys) return keys.error();
        look.apiKeys = std::move(keys.value());
        std::set<std::string> names;
        for (const auto& [name, key] : look.apiKeys) names.insert(name);
        look.target.apiKeys = std::move(names);
    } else {
        look.target.apiKeys = std::set<std::string>{};
    }
    return look;
}

std::vector<KindStatus> LookStatuses(const Look& look) {
    auto statuses = Reconcile(look.data, look.index, look.target);
    for (auto& kind : statuses) {
        if (kind.kind != Kind::Users) continue;
        // A user the generation cannot take stays behind, whatever else is known of it.
        for (auto& user : kind.objects) {
            const auto refused = look.refusedUsers.find(user.key);
            if (refused == look.refusedUsers.end() || user.state != ObjectState::Missing) continue;
            user.state = ObjectState::Untranslatable;
            user.detail = refused->second;
        }
    }
    return statuses;
}

}  // namespace kmt::usecase
