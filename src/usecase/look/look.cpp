/*
 * Gathers in one pass what planning and verification compare. ReadLook goes through the version,
 * the data directory, the journal, the server's lists and then its database, and returns the first
 * failure as its whole result. The order is binding: the site must be known before the journal is
 * filtered, and data, target and index must be filled before the writes are rehearsed.
 * LookDecisions works from the stored look alone, so it has to run before ReleaseRecords empties
 * what it reads.
 */
#include "usecase/look/look.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "entity/rules.hpp"
#include "platform/platform.hpp"
#include "postgres/postgres.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace {

// A steady clock is not moved when the system time is set, so the difference of two readings is a
// true duration; one reading alone means nothing.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    // One unreadable cell fails the whole read, so a partial list of keys is never returned.
    for (const auto& row : rows->rows) {
        auto name = row.Text(0);
        if (!name) return name.error();
        auto key = row.Text(1);
        if (!key) return key.error();
        // If a name comes twice, emplace keeps the row read first; the query sets no order between
        // them.
        keys.emplace(name.value(), key.value());
    }
    return keys;
}

}  // namespace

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

    look.journalPlace = ImportJournalPlace(settings.dataPath, settings.installation);
    look.journalFound = JournalExists(look.journalPlace);
    look.resend = settings.resend;
    auto journal = LoadJournal(look.journalPlace);
    if (!journal) return journal.error();
    // Overwrites the site the caller gave. It must come before the index and the filter below,
    // which both match journal lines against this target.
    settings.target.site = sorn.SiteID();
    look.server = settings.target;
    std::error_code ec;
    // With an error code, absolute gives an empty path on failure instead of throwing. In
    // /srv/run, "./data" becomes /srv/run/data.
    look.dataDir = std::filesystem::absolute(settings.dataPath, ec).lexically_normal().string();
    // Built before the loop, which moves entries out of the journal.
    look.index = JournalIndex(journal.value(), settings.target);
    for (auto& entry : journal.value())
        if (settings.target.Same(entry.target)) look.journal.push_back(std::move(entry));

    // The reads are timed: what they cost is what a request of the import costs at least.
    const double start = clock();
    auto target = ReadTargetView(sorn, look.nextVersion, &look.requests);
    if (!target) return target.error();
    // Covers ReadTargetView alone, the call that counts the requests; the disk and database reads
    // below stay outside. 12 requests in 0.6 s make 0.05 s each in the plan.
    look.requestSeconds = clock() - start;
    look.time = IsoLocalTimeNow();
    look.target = std::move(target.value());
    // Filled in after the move above, which would otherwise overwrite it.
    look.target.configCenterFiles = ReadConfigCenterDisk(look.data.configCenters, settings.serverDataRoot);
    auto digests = RehearseWrites(sorn, look.data, look.target, look.index);
    if (!digests) return digests.error();
    look.digests = std::move(digests.value());

    // Without API keys to carry, no connection is opened, so an installation whose database is
    // unknown still gives a look.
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

// Make the plan or the report first: MakePlan and MakeVerify read these fields, and afterwards
// would see an empty directory and server.
void ReleaseRecords(Look& look) {
    look.data = {};
    look.target = {};
    look.apiKeys = {};
    look.journal = {};
    look.index = {};
    look.digests = {};
}

Decisions LookDecisions(const Look& look) {
    DecideOptions options;
    // A pointer into the look, not a copy; it needs to hold only for the Decide call below.
    options.digests = &look.digests;
    options.resend = look.resend;
    return Decide(look.data, look.index, look.target, DecideMode::Resume, options);
}

JournalPlace ImportJournalPlace(const std::string& data_path, const modules::Installation& installation) {
    if (!installation.programDir) return {data_path, {}};
    return {data_path, installation.programDir->string()};
}

}  // namespace kmt::usecase
