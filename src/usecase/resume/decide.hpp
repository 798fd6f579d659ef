// The decisions of an import: what becomes of each record of the data directory on one new
// server, told from the data directory, the import journal and the new server's reads, each with
// the writes the import sends for it. The plan prints them, the whole import carries them out,
// and the time estimate counts them: one decision per record for all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"
#include "usecase/datadir/preference_files.hpp"
#include "usecase/ports/kinds.hpp"
#include "usecase/ports/reasons.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

// What becomes of one record.
enum class Fate {
    Create,           // not on the new server: created, with the writes that follow its creation
    Update,           // there, but some of what the import sends differs or is not known to have arrived
    There,            // there as the import would leave it: nothing is sent
    LeftBehind,       // not carried over by design
    Conflict,         // its key is taken on the new server by something else: nothing is sent
    NotTranslatable,  // it names something the new server will not have: nothing is sent
    // An earlier run sent its creation and lost the answer, and the new server offers no list to
    // tell whether it was made: nothing is sent until someone has looked (`--retry-in-doubt`).
    InDoubt,
};
// "create", "update", "there", "left behind", "conflict", "not translatable", "in doubt".
const char* FateName(Fate fate);

// Why a write is sent.
enum class Because {
    Creation,  // it is the record's creation or one of the writes the creation takes
    Differs,   // the new server's read shows something else (the detail says what)
    Unread,    // no read of the new server shows it: it is not known to have arrived
    Changed,   // what it sends differs from what the journal records was sent (the detail says when)
};
// "creation", "differs", "unread".
const char* BecauseName(Because because);

// One write the import sends for a record: the operation (its requests, pause and the body it
// sends follow from it and the record), and why.
struct PlannedWrite {
    Write write;
    Because because = Because::Creation;
    std::string detail;  // what the new server holds, or what its reads do not show

    bool operator==(const PlannedWrite&) const = default;
};

// A change on the legacy site the new server has no write for: the field and both values.
struct Drift {
    std::string field;   // "group", "parent group", "name", "role", "settings"
    std::string legacy;  // as the data directory has it
    std::string now;     // as the new server has it, or when it was sent

    // "group \"Halle 2\" on the legacy site, \"Linie A\" on the new server".
    std::string Text() const;
    bool operator==(const Drift&) const = default;
};

// The fate of one record of the data directory.
struct RecordFate {
    Kind kind = Kind::Groups;
    std::string key;   // the legacy key, as the journal and the reject file write it
    std::string name;  // what an administrator knows it by
    Fate fate = Fate::Create;
    // Why it is there, left behind, in conflict or not translatable.
    std::optional<Reason> reason;
    std::string detail;      // what it is in conflict with, what is missing
    std::int64_t newID = 0;  // the new server's identifier when it is known
    std::size_t index = 0;   // its place in its data file
    // When the journal holds an intent of its creation that no answer followed: the intent's
    // time. Where the new server's reads found it, the import journals it as accepted.
    std::string doubtSince;
    // In the order they are sent.
    std::vector<PlannedWrite> writes;
    // What changed that no write carries; nothing is sent for it.
    std::vector<Drift> drift;

    bool Sends(Write write) const;
    // The drift in one line: "group ...; role ...".
    std::string DriftText() const;
    bool operator==(const RecordFate&) const = default;
};

struct KindFates {
    Kind kind = Kind::Groups;
    std::vector<RecordFate> records;  // in the order of the data directory's file

    const RecordFate* Find(std::string_view key) const;
    std::int64_t Count(Fate fate) const;
};

// Whose rules decide: the whole import that resumes (`import all`: the journal and the new
// server's reads tell what is there), or the order of writes the wizard and the one-kind
// subcommands make (every record created, no read added; only the reads they make themselves,
// of users and API keys, tell what is there).
enum class DecideMode { Resume, Part };

// The records of a data directory the decisions are made about.
struct DataContents {
    std::vector<entity::Group> groups;
    std::vector<entity::GroupBackground> backgrounds;
    std::vector<entity::Device> devices;
    std::map<std::string, entity::DeviceAccessSetting> accessSettings;  // by address
    std::vector<entity::Link> links;
    std::set<std::int64_t> linkThresholds;  // the legacy links with a thresholds file of their own
    std::vector<entity::ConfigCenter> configCenters;
    std::vector<entity::CustomEvent> customEvents;
    std::vector<entity::Action> actions;
    std::vector<entity::Notification> notifications;
    std::vector<entity::Job> jobs;
    std::vector<entity::User> users;
    std::set<std::string> userPreferences;  // the users with a preference file
    std::vector<entity::APIKey> apiKeys;
    PreferenceFiles preferences;
    // Where it lies (the icons and backgrounds are read from there).
    std::string dataPath;
    // The thresholds files that decode, by legacy link; the preference files of the users, by name.
    std::map<std::int64_t, entity::LinkThresholds> linkThresholdRecords;
    std::map<std::string, entity::Preference> userPreferenceRecords;
};
// Reads them with the import's own readers; a file that is not there holds nothing.
Result<DataContents> ReadDataContents(const std::string& data_path);

// What the new server's disk holds for one config-center file.
enum class DiskState { Missing, Same, Different };

