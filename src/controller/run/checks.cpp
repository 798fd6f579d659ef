#include "controller/run/checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "base/format.hpp"
#include "controller/run/diagnosis.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/datadir/validate.hpp"
#include "usecase/look/look.hpp"
#include "usecase/migrate/export.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/server_data_root.hpp"
#include "usecase/ports/rules.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::controller::run {

namespace fs = std::filesystem;

namespace {

using usecase::modules::Installation;

// Works on the text of the path once it is absolute, so the file need not exist:
// /opt/app/bin/../configs/x becomes /opt/app/configs/x. If the working directory cannot be
// determined, the path is normalized as given and no exception is thrown.
std::string absolutePath(const fs::path& path) {
    std::error_code ec;
    const auto full = fs::absolute(path, ec);
    return (ec ? path : full).lexically_normal().string();
}

// configs/<name> as the installation reads it, or what stands in for it when the program's own
// directory is not known.
std::string configPath(const Installation& installation, const char* name) {
    if (!installation.programDir) return Sprintf("../configs/%s", name);
    return absolutePath(*installation.programDir / ".." / "configs" / name);
}

const char* k_runFromBin =
    "name the server installation with --installation DIR (the directory that holds configs/ and bin/)";

template <class Versions>
Check versionCheck(std::shared_ptr<usecase::modules::InstallationOnce> once, const Versions& accepted,
                   const char* where) {
    // `accepted` is held by reference and `where` as a bare pointer, so both must outlive the
    // check; the callers pass named lists from usecase and string literals. `once` is a shared
    // copy and keeps the installation alive.
    return {"installed version", [once, &accepted, where]() -> CheckOutcome {
                const Installation& installation = once->Get();
                const std::string file = configPath(installation, "version.json");
                if (!installation.version)
                    return {false, file, installation.version.error().message, k_runFromBin};
                const std::string& version = *installation.version;
                std::string list;
                for (const auto& v : accepted) list += (list.empty() ? "" : ", ") + std::string(v);
                // The comparison is on exact strings: "1.2" would not match an accepted "1.2.0".
                const bool ok =
                    std::find(std::begin(accepted), std::end(accepted), version) != std::end(accepted);
                if (ok) return {true, Sprintf("%s (%s)", version, file)};
                return {false, Sprintf("%s (%s)", version, file),
                        Sprintf("version %s is not accepted here", version),
                        Sprintf("run it in %s of one of these versions: %s", where, list)};
            }};
}

Check databaseSettingsCheck(std::shared_ptr<usecase::modules::InstallationOnce> once) {
    return {"database settings", [once]() -> CheckOutcome {
                const Installation& installation = once->Get();
                const std::string file = configPath(installation, "config.json");
                // Passes as soon as the settings could be read. Whether the database answers is
                // left to databaseCheck.
                if (!installation.database)
                    return {false, file, installation.database.error().message, k_runFromBin};
                return {true, file};
            }};
}

Check databaseCheck(const CheckContext& context) {
    auto probe = context.probeDatabase ? context.probeDatabase : usecase::modules::ProbeDatabase;
    return {"database", [once = context.installation, probe]() -> CheckOutcome {
                const Installation& installation = once->Get();
                if (!installation.database)
                    return {false, "not known", "the database settings could not be read",
                            Sprintf("correct %s", configPath(installation, "config.json"))};
                const auto& db = *installation.database;
                const std::string value =
                    Sprintf("%s:%d, database gateway, user %s", db.DBAddr, db.DBPort, db.DBUsername);
                if (auto reached = probe(db); !reached) {
                    const std::string file = configPath(installation, "config.json");
                    const Facts facts{{"address", Sprintf("%s:%d", db.DBAddr, db.DBPort)},
                                      {"db_user", db.DBUsername},
                                      {"path", file}};
                    if (auto known = DiagnoseDatabase(reached.error().message, facts))
                        return {false, value, reached.error().message, known->Text()};
                    return {false, value, reached.error().message,
                            Sprintf("start PostgreSQL there, or correct db_addr, db_port, db_username and "
                                    "db_password in %s",
                                    file)};
                }
                return {true, value};
            }};
}

Check loginValue(const Connection& c, Server server, std::function<Result<void>()> login) {
    const std::string value = Sprintf("%s://%s:%s as %s", c.scheme, c.host, c.port, c.username);
    const Facts facts = ConnectionFacts(server, Wording::Flags, c.host, c.port);
    return {"login", [value, facts, scheme = c.scheme, login = std::move(login)]() -> CheckOutcome {
                auto done = login();
                if (done) return {true, value};
                const std::string& message = done.error().message;
                if (auto known = DiagnoseConnection(message, scheme, facts))
                    return {false, value, message, known->Text()};
                return {false, value, message, "check the scheme, host, port, user and password flags"};
            }};
}

// The export replaces its data directory: the directory and what holds it must take changes.
Check exportDataCheck(const CheckContext& context) {
    return {"data directory", [path = context.dataPath]() -> CheckOutcome {
                const fs::path full = absolutePath(path);
                std::error_code ec;
                const bool earlier = fs::exists(full, ec);
                // Said before it happens: an earlier export there is gone once `export all` starts.
                const std::string value =
                    full.string() +
                    (earlier ? " (holds an earlier export: export all deletes it and writes it anew)"
                             : " (written anew)");
                const fs::path target = earlier ? full : full.parent_path();
                if (auto denied = DiagnoseAccess(target, true))
                    return {false, value, denied->what, denied->next};
                return {true, value};
            }};
}

std::string countsText(const usecase::DataValidation& validation) {
    std::string out;
    for (const auto& [kind, n] : validation.counts) {
        // Settings are left out of the text. Other kinds appear even with a count of zero.
        if (kind == usecase::Kind::Settings) continue;
        out += Sprintf("%s%d %s", out.empty() ? "" : ", ", n, usecase::KindName(kind));
    }
    return out;
}

Check configCenterCheck(std::function<std::optional<std::string>()> data_root,
                        std::function<std::int64_t()> files_to_write) {
    return {"config-center target", [data_root, files_to_write]() -> CheckOutcome {
                const std::int64_t files = files_to_write();
                const auto root = data_root();
                if (files == 0)
                    return {true, root ? "TalvikPro_Data=" + *root + " (no config-center files to write)"
                                       : std::string("no config-center files to write")};
                if (!root || root->empty()) {
                    const auto unset = Diagnose(Cause::DataRootUnset, {{"files", std::to_string(files)}});
                    return {false, "TalvikPro_Data is not set", unset.what, unset.next};
                }
                const std::string value = "TalvikPro_Data=" + *root;
                // A data root that does not exist is a slip: the import would make it anew.
                if (std::error_code missing; !fs::is_directory(*root, missing)) {
                    const auto named = Diagnose(Cause::DataRootMissing, {{"path", absolutePath(*root)}});
                    return {false, value, named.what, named.next};
                }
                // The import creates the missing directories: the deepest one there must take files.
                fs::path existing = usecase::ConfigCenterDir(*root);
                std::error_code ec;
                while (!existing.empty() && !fs::exists(existing, ec) && existing.has_parent_path() &&
                       existing.parent_path() != existing)
                    existing = existing.parent_path();
                if (platform::IsWritableDirectory(existing)) return {true, value};
                return {
                    false, value, Sprintf("%s does not take new files", absolutePath(existing)),
                    "run the import as the user the new server's files belong to, or correct TalvikPro_Data"};
            }};
}

// The import journal an earlier run left: every complete line must read, or a resumed run could
// create again what it cannot tell was created. An unfinished last line is only told.
Check journalCheck(std::shared_ptr<usecase::modules::InstallationOnce> once, const std::string& data_path) {
    return {
        "import journal", [once, data_path]() -> CheckOutcome {
            const auto place = usecase::ImportJournalPlace(data_path, once->Get());
            const std::string path = absolutePath(place.File());
            // A journal this user cannot see is not "none yet".
            if (auto denied = DiagnoseAccess(path, false))
                return {false, path, "not read", "see the data directory's line"};
            if (place.HasCopy())
                if (auto denied = DiagnoseAccess(place.Copy(), false))
                    return {false, absolutePath(place.Copy()), "not read", "see the data directory's line"};
            auto journal = usecase::ReadJournal(place);
            std::error_code ec;
            if (!journal && (fs::is_symlink(path, ec) || fs::is_symlink(place.Copy(), ec)))
                return {false, path, journal.error().message,
                        "put the journal itself in its place: it is read and written through no link"};
            if (!journal) return {false, path, journal.error().message, "correct or remove that line"};
            const std::string unfinished =
                journal->unfinished.empty() ? "" : "; its unfinished last line is not counted";
            if (journal->entries.empty()) return {true, path + " (none yet" + unfinished + ")"};
            return {true, Sprintf("%s (%d records%s)", path, journal->entries.size(), unfinished)};
        }};
}

}  // namespace

