// The tally of a run: the line that decides what became of a record reports it here, by kind of
// data and outcome, and the run's summary only adds the reports up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kmt::usecase {

// The kinds of data a run carries, in the order the summary lists them.
enum class Kind {
    Groups,
    Devices,
    Links,
    LinkThresholds,
    ConfigCenterFiles,
    CustomEvents,
    Actions,
    Notifications,
    Jobs,
    Users,
    APIKeys,
    Settings,
};
inline constexpr std::size_t k_kindCount = 12;
// "groups", "devices", ..., "API keys", "settings".
const char* KindName(Kind kind);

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
}  // namespace reason

// Receives the outcome reports of a run. `reason` says why a record was skipped (one of the
// texts above, or another fixed text); it is empty for the other outcomes.
class Tally {
public:
    virtual ~Tally() = default;
    virtual void Count(Kind kind, Outcome outcome, std::int64_t n = 1, std::string_view reason = {}) = 0;
};

// A tally that keeps nothing: for runs and tests that do not summarise.
class NoTally final : public Tally {
public:
    void Count(Kind, Outcome, std::int64_t = 1, std::string_view = {}) override {}
};

}  // namespace kmt::usecase
