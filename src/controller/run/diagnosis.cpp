#include "controller/run/diagnosis.hpp"

#include <cstdio>
#include <iterator>
#include <regex>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "controller/run/run_lock.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::controller::run {

namespace fs = std::filesystem;

namespace {

struct Row {
    Cause cause;
    const char* what;  // the cause, with {name} for each fact it is worded with
    const char* next;
};

// One row per cause, in the order of Cause.
const Row k_rows[] = {
    {Cause::NoInstallation, "{path} does not exist: the program is not in a server installation's bin/",
     "name the installation with --installation DIR or KELVO_INSTALLATION=DIR (the directory that "
     "holds configs/ and bin/)"},
    {Cause::NotAnInstallation, "{path} is not a directory",
     "name with {source} a server installation: the directory that holds configs/ and bin/"},
    {Cause::PermissionDenied,
     "permission denied: {path} belongs to {owner}:{group} (mode {mode}) and this program runs as {user}",
     "run it as {owner}"},
    {Cause::DataMissing, "{path} does not exist",
     "copy the export's data directory there (the whole data/ from the legacy installation's bin/)"},
    {Cause::NotAnExport,
     "{path} is not an export's data directory: it holds none of the files an export writes",
     "copy the export's data directory there (the whole data/ from the legacy installation's bin/)"},
    {Cause::OtherServersPort, "this port answers, but not as the {server}'s interface: is it the {other}'s?",
     "give the {server}'s port ({port_flag})"},
    {Cause::PlainToTls, "the port at {address} speaks https, not http", "try https ({https})"},
    {Cause::TlsToPlain, "the port at {address} speaks plain http, not https",
     "try http ({http}), or the {server}'s https port"},
    {Cause::NothingListens, "nothing answers at {address}",
     "start the {server}, or give its host and port ({port_flag})"},
    {Cause::LoginRefused, "the {server} refused the user name or the password",
     "check the user ({user_flag}) and the password (a password file's first line is the password)"},
    {Cause::NotAdmin, "the user is not an administrator of the {server}",
     "log in as an administrator ({user_flag})"},
    {Cause::DatabaseRefusedPassword, "the database at {address} refused the password of user {db_user}",
     "correct db_username and db_password in {path}"},
    {Cause::DatabaseUnreachable, "no database answers at {address}",
     "start PostgreSQL there, or correct db_addr and db_port in {path}"},
    {Cause::DataRootMissing, "TalvikPro_Data names {path}, which does not exist",
     "set TalvikPro_Data to the new server's data directory"},
    {Cause::DataRootUnset, "{files} config-center files would be written below the working directory",
     "set TalvikPro_Data to the new server's data directory"},
};
static_assert(std::size(k_rows) == static_cast<std::size_t>(Cause::DataRootUnset) + 1);

// `text` with each "{name}" replaced by its fact; a name without a fact stays as written.
std::string worded(std::string_view text, const Facts& facts) {
    std::string out;
    while (!text.empty()) {
        const auto open = text.find('{');
        const auto close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, open);
        const auto name = text.substr(open + 1, close - open - 1);
        const auto fact = facts.find(name);
        out += fact != facts.end() ? fact->second : std::string(text.substr(open, close - open + 1));
        text.remove_prefix(close + 1);
    }
    return out;
}

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string modeText(unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
    return buf;
}

}  // namespace

Diagnosis Diagnose(Cause cause, const Facts& facts) {
    for (const Row& row : k_rows)
        if (row.cause == cause) return {cause, worded(row.what, facts), worded(row.next, facts)};
    return {cause, "", ""};
}

Facts ConnectionFacts(Server server, Wording wording, const std::string& host, const std::string& port) {
    const bool legacy = server == Server::Legacy;
    Facts facts;
    facts["server"] = legacy ? "legacy server" : "new server";
    facts["other"] = legacy ? "new server" : "legacy server";
    facts["address"] = host + ":" + port;
    const char* prefix = legacy ? "--source-" : "--dest-";
    for (const char* scheme : {"http", "https"}) {
        facts[scheme] = wording == Wording::Flags ? Sprintf("%sscheme %s", prefix, scheme)
                                                  : Sprintf("answer %s to the scheme question", scheme);
    }
    facts["port_flag"] = wording == Wording::Flags ? std::string(prefix) + "port" : "the port question";
    facts["user_flag"] =
        wording == Wording::Flags ? std::string(prefix) + "username" : "the username question";
    return facts;
}

std::optional<Diagnosis> DiagnoseConnection(const std::string& error, const std::string& scheme,
                                            const Facts& connection) {
    // The login's own failure: "login fail: <status>, <body>".
    if (has(error, "login fail: 404,") || has(error, "login fail: 405,"))
        return Diagnose(Cause::OtherServersPort, connection);
    if (scheme == "http" &&
        (has(error, "Empty reply from server") || has(error, "HTTP request was sent to HTTPS") ||
         has(error, "HTTP request to an HTTPS server")))
        return Diagnose(Cause::PlainToTls, connection);
    if (scheme == "https" && (has(error, "wrong version number") || has(error, "packet length too long") ||
                              has(error, "record layer failure") || has(error, "unknown protocol")))
        return Diagnose(Cause::TlsToPlain, connection);
    if (has(error, "Couldn't connect to server") || has(error, "Connection refused"))
        return Diagnose(Cause::NothingListens, connection);
    if (has(error, "login fail: 401,") || has(error, "login fail: 403,"))
        return Diagnose(Cause::LoginRefused, connection);
    if (has(error, "user authority is not admin")) return Diagnose(Cause::NotAdmin, connection);
    return std::nullopt;
}

