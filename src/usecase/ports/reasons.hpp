// The reasons a run gives for a record it did not carry over as it was, as one table: the stable
// id the files the program keeps may write, the words an administrator reads, the outcome the
// record is counted under, whether it makes the run end with problems and whether it gets a
// line in the reject file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kmt::usecase {

// What became of one record.
enum class Outcome {
    Read,             // export: read from the legacy server; import: read from the data directory
    Written,          // export: written into the data directory
    Created,          // import: created or written on the new server
    Updated,          // import: already there, and what is not known to have arrived sent again
    Exists,           // skipped: already on the new server
    Ignored,          // skipped: not carried over by design
    NotTranslatable,  // skipped: names something the new server does not have
    Failed,
    Interrupted,  // not finished: a signal stopped the run before the server answered
    InDoubt,      // sent, and its answer lost: the new server may or may not have applied it
};

enum class Reason {
    // Left behind by design.
    RootGroup,
    SiteWideThresholds,
    NotEmailAction,
    NoEmailAction,
    JobKindNotMigrated,
    UnsafeFileName,
    NotFirstConfigCenter,
    SettingFileEmpty,
    // Already there: a resumed import passes over what an earlier run created.
    InJournal,
    MatchedOnServer,
    // Already there, kept as the new server has it.
    UserExists,
    APIKeyExists,
    // Names something that is not there.
    LinkEndUnknown,
    DeviceNotOnServer,
    NoRoleForAuthority,
    // There, but changed on the legacy site in a way the new server has no write for.
    Drift,
    // Failures, told where they happen.
    KeyTaken,
    Refused,
    NotWritten,
    NotRead,
    DataUnusable,
    LegacyNotRead,
    StoppedBySigint,
    StoppedBySigterm,
    // Sent, but the answer was lost (a reset, a stall, a cut-off answer, a server error): the
    // record is neither created nor refused, and is never sent again blindly.
    SentInDoubt,
    // A creation an earlier run sent whose answer never came, of a kind the new server offers no
    // list of: nothing is sent until someone has looked (the detail says what to check).
    InDoubtEarlier,
    // The journal says it was created, and the new server's read says otherwise.
    JournalContradicted,
    // What it belongs to or names (its group, its parent, an end device) did not arrive in this
    // run, so it is not sent.
    DependsOnFailed,
};
inline constexpr std::size_t k_reasonCount = 28;

struct ReasonInfo {
    Reason reason;
    // Written into files that outlive a release: never renamed.
    std::string_view id;
    // What an administrator reads.
    std::string_view text;
    Outcome outcome;
    // The run ends with problems (exit status 2).
    bool problem;
    // The record gets a line in the reject file.
    bool rejected;
    // The text is followed by the error that happened (": <error>").
    bool detailed = false;
};

inline constexpr std::array<ReasonInfo, k_reasonCount> k_reasons{{
    {Reason::RootGroup, "root_group", "the root group is the new server's own", Outcome::Ignored, false,
     true},
    {Reason::SiteWideThresholds, "site_wide_thresholds", "equal to the site-wide link thresholds",
     Outcome::Ignored, false, true},
    {Reason::NotEmailAction, "not_email_action", "not an e-mail action", Outcome::Ignored, false, true},
    {Reason::NoEmailAction, "no_email_action", "names no e-mail action", Outcome::Ignored, false, true},
    {Reason::JobKindNotMigrated, "job_kind_not_migrated", "job kind not migrated", Outcome::Ignored, false,
     true},
    {Reason::UnsafeFileName, "unsafe_file_name", "file name not usable on this host", Outcome::Ignored, false,
     true},
    {Reason::NotFirstConfigCenter, "not_first_config_center", "not in the first config-center record",
     Outcome::Ignored, false, true},
    {Reason::SettingFileEmpty, "setting_file_empty", "its settings file holds no record", Outcome::Ignored,
     false, true},
    {Reason::InJournal, "in_journal", "recorded in the import journal", Outcome::Exists, false, false},
    {Reason::MatchedOnServer, "matched_on_server", "found on the new server", Outcome::Exists, false, false},
    {Reason::UserExists, "user_exists", "user already on the new server", Outcome::Exists, false, true},
    {Reason::APIKeyExists, "api_key_exists", "API key already in the database", Outcome::Exists, false, true},
    {Reason::LinkEndUnknown, "link_end_unknown", "an end device is not in the data directory",
     Outcome::NotTranslatable, true, true},
    {Reason::DeviceNotOnServer, "device_not_on_server", "names a device the new server does not have",
     Outcome::NotTranslatable, true, true},
    {Reason::NoRoleForAuthority, "no_role_for_authority", "no role on the new server for its authority",
     Outcome::NotTranslatable, true, true},
    {Reason::Drift, "drift", "drift the new server has no write for", Outcome::Exists, true, true, true},
    {Reason::KeyTaken, "key_taken", "in conflict with an object on the new server", Outcome::Failed, true,
     true},
    {Reason::Refused, "refused", "refused by the new server", Outcome::Failed, true, true},
    {Reason::NotWritten, "not_written", "could not be written on this host", Outcome::Failed, true, true,
     true},
    {Reason::NotRead, "not_read", "could not be read on this host", Outcome::Failed, true, true, true},
    {Reason::DataUnusable, "data_unusable", "not usable as the data directory holds it", Outcome::Failed,
     true, true, true},
    {Reason::LegacyNotRead, "legacy_not_read", "could not be read from the legacy server", Outcome::Failed,
     true, true},
    {Reason::StoppedBySigint, "stopped_sigint", "stopped by SIGINT before the server answered",
     Outcome::Interrupted, false, true},
    {Reason::StoppedBySigterm, "stopped_sigterm", "stopped by SIGTERM before the server answered",
     Outcome::Interrupted, false, true},
    {Reason::SentInDoubt, "sent_in_doubt",
     "sent, but its answer was lost: the new server may have applied it", Outcome::InDoubt, true, true, true},
    {Reason::InDoubtEarlier, "in_doubt", "in doubt: an earlier run sent its creation and the answer was lost",
     Outcome::InDoubt, true, true, true},
    {Reason::JournalContradicted, "journal_contradicted",
     "recorded in the import journal, but the new server shows otherwise", Outcome::Failed, true, true, true},
    {Reason::DependsOnFailed, "depends_on_failed", "not sent: what it belongs to did not arrive",
     Outcome::Failed, true, true, true},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < k_reasonCount; ++i)
            if (static_cast<std::size_t>(k_reasons[i].reason) != i) return false;
        return true;
    }(),
    "k_reasons lists the reasons in the order of Reason");

constexpr const ReasonInfo& InfoOf(Reason reason) {
    return k_reasons[static_cast<std::size_t>(reason)];
}
constexpr Outcome OutcomeOf(Reason reason) {
    return InfoOf(reason).outcome;
}
// The words shown for `reason`, with the error that happened where the reason takes one.
inline std::string ReasonText(Reason reason, std::string_view detail = {}) {
    const auto& info = InfoOf(reason);
    std::string text(info.text);
    if (info.detailed && !detail.empty()) text.append(": ").append(detail);
    return text;
}

// A request to the new server that failed: a signal stopped the run before it was sent, its
// answer was lost after it was sent, or the server refused it.
inline Reason ServerFailure(const Error& error) {
    if (error.stoppedBy != 0)
        return error.stoppedBy == 15 ? Reason::StoppedBySigterm : Reason::StoppedBySigint;
    return error.in_doubt ? Reason::SentInDoubt : Reason::Refused;
}

}  // namespace kmt::usecase
