// The tally of a run: the line that decides what became of a record reports it here, by kind of
// data and outcome, and the run's summary only adds the reports up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "usecase/ports/kinds.hpp"

namespace kmt::usecase {

// What became of one record.
enum class Outcome {
    Read,             // export: read from the legacy server; import: read from the data directory
    Written,          // export: written into the data directory
    Created,          // import: created or written on the new server
    Exists,           // skipped: already on the new server
    Ignored,          // skipped: not carried over by design
    NotTranslatable,  // skipped: names something the new server does not have
    Failed,
};

// Why a record was skipped, in words an administrator can act on.
namespace reason {
inline constexpr std::string_view k_rootGroup = "the root group is the new server's own";
inline constexpr std::string_view k_siteWideThresholds = "equal to the site-wide link thresholds";
inline constexpr std::string_view k_notEmailAction = "not an e-mail action";
inline constexpr std::string_view k_noEmailAction = "names no e-mail action";
inline constexpr std::string_view k_jobKindNotMigrated = "job kind not migrated";
inline constexpr std::string_view k_userExists = "user already on the new server";
inline constexpr std::string_view k_apiKeyExists = "API key already in the database";
inline constexpr std::string_view k_unsafeFileName = "file name not usable on this host";
inline constexpr std::string_view k_notFirstConfigCenter = "not in the first config-center record";
inline constexpr std::string_view k_linkEndUnknown = "an end device is not in the data directory";
inline constexpr std::string_view k_deviceNotOnServer = "names a device the new server does not have";
inline constexpr std::string_view k_noRoleForAuthority = "no role on the new server for its authority";
inline constexpr std::string_view k_settingFileEmpty = "its settings file holds no record";
// A resumed import passes over what an earlier run created.
inline constexpr std::string_view k_inJournal = "recorded in the import journal";
inline constexpr std::string_view k_matchedOnServer = "found on the new server";
// Its natural key is taken on the new server by something else.
inline constexpr std::string_view k_keyTaken = "in conflict with an object on the new server";
}  // namespace reason

// Receives the outcome reports of a run. `reason` says why a record was skipped (one of the
// texts above); it is empty for the other outcomes. A record that was created and whose later
// write (its placement, its settings, its label) failed is reported as failed too: it did not
// arrive whole.
// One record by name, for those who keep a line per record that did not arrive.
struct Subject {
    std::string_view key;    // the legacy key (see reconcile.hpp)
    std::string_view name;   // what an administrator knows it by
    std::string_view error;  // the server's or the check's own words; empty when there are none
};

class Tally {
public:
    virtual ~Tally() = default;
    virtual void Count(Kind kind, Outcome outcome, std::int64_t n = 1, std::string_view reason = {}) = 0;
    // `n` more records of the kind handled whose outcome is told later (the export writes a whole
    // list at its end): moves a live view of the run along and counts nothing.
    virtual void Advanced(Kind /*kind*/, std::int64_t /*n*/ = 1) {}
    // The export kept a file whose answer was not a success (an error page stored as data), or
    // could not download it at all (`status` 0). `file` is relative to the data directory, with
    // forward slashes; `error` says more when there is more to say.
    virtual void Problem(Kind /*kind*/, std::string_view /*file*/, long /*status*/,
                         std::string_view /*error*/ = {}) {}
    // Count for one record named: where the record is known, its skip or failure is told this way.
    virtual void CountNamed(Kind kind, Outcome outcome, const Subject& subject,
                            std::string_view reason = {}) {
        (void)subject;
        // The reasons counted are those of skips; a failure's reason is for the named record only.
        Count(kind, outcome, 1, outcome == Outcome::Failed ? std::string_view{} : reason);
    }
};

// A tally that keeps nothing: for runs and tests that do not summarise.
class NoTally final : public Tally {
public:
    void Count(Kind, Outcome, std::int64_t = 1, std::string_view = {}) override {}
};

// How many records a list holds, as the tally counts them; an absent list holds none.
template <class T>
std::int64_t RecordCount(const std::vector<T>& list) {
    return static_cast<std::int64_t>(list.size());
}
template <class T>
std::int64_t RecordCount(const std::optional<std::vector<T>>& list) {
    return list ? RecordCount(*list) : 0;
}

// The one tally of the runs that keep no count.
inline Tally& Untallied() {
    static NoTally none;
    return none;
}

}  // namespace kmt::usecase