// What the new server holds, as far as its reads show.
struct TargetView {
    std::vector<entity::Group> groups;
    std::vector<entity::DeviceFromSorn> devices;
    std::vector<entity::LinkGetFromSorn> links;
    std::set<std::string> users;
    // Users by name: their roles (second generation) or authority (first), as text.
    std::map<std::string, std::string> userRoles;
    // The second generation's roles; absent for the first, which has none.
    std::optional<std::vector<entity::VornuRole>> roles;
    std::optional<std::set<std::string>> apiKeys;  // absent: the database was not read
    // The action list, where actions are found by name and type; absent: not read.
    std::optional<std::vector<entity::Action>> actions;
    // The config-center files of the first record by "<mac>/<file name>": the file and, for the
    // newest file of a device, its copy in "latest" too.
    std::map<std::string, DiskState> configCenterFiles;
};
// Reads groups, devices, links, actions, the users (and roles) of the given generation; sends
// nothing that writes. Counts the requests it sends into `requests`. The API keys and the disk are left for
// the caller, who reaches the database and knows the data root.
Result<TargetView> ReadTargetView(Sorn& sorn, bool next_version, std::int64_t* requests = nullptr);
// What the disk below the new server's data root holds for the files of the first config-center
// record.
std::map<std::string, DiskState> ReadConfigCenterDisk(const std::vector<entity::ConfigCenter>& centers,
                                                      const std::string& root);

// An object an earlier pass created on this server that the data directory no longer holds: it
// is kept on the new server, never deleted.
struct Gone {
    Kind kind = Kind::Groups;
    std::string key;
    std::string name;
    std::int64_t newID = 0;
    std::string time;  // when it was created

    bool operator==(const Gone&) const = default;
};
// "gone from the legacy site since the earlier pass: kept on the new server".
inline constexpr std::string_view k_goneText =
    "gone from the legacy site since the earlier pass: kept on the new server";

// The fates of one import, kind by kind in the order the import runs them.
class Decisions {
public:
    Decisions() = default;
    Decisions(DecideMode mode, std::vector<KindFates> kinds, std::vector<Gone> gone = {})
        : mode_(mode), kinds_(std::move(kinds)), gone_(std::move(gone)) {}

    DecideMode Mode() const { return mode_; }
    const std::vector<KindFates>& Kinds() const { return kinds_; }
    // The fates of one kind; none when it was not decided.
    const KindFates& Of(Kind kind) const;
    // Frees the fates of one kind, which is as not decided from then on: for a report made kind by
    // kind that asks for them no more.
    void Release(Kind kind);
    // True when the import would send no write at all.
    bool NoWrites() const;
    bool Conflicts() const;
    // Records in doubt that nothing is sent for until someone has looked.
    std::int64_t InDoubt() const;
    // Whether any record drifted in a way no write carries.
    bool Drifted() const;
    const std::vector<Gone>& GoneRecords() const { return gone_; }

private:
    DecideMode mode_ = DecideMode::Resume;
    std::vector<KindFates> kinds_;
    std::vector<Gone> gone_;
};

// The digests of what the import would send for each record, by kind, legacy key and write, as
// the new server's client builds the requests (Sorn::Rehearse): what the journal's digests are
// compared with.
using WriteDigests = std::map<std::tuple<Kind, std::string, Write>, std::string, std::less<>>;
// Rehearses the writes that follow a creation (placement, alias and account, polling, icons,
// backgrounds, labels, thresholds, languages, settings) and the creations no later write can
// change (custom events, actions, notifications, jobs) for every record of the data directory; nothing is
// sent. The new server's identifiers come from its reads and the journal.
Result<WriteDigests> RehearseWrites(Sorn& sorn, const DataContents& data, const TargetView& target,
                                    const JournalIndex& journal);

// Why a whole import must not create the kinds the new server offers no list of (custom events,
// notifications, jobs): no journal line names the server, yet it holds groups (by name under a
// parent of the same name) or devices (by address) of the data directory, so an earlier import
// whose journal is not here may have created them. Empty when there is no such doubt. `journal`
// names the file to put back.
std::string EarlierImportDoubt(const DataContents& data, const TargetView& target, const JournalIndex& index,
                               std::string_view journal);

// How the whole import decides beyond the journal and the reads.
struct DecideOptions {
    // The digests of what it would send; a write without one is sent as one not known to have
    // arrived.
    const WriteDigests* digests = nullptr;
    // Every write is sent again whatever the journal's digests say (creations still once).
    bool resend = false;
    // A creation an earlier run left in doubt, of a kind the new server offers no list of, is sent
    // again (the administrator looked: it is not there).
    bool retryInDoubt = false;
};

// The fates of every record, in the import's order (settings, config-center files, groups,
// devices, links, link thresholds, jobs, users, API keys, custom events, actions, notifications).
// In the Part mode `journal` and `target` hold only what the Part reads itself.
//
// Where the new server lists a kind (groups by name and parent, devices by address, links by their
// ends, users by name, actions by name and type), its read wins over the journal: a creation in
// doubt is there when the read finds it and created otherwise, and a journal line the read
// contradicts (the object is not there, or is something else) is a conflict. A creation in doubt of
// a kind it does not list (custom events, notifications, jobs) is InDoubt, or created again with
// `options.retryInDoubt`.
Decisions Decide(const DataContents& data, const JournalIndex& journal, const TargetView& target,
                 DecideMode mode, const DecideOptions& options = {});

// The requests and pauses the whole import spends on its decisions, the reads its steps make after
// the decisions and its logout included (`next_version`: the second generation reads its roles
// too).
Workload Estimate(const Decisions& decisions, bool next_version);
// What the whole import spends before it decides: the login (the first generation reads its user
// list to check the administrator), the site, and the reads of ReadTargetView.
Workload OpeningWorkload(bool next_version);

}  // namespace kmt::usecase