Check BinCheck(const usecase::modules::Place& place) {
    return {"bin directory", [place]() -> CheckOutcome {
                const std::string value =
                    Sprintf("%s (migrate.log, the lock%s)", place.bin.string(), place.named ? ", data/" : "");
                if (auto denied = DiagnoseBin(place)) return {false, value, denied->what, denied->next};
                return {true, value};
            }};
}

// The bin directory's check, first of every run's checks.
std::vector<Check> withBinCheck(std::vector<Check> checks) {
    if (auto place = usecase::modules::CurrentPlace()) checks.insert(checks.begin(), BinCheck(*place));
    return checks;
}

std::vector<Check> ExportChecks(const CheckContext& context) {
    return withBinCheck({
        versionCheck(context.installation, usecase::k_supported_export_versions, "a legacy installation"),
        databaseSettingsCheck(context.installation),
        databaseCheck(context),
        exportDataCheck(context),
    });
}

std::vector<Check> ImportChecks(const CheckContext& context) {
    auto validation = std::make_shared<usecase::DataValidation>();
    auto data_root = context.dataRoot ? context.dataRoot : usecase::modules::ServerDataRoot;
    Check data{"data directory",
               [path = context.dataPath, users = context.usersDir, accept = context.acceptExportProblems,
                validation]() -> CheckOutcome {
                   // A directory this user may not read, none at all, or another directory: one
                   // cause, not a line for each file it lacks.
                   if (auto unusable = DiagnoseImportData(path))
                       return {false, absolutePath(path), unusable->what, unusable->next};
                   *validation = usecase::ValidateDataDirectory(path, {accept, users});
                   std::string value = absolutePath(path);
                   const std::string counts = countsText(*validation);
                   if (!counts.empty()) value += " (" + counts + ")";
                   if (validation->origin)
                       value += Sprintf(
                           ", exported from %s%s, ended %s", validation->origin->source,
                           validation->origin->site.empty() ? "" : ", site " + validation->origin->site,
                           validation->origin->ended);
                   const usecase::DataProblem* refusal = validation->Refusal();
                   if (refusal == nullptr) return {true, value};
                   std::int64_t more = 0;
                   for (const auto& p : validation->problems) more += p.refuses ? 1 : 0;
                   std::string next = "correct the file or export again";
                   if (more > 1) next += Sprintf("; `import validate` lists all %d problems", more);
                   if (!refusal->fix.empty()) {
                       // A directory another user could write to: what to run comes first.
                       usecase::DataProblem named = *refusal;
                       named.fix.clear();
                       next = refusal->fix +
                              (more > 1 ? Sprintf("; `import validate` lists all %d problems", more) : "");
                       return {false, value, usecase::DescribeProblem(named), next};
                   }
                   return {false, value, usecase::DescribeProblem(*refusal), next};
               }};
    return withBinCheck({
        versionCheck(context.installation, usecase::k_acceptedImportVersions, "a new server's installation"),
        databaseSettingsCheck(context.installation),
        databaseCheck(context),
        std::move(data),
        journalCheck(context.installation, context.dataPath),
        configCenterCheck(data_root,
                          [validation] {
                              std::int64_t files = 0;
                              for (const auto& [kind, n] : validation->counts)
                                  if (kind == usecase::Kind::ConfigCenterFiles) files = n;
                              return files;
                          }),
    });
}

