// The import journal: for every creation a line before its request goes out (its intent) and one
// once the new server answered (accepted or refused), and one for every write after the creation
// the new server accepted, each on disk before the next request, so a run that was stopped or a
// later pass can go on without creating anything twice or sending again what arrived, a creation
// whose answer was lost is known to be in doubt, and an administrator can see what went where. It
// is kept beside the program, in the installation of the new server, with a copy in the data
// directory, which an administrator may remove.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "usecase/ports/tally.hpp"

namespace kmt::usecase {

// The form of the journal's lines. Format 1 puts "format" first and names kinds by their stable
// id; a line without "format" is one of the release before, which named them by label. Format 2
// adds the write after the creation ("op", by its stable id), the digest of what was sent, and
// "phase": a creation's intent and its refusal have lines of their own.
inline constexpr std::int64_t k_journalFormat = 2;

// The new server a journal line belongs to: the same data directory may be imported into several.
struct JournalTarget {
    std::string scheme;
    std::string host;
    std::string port;
    std::string site;

    bool operator==(const JournalTarget&) const = default;
    // Whether a line naming `line` is one of this server: the same scheme, port and site as the
    // server names its site, however its host was spelled ("localhost" or "127.0.0.1"); the host
    // decides only where either names no site.
    bool Same(const JournalTarget& line) const;
};

// Where a creation stands.
enum class JournalPhase {
    Created,  // the new server accepted it ("phase" absent: every line before format 2)
    Intent,   // its request is about to go out: on disk before the request
    Refused,  // the new server refused it, or it was never sent: nothing was created
};

// One write: an object's creation (accepted by the new server, about to be sent, or refused), or a
// write to it after that the new server accepted.
struct JournalEntry {
    std::string time;  // local time, ISO 8601 with its offset
    JournalTarget target;
    Kind kind = Kind::Groups;
    std::string key;         // the legacy key: an identifier, a user name, a position in its file
    std::string name;        // what an administrator knows it by
    std::int64_t newID = 0;  // the new server's identifier; 0 when it answers none
    // The write after the creation; absent: the creation.
    std::optional<Write> op;
    // "sha256:<hex>" of exactly what was sent; empty when not known (lines of earlier releases).
    std::string digest;
    // Where a creation stands; the writes after it are journalled once accepted.
    JournalPhase phase = JournalPhase::Created;
};

// One journal line in the current format, compact JSON with its members in a fixed order; no line
// break.
std::string EncodeJournalLine(const JournalEntry& entry);
// Reads one line back, of the current format or an earlier one; the error says what is wrong
// with it.
Result<JournalEntry> DecodeJournalLine(std::string_view line);

// What a journal holds.
struct JournalContents {
    std::vector<JournalEntry> entries;
    // A last line that no line break ends is an append that was cut off (a power loss, a full
    // disk): it is not counted, and this says so ("<file> line <n>: ..."); empty when there is none.
    std::string unfinished;
};

// Every line of `text`, each checked; the first complete line that cannot be read fails the
// whole journal with "<file> line <n>: <why>". Empty lines are passed over.
Result<JournalContents> ParseJournal(std::string_view text, std::string_view file);
// Where the journal of an import is kept: the file beside the program (in the new server's
// installation), and its copy in the data directory. An empty program directory keeps it in the
// data directory alone.
struct JournalPlace {
    std::string dataPath;
    std::string programDir;

    // The file the journal is read from first and appended to first.
    std::string File() const;
    // The copy in the data directory.
    std::string Copy() const;
    bool HasCopy() const { return !programDir.empty(); }
};

// The journal of a place: the lines of the file beside the program, then the lines of the copy in
// the data directory that the file lacks (a journal an earlier release kept in the data directory
// alone, or one another installation's program wrote); a missing file is an empty journal.
Result<JournalContents> ReadJournal(const JournalPlace& place);
Result<JournalContents> ReadJournal(const std::string& data_path);
// ReadJournal's entries, an unfinished last line logged as a warning.
Result<std::vector<JournalEntry>> LoadJournal(const JournalPlace& place);
Result<std::vector<JournalEntry>> LoadJournal(const std::string& data_path);
// Whether either file of the place exists.
bool JournalExists(const JournalPlace& place);

// Where the import writes its journal.
class Journal {
public:
    virtual ~Journal() = default;
    // Appends the entry; it is on disk when this returns successfully.
    virtual Result<void> Record(const JournalEntry& entry) = 0;
    // Every entry so far; the first one that cannot be read fails it.
    virtual Result<std::vector<JournalEntry>> Load() = 0;
    // Readies it for the run's first record before the run's first write (a run that records
    // nothing leaves it ready too).
    virtual Result<void> Prepare() { return Ok(); }
};

// The journal file of a place, appended to and flushed to disk line by line, each line then
// appended to the copy in the data directory. Before its first line it cuts off an unfinished last
// line an earlier run left (logged as a warning with its text), so that what it appends starts a
// line of its own, takes over the lines only the copy holds and makes the copy whole again.
class FileJournal final : public Journal {
public:
    explicit FileJournal(std::string data_path);
    explicit FileJournal(JournalPlace place);
    Result<void> Record(const JournalEntry& entry) override;
    Result<std::vector<JournalEntry>> Load() override;
    // Cuts off an unfinished last line, takes over what only the copy holds and makes the copy
    // whole: the data directory carries the journal even after a run that sends nothing.
    Result<void> Prepare() override;

private:
    Result<void> cutUnfinishedLine(const std::string& dir);
    Result<void> joinCopy();

    JournalPlace place_;
    bool endChecked_ = false;
};

// The entries of one target, looked up by kind and legacy key; of two lines for the same object
// (or the same write to it) the later one counts.
class JournalIndex {
public:
    JournalIndex() = default;
    JournalIndex(const std::vector<JournalEntry>& entries, const JournalTarget& target);
    // The accepted creation of an object; none when its last creation line is an intent or a refusal.
    const JournalEntry* Find(Kind kind, std::string_view key) const;
    // The intent of a creation in doubt: its last line is an intent that no answer followed (a
    // kill, a crash, a lost answer), so the new server may or may not have created it.
    const JournalEntry* InDoubt(Kind kind, std::string_view key) const;
    // The latest accepted write of that operation after an object's creation.
    const JournalEntry* FindWrite(Kind kind, std::string_view key, Write write) const;
    // The last creation line of each object (see its phase), by kind and key.
    const std::map<std::pair<Kind, std::string>, JournalEntry, std::less<>>& Creations() const {
        return entries_;
    }
    std::size_t size() const { return entries_.size(); }
    // Whether any line names the target.
    bool Knows() const { return !entries_.empty() || !writes_.empty(); }

private:
    const JournalEntry* last(Kind kind, std::string_view key, JournalPhase phase) const;

    std::map<std::pair<Kind, std::string>, JournalEntry, std::less<>> entries_;
    std::map<std::tuple<Kind, std::string, Write>, JournalEntry, std::less<>> writes_;
};

// "2024-05-06T09:08:09+02:00", now.
std::string IsoLocalTimeNow();

}  // namespace kmt::usecase
