/*
 * Passes a run's counts through to another tally and, for a named record whose reason is flagged
 * as rejected, appends one JSON line to a file in the data directory. The work meets in
 * CountNamed(): it forwards the count, looks the reason up, has EncodeRejectLine() build the text
 * and appends that. Start() has to run before the first named count, or new lines land behind
 * those of an earlier run. File errors are logged and not returned, so the caller carries on
 * without the line.
 */
#include "usecase/record/rejects.hpp"

#include <filesystem>

#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "log/log.hpp"
#include "platform/directory.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

namespace {

constexpr unsigned k_rejectsMode = 0600;

struct RejectLine {
    std::int64_t format = k_rejectsFormat;
    std::string time;
    std::string kind;
    std::string key;
    std::string name;
    std::string outcome;
    std::string reasonID;
    std::string reason;
    std::string error;
};

const entity::meta::TypeInfo& Describe(entity::meta::Tag<RejectLine>) {
    using R = RejectLine;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "RejectLine", {F<&R::format>("format"), F<&R::time>("time"), F<&R::kind>("kind"), F<&R::key>("key"),
                       F<&R::name>("name"), F<&R::outcome>("outcome"), F<&R::reasonID>("reason_id"),
                       F<&R::reason>("reason"), F<&R::error>("error")});
    return t;
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Exists:
            return "exists";
        case Outcome::Ignored:
            return "ignored";
        case Outcome::NotTranslatable:
            return "not translatable";
        case Outcome::Failed:
            return "failed";
        case Outcome::Interrupted:
            return "interrupted";
        case Outcome::InDoubt:
            return "in doubt";
        // Reached by the outcomes of records that were read, written, created or updated, which
        // have no word here.
        default:
            return "";
    }
}

}  // namespace

std::string EncodeRejectLine(std::string_view time, Kind kind, Reason reason, const Subject& subject) {
    const ReasonInfo& info = InfoOf(reason);
    RejectLine line;
    line.time = time;
    line.kind = InfoOf(kind).id;
    line.key = subject.key;
    line.name = subject.name;
    // The outcome is taken from the reasons table and not from the caller, so a line cannot pair a
    // reason with an outcome that contradicts it.
    line.outcome = outcomeName(info.outcome);
    line.reasonID = info.id;
    line.reason = ReasonText(reason, subject.error);
    line.error = subject.error;
    // Texts and an integer only: the codec cannot fail on them.
    auto text = entity::Marshal(line, entity::k_readableLine);
    return text ? std::move(*text) : std::string();
}

// `inner` is held by reference and must outlive this object. An empty clock is replaced here, so
// CountNamed() can call it unchecked.
RejectFile::RejectFile(Tally& inner, std::string data_path, Clock clock)
    : inner_(inner),
      dataPath_(std::move(data_path)),
      clock_(clock ? std::move(clock) : Clock(IsoLocalTimeNow)) {}

void RejectFile::Start() {
    std::error_code ec;
    // With an error_code the check does not throw; a path that cannot be examined is treated like
    // a missing directory.
    if (!std::filesystem::is_directory(dataPath_, ec)) return;
    // Started afresh by replacing it, so a link of its name is replaced too, never written through.
    auto dir = platform::Directory::Open(dataPath_);
    auto r = dir ? dir->Replace(DataDirectory::k_rejects, "", k_rejectsMode) : Result<void>(dir.error());
    if (!r) log::Get().Errorf("empty %s: %s", DataDirectory::k_rejects, r.error().message);
}

void RejectFile::Count(Kind kind, Outcome outcome, std::int64_t n) {
    inner_.Count(kind, outcome, n);
}

void RejectFile::Count(Kind kind, Reason reason, std::int64_t n) {
    inner_.Count(kind, reason, n);
}

void RejectFile::CountNamed(Kind kind, Reason reason, const Subject& subject) {
    // Counted before anything is written, so a failed append loses the line but not the count.
    inner_.CountNamed(kind, reason, subject);
    if (!InfoOf(reason).rejected) return;
    const auto line = EncodeRejectLine(clock_(), kind, reason, subject) + "\n";
    auto dir = platform::Directory::Open(dataPath_);
    auto r =
        dir ? dir->AppendDurably(DataDirectory::k_rejects, line, k_rejectsMode) : Result<void>(dir.error());
    if (!r) log::Get().Errorf("write %s: %s", DataDirectory::k_rejects, r.error().message);
}

}  // namespace kmt::usecase
