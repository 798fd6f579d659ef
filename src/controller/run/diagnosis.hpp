// What most likely went wrong, and what to do about it: one diagnosis per cause, worded once in a
// table and given by `check`, the `all` runs, the one-kind subcommands and the wizard alike. The
// system's own error texts stay as they are; a diagnosis is told after them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/modules/place.hpp"

namespace kmt::controller::run {

enum class Cause {
    NoInstallation,     // the program's ../configs/ does not exist and no installation was named
    NotAnInstallation,  // the installation named has no configs/ or bin/
    PermissionDenied,   // a file or directory this user may not read or write
    DataMissing,        // the import's data directory does not exist
    NotAnExport,        // the import's data directory holds none of an export's files
    OtherServersPort,   // the login was answered 404 or 405: another interface answers there
    PlainToTls,         // http asked of a port that speaks https
    TlsToPlain,         // https asked of a port that speaks plain http
    NothingListens,     // nothing accepts connections at the host and port
    LoginRefused,       // the server refused the user name or the password
    NotAdmin,           // the user is not an administrator
    DatabaseRefusedPassword,
    DatabaseUnreachable,
    DataRootMissing,  // TalvikPro_Data names a directory that does not exist
    DataRootUnset,    // TalvikPro_Data is not set while config-center files are to be written
};

// The facts a diagnosis is worded with, by the name its texts use them under ("path", "owner",
// "server", ...). Every name a row uses must be given.
using Facts = std::map<std::string, std::string, std::less<>>;

struct Diagnosis {
    Cause cause;
    std::string what;  // the cause, in words
    std::string next;  // what to do about it

    // "<what>; <next>": the next-step part of a check's line, or a log line of its own.
    std::string Text() const { return what + "; " + next; }
};

// The row of `cause` worded with `facts`.
Diagnosis Diagnose(Cause cause, const Facts& facts);

// Which server a connection reaches, and how the front end names what the administrator can
// change: the group's flags, or the wizard's answers.
enum class Server { Legacy, New };
enum class Wording { Flags, Wizard };

// The facts of a server's connection: "server" and "other" (the two servers' names), "address"
// (host:port), "scheme_flag" (how to ask for another scheme, "%s" for the scheme),
// "port_flag" and "user_flag".
Facts ConnectionFacts(Server server, Wording wording, const std::string& host, const std::string& port);

// The cause an error of opening a client (the login and what it needs) points to, told by the
// transport's or the server's words; nothing when they say nothing known.
std::optional<Diagnosis> DiagnoseConnection(const std::string& error, const std::string& scheme,
                                            const Facts& connection);

// The cause a database's refusal points to: "path" is the configuration file, "db_user" and
// "address" (host:port) what it names.
std::optional<Diagnosis> DiagnoseDatabase(const std::string& error, const Facts& database);

// When the way to `path` is closed to this user, the permission diagnosis of the first part that
// is denied, with its owner, group and mode.
std::optional<Diagnosis> DiagnoseAccess(const std::filesystem::path& path, bool write);

// The bin directory of a place, and the log and the lock in it when they exist: the permission
// diagnosis of the first this user may not write.
std::optional<Diagnosis> DiagnoseBin(const usecase::modules::Place& place);

// The import's data directory at `path`: denied, missing, or holding nothing an export writes;
// nothing when it looks like an export's.
std::optional<Diagnosis> DiagnoseImportData(const std::filesystem::path& path);

// A path named in an error's text ("open /x/y: Permission denied"): the permission diagnosis of
// the first part of it this user is denied.
std::optional<Diagnosis> DiagnoseDeniedPath(const std::string& error);

// The database an installation names, tried once: why it refuses, when it does. `config` is the
// path of its settings file.
std::optional<Diagnosis> DiagnoseDatabaseOf(const usecase::modules::DB& db, const std::string& config);

// DiagnoseDatabaseOf for the installation's database, when its settings were read.
std::function<std::optional<Diagnosis>()> DatabaseDiagnosisOf(
    const usecase::modules::Installation& installation);

// The facts of where a run stands, for diagnosing a failure however it was reached.
struct FailureFacts {
    Server server = Server::Legacy;
    Wording wording = Wording::Flags;
    std::string scheme, host, port;
    std::string importData;  // the import's data directory; empty for an export
    // Asked when the database could not be reached (its attempts' errors are not kept): one more
    // attempt tells why. Empty: not asked.
    std::function<std::optional<Diagnosis>()> database;
};

// A failure of a run (opening, a step, a subcommand): the connection's causes, a data directory
// the import cannot use, a path this user is denied. Nothing when none is known.
std::optional<Diagnosis> DiagnoseFailure(const Error& error, const FailureFacts& facts);

}  // namespace kmt::controller::run
