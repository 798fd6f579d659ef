// A look at one new server beside a data directory, without changing either: everything the plan
// before an import and the check after it compare, read once. The new server is only read (its
// lists of groups, devices, links, users and roles), its database only queried, the disk only
// read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "entity/entity.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/resume/decide.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

struct LookSettings {
    std::string dataPath = DataDirectory().Path();  // "data" in the working directory
    // The new server's data directory, where its config-center files lie; empty: relative paths.
    std::string serverDataRoot;
    modules::Installation installation;
    // The connection text for the new server's database; empty: built from the DB record.
    std::function<std::string(const modules::DB&)> connectionText;
    // Seconds from any fixed point, to measure what a request costs; empty: the steady clock.
    std::function<double()> clock;
    // Which journal lines belong to this server (its site is filled in from the client).
    JournalTarget target;
    // The pause after a failed attempt to reach the database; nullptr: the real one.
    Sleeper* sleeper = nullptr;
    // As `import all --resend` would decide: every write sent again.
    bool resend = false;
};

struct Look {
    // The new server as the journal names it (its site included), the data directory's absolute
    // path and when the new server was read (local time, ISO 8601 with its offset).
    JournalTarget server;
    std::string dataDir;
    std::string time;
    DataContents data;
    // What the new server holds: its lists, its users and roles, its database's API keys and the
    // config-center files on its disk.
    TargetView target;
    // API keys in the new server's database: name to key.
    std::map<std::string, std::string> apiKeys;
    bool nextVersion = false;
    // The journal of this server; `journalFound` tells an empty journal from none at all.
    std::vector<JournalEntry> journal;
    JournalIndex index;
    bool journalFound = false;
    // Where the journal is kept, for messages.
    JournalPlace journalPlace;
    // The digests of what the import would send, to compare with the journal's.
    WriteDigests digests;
    bool resend = false;
    // The reads of the new server this look made and the seconds they took.
    std::int64_t requests = 0;
    double requestSeconds = 0;
};

// Frees the records, the new server's lists, the journal and the digests once a plan or a report
// holds what it needs of them; the look keeps its header (server, data directory, time), which is
// all the documents print beside them. At 50,000 devices the records are most of the memory.
void ReleaseRecords(Look& look);

// Where the import keeps the journal of a data directory: beside the program of the installation
// (in its bin directory), the copy in the data directory; the data directory alone when the
// program's directory is not known.
JournalPlace ImportJournalPlace(const std::string& data_path, const modules::Installation& installation);

// Reads the data directory, the journal, the new server and its database.
Result<Look> ReadLook(Sorn& sorn, LookSettings settings);

// What `import all` would do with every record, decided from the look.
Decisions LookDecisions(const Look& look);

}  // namespace kmt::usecase