Check ConfigCenterTargetCheck(const std::string& data_path) {
    return configCenterCheck(usecase::modules::ServerDataRoot, [data_path]() -> std::int64_t {
        // The files the config-center import writes: those of the first record.
        auto centers = usecase::readList(data_path, usecase::k_configCenterFile);
        if (!centers || !centers.value() || centers.value()->empty()) return 0;
        const auto& files = centers.value()->front().ConfigFiles;
        return files ? static_cast<std::int64_t>(files->size()) : 0;
    });
}

Check LoginCheck(const Connection& connection, Server server,
                 std::function<Result<void>()> login_and_logout) {
    return loginValue(connection, server, std::move(login_and_logout));
}

// Later checks are not run after a failure, so their probes and logins cost nothing then. The
// error reads "name: value: cause; next step". An empty list succeeds.
Result<void> RunChecks(const std::vector<Check>& checks) {
    for (const auto& check : checks) {
        const CheckOutcome outcome = check.run();
        if (outcome.ok) continue;
        return Errorf("%s: %s: %s; %s", check.name, outcome.value, outcome.cause, outcome.next);
    }
    return Ok();
}

bool PrintChecks(const std::vector<Check>& checks, std::ostream& out) {
    bool all = true;
    for (const auto& check : checks) {
        const CheckOutcome outcome = check.run();
        // The check has already run by this point, so an earlier failure does not skip it; `all`
        // merely stays false from the first failure on. An empty list returns true.
        all = all && outcome.ok;
        if (outcome.ok)
            out << "OK   " << check.name << ": " << outcome.value << "\n";
        else
            out << "FAIL " << check.name << ": " << outcome.value << ": " << outcome.cause << "; "
                << outcome.next << "\n";
    }
    out.flush();
    return all;
}

}  // namespace kmt::controller::run