std::optional<Diagnosis> DiagnoseDatabase(const std::string& error, const Facts& database) {
    if (has(error, "password authentication failed") || has(error, "no password supplied"))
        return Diagnose(Cause::DatabaseRefusedPassword, database);
    if (has(error, "Connection refused") || has(error, "could not connect") ||
        has(error, "timeout expired") || has(error, "could not translate host name") ||
        has(error, "No route to host") || has(error, "Network is unreachable"))
        return Diagnose(Cause::DatabaseUnreachable, database);
    return std::nullopt;
}

std::optional<Diagnosis> DiagnoseAccess(const fs::path& path, bool write) {
    const auto denied = platform::FirstDenied(path, write ? platform::Need::Write : platform::Need::Read);
    if (!denied) return std::nullopt;
    auto owner = platform::OwnershipOf(*denied);
    Facts facts{{"path", denied->string()}, {"user", platform::CurrentUserName()}};
    facts["owner"] = owner ? owner->owner : "its owner";
    facts["group"] = owner ? owner->group : "its group";
    facts["mode"] = owner ? modeText(owner->mode) : "not known";
    return Diagnose(Cause::PermissionDenied, facts);
}

std::optional<Diagnosis> DiagnoseBin(const usecase::modules::Place& place) {
    if (auto denied = DiagnoseAccess(place.bin, true)) return denied;
    const fs::path files[] = {place.LogFile(), place.bin / k_runLockFile};
    std::error_code ec;
    for (const auto& file : files)
        if (fs::exists(file, ec))
            if (auto denied = DiagnoseAccess(file, true)) return denied;
    return std::nullopt;
}

std::optional<Diagnosis> DiagnoseImportData(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    full = (ec ? path : full).lexically_normal();
    if (auto denied = DiagnoseAccess(full, false)) return denied;
    if (!fs::is_directory(full, ec)) return Diagnose(Cause::DataMissing, {{"path", full.string()}});
    // Every export writes its summary, and at least one of these kinds; a directory without any
    // of them is another directory altogether, not an export that lost some files.
    const std::string_view marks[] = {usecase::DataDirectory::k_exportSummary,
                                      usecase::DataDirectory::k_checksums,
                                      usecase::k_preferenceFile.name,
                                      usecase::k_groupsFile.name,
                                      usecase::k_devicesFile.name,
                                      usecase::k_linksFile.name,
                                      usecase::k_configCenterFile.name,
                                      usecase::k_customEventFile.name,
                                      usecase::k_actionsFile.name,
                                      usecase::k_notificationFile.name,
                                      usecase::k_jobFile.name,
                                      usecase::k_usersFile.name};
    for (const auto mark : marks)
        if (fs::exists(full / std::string(mark), ec)) return std::nullopt;
    return Diagnose(Cause::NotAnExport, {{"path", full.string()}});
}

std::optional<Diagnosis> DiagnoseDeniedPath(const std::string& error) {
    static const std::regex k_denied(R"((/?[^\s:"]+): Permission denied)");
    std::smatch found;
    if (!std::regex_search(error, found, k_denied)) return std::nullopt;
    const fs::path path = found[1].str();
    // A path that may be read was being written.
    if (auto denied = DiagnoseAccess(path, false)) return denied;
    return DiagnoseAccess(path, true);
}

std::optional<Diagnosis> DiagnoseDatabaseOf(const usecase::modules::DB& db, const std::string& config) {
    auto reached = usecase::modules::ProbeDatabase(db);
    if (reached) return std::nullopt;
    return DiagnoseDatabase(
        reached.error().message,
        {{"address", Sprintf("%s:%d", db.DBAddr, db.DBPort)}, {"db_user", db.DBUsername}, {"path", config}});
}

std::function<std::optional<Diagnosis>()> DatabaseDiagnosisOf(
    const usecase::modules::Installation& installation) {
    if (!installation.database || !installation.programDir) return {};
    const auto config =
        (*installation.programDir / ".." / "configs" / "config.json").lexically_normal().string();
    return [db = *installation.database, config] { return DiagnoseDatabaseOf(db, config); };
}

std::optional<Diagnosis> DiagnoseFailure(const Error& error, const FailureFacts& facts) {
    const Facts connection = ConnectionFacts(facts.server, facts.wording, facts.host, facts.port);
    if (auto known = DiagnoseConnection(error.message, facts.scheme, connection)) return known;
    if (facts.database && has(error.message, "Postgres: connection attempts exceeded"))
        return facts.database();
    // A data file the import could not open: the directory itself, before the file.
    if (!facts.importData.empty() &&
        (has(error.message, "No such file") || has(error.message, "Permission denied")))
        if (auto data = DiagnoseImportData(facts.importData)) return data;
    if (has(error.message, "Permission denied")) return DiagnoseDeniedPath(error.message);
    return std::nullopt;
}

}  // namespace kmt::controller::run
