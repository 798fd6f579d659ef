/*
 * Collects counts, step times, failures and kept-file problems of one run in memory and renders
 * them as a console table or as JSON. Counts and step ends land in one row per kind, while a
 * separate list remembers the order in which kinds were first named; the table, the JSON and the
 * totals all walk that list. A listener, when set, hears of step starts and counts after the rows
 * have taken them in. Rendering changes nothing, but it reads the result, exit status and end time
 * that Finish() stores, so Finish() must come before the text is built.
 */
#include "usecase/record/summary.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "base/format.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "platform/directory.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

namespace {

// Raised whenever a key of the JSON changes meaning or goes away (3: "result" says "problems" for
// a run that finished with problems).
constexpr std::int64_t k_formatVersion = 3;

// A row's count of each outcome, in the order of `Outcome`.
constexpr std::int64_t SummaryRow::*k_outcomeCounts[] = {
    &SummaryRow::read,        &SummaryRow::written, &SummaryRow::created,         &SummaryRow::updated,
    &SummaryRow::exists,      &SummaryRow::ignored, &SummaryRow::notTranslatable, &SummaryRow::failed,
    &SummaryRow::interrupted, &SummaryRow::inDoubt,
};
// counted() indexes this array with the outcome's numeric value. The assert compares only the
// length, so the order of the entries has to be kept equal to the enum's by hand.
static_assert(std::size(k_outcomeCounts) == static_cast<std::size_t>(Outcome::InDoubt) + 1);

// Only differences between two readings mean anything. A steady clock is used because setting the
// system time during a run would otherwise distort the step times.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* StateName(SummaryRow::State state) {
    switch (state) {
        case SummaryRow::State::Done:
            return "done";
        case SummaryRow::State::Failed:
            return "failed";
        default:
            return "not run";
    }
}

// The export writes files, the import creates records: the one column of each.
std::int64_t Done(const SummaryRow& row, Summary::Run run) {
    return run == Summary::Run::Export ? row.written : row.created;
}

// Joins the reasons in the map's sorted order: counts of 2 for "a" and 1 for "b" give "2 a, 1 b".
// No reasons give an empty string.
std::string Reasons(const SummaryRow& row) {
    std::string out;
    for (const auto& [reason, n] : row.reasons) out += Sprintf("%s%d %s", out.empty() ? "" : ", ", n, reason);
    return out;
}

// The result is still in seconds, rounded to three decimals: 1.23456 becomes 1234.56, rounds to
// 1235 and comes back as 1.235.
double Milliseconds(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

// The JSON kept beside the data. The export's records say "written" and "source" where the
// import's say "created" and "target".
template <Summary::Run R>
struct RowRecord {
    std::string Kind;
    std::string Status;
    std::int64_t Read = 0;
    // Holds the written count for an export and the created count for an import; Describe() picks
    // the matching key.
    std::int64_t Done = 0;
    std::int64_t Updated = 0;
    std::int64_t Skipped = 0;
    std::int64_t Exists = 0;
    std::int64_t Ignored = 0;
    std::int64_t NotTranslatable = 0;
    std::int64_t Failed = 0;
    std::int64_t Interrupted = 0;
    std::int64_t InDoubt = 0;
    std::map<std::string, std::int64_t> Reasons;
    double Seconds = 0;
};

// Each run type gets its own instantiation and so its own static table, which is how one struct
// yields two sets of keys. An import shows "updated" even at zero, while an export leaves a zero
// out.
template <Summary::Run R>
const entity::meta::TypeInfo& Describe(entity::meta::Tag<RowRecord<R>>) {
    using T = RowRecord<R>;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "SummaryRow", {F<&T::Kind>("kind"), F<&T::Status>("status"), F<&T::Read>("read"),
                       F<&T::Done>(R == Summary::Run::Export ? "written" : "created"),
                       F<&T::Updated>("updated", R == Summary::Run::Export ? entity::meta::k_omit_empty
                                                                           : entity::meta::k_plain),
                       F<&T::Skipped>("skipped"), F<&T::Exists>("skipped_exists"),
                       F<&T::Ignored>("skipped_ignored"), F<&T::NotTranslatable>("skipped_not_translatable"),
                       F<&T::Failed>("failed"), F<&T::Interrupted>("interrupted", entity::meta::k_omit_empty),
                       F<&T::InDoubt>("in_doubt", entity::meta::k_omit_empty), F<&T::Reasons>("skip_reasons"),
                       F<&T::Seconds>("seconds")});
    return t;
}

struct FailureRecord {
    std::string Step;
    std::string Error;
};

const entity::meta::TypeInfo& Describe(entity::meta::Tag<FailureRecord>) {
    using T = FailureRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t =
        entity::meta::Record("StepFailure", {F<&T::Step>("step"), F<&T::Error>("error")});
    return t;
}

template <Summary::Run R>
struct SummaryRecord {
    std::int64_t FormatVersion = k_formatVersion;
    std::string Run;
    std::string URL;
    std::string Site;
    std::string User;
    std::string InstalledVersion;
    std::string ServerVersion;
    std::string DataDir;
    std::string Started;
    std::string Ended;
    std::string Result;
    std::int64_t ExitStatus = 0;
    std::string Interrupted;
    std::string FailedStep;
    std::string Error;
    // Holds each failed step, including the last one that FailedStep and Error repeat for an
    // unsuccessful run.
    std::vector<FailureRecord> StepFailures;
    std::vector<RowRecord<R>> Kinds;
    RowRecord<R> Totals;
    std::vector<KeptFileRecord> Problems;
};

// Keys marked k_omit_empty vanish when they have no value, so a reader of the JSON must treat them
// as optional. Changing what a key means, or dropping one, calls for a higher k_formatVersion.
template <Summary::Run R>
const entity::meta::TypeInfo& Describe(entity::meta::Tag<SummaryRecord<R>>) {
    using T = SummaryRecord<R>;
    using entity::meta::F;
    using entity::meta::k_omit_empty;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Summary",
        {F<&T::FormatVersion>("format_version"), F<&T::Run>("run"),
         F<&T::URL>(R == Summary::Run::Export ? "source" : "target"), F<&T::Site>("site", k_omit_empty),
         F<&T::User>("user"), F<&T::InstalledVersion>("installed_version"),
         F<&T::ServerVersion>("server_version", k_omit_empty), F<&T::DataDir>("data_dir"),
         F<&T::Started>("started"), F<&T::Ended>("ended"), F<&T::Result>("result"),
         F<&T::ExitStatus>("exit_status"), F<&T::Interrupted>("interrupted", k_omit_empty),
         F<&T::FailedStep>("failed_step", k_omit_empty), F<&T::Error>("error", k_omit_empty),
         F<&T::StepFailures>("step_failures", k_omit_empty), F<&T::Kinds>("kinds"), F<&T::Totals>("totals"),
         F<&T::Problems>("problems", k_omit_empty)});
    return t;
}

// Turns a counting row into its JSON form. Skipped is the sum of Exists, Ignored and
// NotTranslatable, which are stored as well, so adding all four would count each skip twice.
template <Summary::Run R>
RowRecord<R> MakeRow(std::string kind, const SummaryRow& row) {
    RowRecord<R> r;
    r.Kind = std::move(kind);
    r.Status = StateName(row.state);
    r.Read = row.read;
    r.Done = Done(row, R);
    r.Updated = row.updated;
    r.Skipped = row.Skipped();
    r.Exists = row.exists;
    r.Ignored = row.ignored;
    r.NotTranslatable = row.notTranslatable;
    r.Failed = row.failed;
    r.Interrupted = row.interrupted;
    r.InDoubt = row.inDoubt;
    // Copied as a range because the two maps have different comparator types and cannot be
    // assigned to each other.
    r.Reasons.insert(row.reasons.begin(), row.reasons.end());
    r.Seconds = Milliseconds(row.seconds);
    return r;
}

}  // namespace

// Empty clock functions are replaced by the real clocks here, so the other methods call them
// unchecked.
Summary::Summary(Run run, Clock clock, WallClock wall_clock)
    : run_(run),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)),
      wallClock_(wall_clock ? std::move(wall_clock) : WallClock(IsoLocalTimeNow)) {}

void Summary::Begin(RunInfo info) {
    info_ = std::move(info);
    started_ = wallClock_();
}

// Adds a kind at its first mention only, so that mention fixes its place in the output and
// Totals() adds its row once.
void Summary::listed(Kind kind) {
    if (std::find(order_.begin(), order_.end(), kind) == order_.end()) order_.push_back(kind);
}

// Planning a step again replaces its kinds, but kinds already listed keep their place and their
// row.
void Summary::PlanStep(std::string_view step, const std::vector<Kind>& kinds) {
    stepKinds_[std::string(step)] = kinds;
    for (const Kind kind : kinds) listed(kind);
}

void Summary::StepStarted(std::string_view step, const std::vector<Kind>& kinds) {
    StepStarted(step, kinds, clock_());
}

void Summary::StepEnded(std::string_view step, const Error* error) {
    StepEnded(step, error, clock_());
}

void Summary::StepStarted(std::string_view step, const std::vector<Kind>& kinds, double at) {
    // A planned step may start without naming its kinds again.
    if (!kinds.empty() || !stepKinds_.count(step)) PlanStep(step, kinds);
    // Starting a step of the same name again overwrites the earlier start, so the time between is
    // lost unless StepEnded() came first.
    stepStarts_[std::string(step)] = at;
    // The lookup cannot miss: the step was either planned before or entered just above, if need be
    // with an empty list of kinds.
    if (listener_ != nullptr) listener_->StepStarted(step, stepKinds_.find(step)->second);
}

// Call it once for each start. The start time is not cleared, so a second end would add the time
// again. A step without a recorded start, or an `at` earlier than the start, counts as zero
// seconds.
void Summary::StepEnded(std::string_view step, const Error* error, double at) {
    double seconds = 0;
    if (auto it = stepStarts_.find(step); it != stepStarts_.end()) seconds = std::max(0.0, at - it->second);
    // A decoder's text says nothing of the file it read: the summary names it.
    if (error)
        failures_.push_back(
            {std::string(step), error->file.empty() ? error->message : error->file + ": " + error->message});
    // The failure is recorded before this lookup, so a step that feeds no kind or was never
    // announced still reports its error.
    const auto kinds = stepKinds_.find(step);
    if (kinds == stepKinds_.end()) return;
    for (std::size_t i = 0; i < kinds->second.size(); ++i) {
        SummaryRow& r = row(kinds->second[i]);
        // Giving the whole time to one kind keeps the totals right: a step for two kinds that runs
        // from 10.0 to 14.5 adds 4.5 to the first and nothing to the second, and Totals() arrives
        // at 4.5 and not 9.
        if (i == 0) r.seconds += seconds;
        // A kind stays failed once one of its steps failed (the import places devices and groups
        // in a second step).
        if (error)
            r.state = SummaryRow::State::Failed;
        else if (r.state == SummaryRow::State::NotRun)
            r.state = SummaryRow::State::Done;
    }
}

// Both Count() overloads end here. Listing the kind first gives an unplanned kind its place in the
// output; without it the count would sit in a row that no table or total visits.
void Summary::counted(Kind kind, Outcome outcome, std::int64_t n) {
    listed(kind);
    row(kind).*k_outcomeCounts[static_cast<std::size_t>(outcome)] += n;
    if (listener_ != nullptr) listener_->Counted(kind, outcome, n);
}

// Without a reason there is nothing to add to the row's reasons or problems, so skips counted this
// way show in the numbers but not under "skipped because".
void Summary::Count(Kind kind, Outcome outcome, std::int64_t n) {
    counted(kind, outcome, n);
}

// Updates the reason texts and problems before calling counted(), so a listener that reads the row
// sees it complete. Three records under a reason whose outcome is Ignored add 3 to that reason's
// text and 3 to `ignored`.
void Summary::Count(Kind kind, Reason reason, std::int64_t n) {
    const ReasonInfo& info = InfoOf(reason);
    SummaryRow& r = row(kind);
    if (info.problem) r.problems += n;
    // The reasons listed are those of skips; a failure's reason is for the named record only.
    const bool skip = info.outcome == Outcome::Exists || info.outcome == Outcome::Ignored ||
                      info.outcome == Outcome::NotTranslatable;
    // A zero count is kept out, since it would leave a "0 ..." entry among the reasons.
    if (skip && n != 0) {
        // The map's transparent comparator allows a search by the table's text, so a string is
        // built only for a reason not seen before.
        auto it = r.reasons.find(info.text);
        if (it == r.reasons.end()) it = r.reasons.emplace(std::string(info.text), 0).first;
        it->second += n;
    }
    counted(kind, info.outcome, n);
}

// Expected work and progress go to the listener only. They change no row, and without a listener
// they are dropped.
void Summary::Expect(const Workload& work) {
    if (listener_ != nullptr) listener_->Expected(work);
}

void Summary::Advanced(Kind kind, std::int64_t n) {
    if (listener_ != nullptr) listener_->Advanced(kind, n);
}

void Summary::Problem(Kind kind, std::string_view file, long status, std::string_view error) {
    // A file asked for again (an icon many devices share) is still one file kept wrong.
    for (const auto& known : problems_)
        if (known.kind == kind && known.file == file) return;
    // The first report of a file wins: a later one with another status or error is ignored. The
    // list of records starts empty and is filled by Refers().
    problems_.push_back({kind, std::string(file), status, std::string(error), {}});
}

// Works only after Problem() has reported the same kind and file; a reference to any other file is
// dropped without notice.
void Summary::Refers(Kind kind, std::string_view file, std::string_view record) {
    for (auto& known : problems_) {
        if (known.kind != kind || known.file != file) continue;
        if (std::find(known.records.begin(), known.records.end(), record) == known.records.end())
            known.records.emplace_back(record);
        // Problem() keeps each pair of kind and file unique, so there is no second match to look
        // for.
        return;
    }
}

// May be called again, and the last call counts. Until the first call the summary reads as failed,
// because `success_` starts out false.
void Summary::Finish(bool success, int exit_status) {
    success_ = success;
    exitStatus_ = exit_status;
    ended_ = wallClock_();
}

// The state of the returned row stays NotRun, so callers have to supply their own status for the
// totals: Table() passes true for `ran`, and Encode() sets the text itself.
SummaryRow Summary::Totals() const {
    SummaryRow total;
    for (const Kind kind : order_) {
        const SummaryRow& r = Row(kind);
        // Goes through the same member table that counted() writes through, so each outcome that
        // can be counted is also summed.
        for (const auto count : k_outcomeCounts) total.*count += r.*count;
        total.problems += r.problems;
        total.seconds += r.seconds;
        for (const auto& [reason, n] : r.reasons) total.reasons[reason] += n;
    }
    return total;
}

std::string Summary::header() const {
    // A missing address, user, version or directory is spelled out as not known, whereas a missing
    // site or server version drops its whole phrase.
    auto known = [](const std::string& text) { return text.empty() ? std::string("not known") : text; };
    // The server's own version is shown only where a read of it was made: nothing reads it yet.
    return Sprintf("%s: %s %s%s, user %s, installed version %s%s, data directory %s, started %s\n",
                   run_ == Run::Export ? "export" : "import", run_ == Run::Export ? "source" : "target",
                   known(info_.url), info_.site.empty() ? std::string() : ", site " + info_.site,
                   known(info_.user), known(info_.installedVersion),
                   info_.serverVersion.empty() ? std::string() : ", server version " + info_.serverVersion,
                   known(info_.dataDir), known(started_));
}

std::string Summary::Table() const {
    // The import also tells what it sent again to records already there.
    const bool updates = run_ == Run::Import;
    // Both formats take eight arguments, so the heading and the rows can share one argument list.
    // The export's fourth conversion has no width and receives an empty string, which makes the
    // "updated" column disappear. Numbers are passed as strings because the heading puts words in
    // the same places.
    const char* row_format =
        updates ? "%-20s %7s %8s %8s %8s %7s %9s  %s\n" : "%-20s %7s %8s%s %8s %7s %9s  %s\n";
    std::string out = header();
    auto line = [&](const char* name, const SummaryRow& r, bool ran) {
        // A kind whose steps never ended shows "not run" in place of its seconds, even if some of
        // its records were counted.
        out += Sprintf(row_format, name, std::to_string(r.read), std::to_string(Done(r, run_)),
                       updates ? std::to_string(r.updated) : std::string(), std::to_string(r.Skipped()),
                       std::to_string(r.failed), ran ? Sprintf("%.2f", r.seconds) : std::string("not run"),
                       Reasons(r));
    };
    // A run that ended before any kind was reached (a failed connection) has no table of zeros:
    // its header and its failure say all.
    const bool reached = std::any_of(order_.begin(), order_.end(), [this](Kind kind) {
        // A kind counts as reached once a step of it has ended or, for a step cut short, once one
        // of the counts summed here is above zero.
        const SummaryRow& r = Row(kind);
        return r.state != SummaryRow::State::NotRun ||
               r.read + r.written + r.created + r.updated + r.Skipped() + r.failed > 0;
    });
    if (reached) {
        out += Sprintf(row_format, "kind", "read", updates ? "created" : "written", updates ? "updated" : "",
                       "skipped", "failed", "seconds", "skipped because");
        for (const Kind kind : order_)
            line(KindName(kind), Row(kind), Row(kind).state != SummaryRow::State::NotRun);
        line("total", Totals(), true);
    }
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        // In an unsuccessful run the last failure is taken as the one that ended it. With failures
        // A and B, A is shown as passed over and B as the end of the run; in a successful run both
        // are shown as passed over.
        const bool ended_run = !success_ && i + 1 == failures_.size();
        out += Sprintf("%s %s: %s\n",
                       ended_run ? "the run ended at" : "failed and passed over:", failures_[i].step,
                       failures_[i].error);
    }
    if (!interrupted_.empty())
        out += Sprintf("interrupted by %s: stopped before its next write\n", interrupted_);
    if (const auto doubt = Totals().inDoubt; doubt > 0)
        out += Sprintf(
            "%d in doubt: sent, but the answer was lost; listed in %s with what to check, never sent "
            "again blindly\n",
            doubt, DataDirectory::k_rejects);
    if (!problems_.empty()) {
        out += Sprintf("%d files kept from answers that were not a success or not downloaded:\n",
                       problems_.size());
        for (const auto& problem : problems_) {
            const std::string what =
                problem.status == 0 ? std::string("not downloaded") : Sprintf("status %d", problem.status);
            std::string records;
            for (const auto& record : problem.records) records += (records.empty() ? "" : ", ") + record;
            // A file with status 404, no error text and two records ends in "status 404 (<kind>:
            // a, b)"; the error and the bracketed part each disappear when empty.
            out += Sprintf(
                "  %s %s: %s%s%s\n", KindName(problem.kind), problem.file, what,
                problem.error.empty() ? std::string() : ", " + problem.error,
                records.empty() ? std::string() : Sprintf(" (%s: %s)", KindName(problem.kind), records));
        }
    }
    return out;
}

namespace {

// The run type is a template argument because it selects the record types and their keys. Values
// without a public getter are handed in by Json().
template <Summary::Run R>
std::string Encode(const Summary& summary, const RunInfo& info, const std::string& started,
                   const std::string& ended, int exit_status,
                   const std::vector<Summary::StepFailure>& failures) {
    SummaryRecord<R> record;
    record.Run = R == Summary::Run::Export ? "export" : "import";
    record.URL = info.url;
    record.Site = info.site;
    record.User = info.user;
    record.InstalledVersion = info.installedVersion;
    record.ServerVersion = info.serverVersion;
    record.DataDir = info.dataDir;
    record.Started = started;
    record.Ended = ended;
    // Failure is tested first, so an unsuccessful run with exit status 2 is still a failure. A
    // successful run with status 2 is reported as having problems, and with any other status as a
    // success.
    record.Result = !summary.Success() ? k_resultFail : exit_status == 2 ? k_resultProblems : k_resultSuccess;
    record.ExitStatus = exit_status;
    record.Interrupted = summary.InterruptedBy();
    // Follows the same rule as Table(): the last failure ended the run. A successful run with
    // tolerated failures leaves both fields empty, so their keys are left out and only
    // "step_failures" tells of them.
    if (!summary.Success() && !failures.empty()) {
        record.FailedStep = failures.back().step;
        record.Error = failures.back().error;
    }
    for (const auto& failure : failures) record.StepFailures.push_back({failure.step, failure.error});
    for (const Kind kind : summary.Kinds())
        record.Kinds.push_back(MakeRow<R>(KindName(kind), summary.Row(kind)));
    record.Totals = MakeRow<R>("total", summary.Totals());
    // Replaces the text MakeRow() derived from the state of the totals, which would read "not
    // run".
    record.Totals.Status = summary.Success() ? "done" : "failed";
    for (const auto& problem : summary.Problems())
        record.Problems.push_back(
            {KindName(problem.kind), problem.file, problem.status, problem.error, problem.records});
    // Every number is finite and every text is the program's own or an error text made valid
    // UTF-8 by the codec, so encoding cannot fail.
    auto text = entity::MarshalIndent(record);
    return text ? *text + "\n" : std::string();
}

}  // namespace

// Turns the run type known at run time into the template argument Encode() needs.
std::string Summary::Json() const {
    if (run_ == Run::Export)
        return Encode<Run::Export>(*this, info_, started_, ended_, exitStatus_, failures_);
    return Encode<Run::Import>(*this, info_, started_, ended_, exitStatus_, failures_);
}

std::string Summary::FileName() const {
    return std::string(run_ == Run::Export ? DataDirectory::k_exportSummary : DataDirectory::k_importSummary);
}

Result<void> Summary::Write(const std::string& dir) const {
    std::error_code ec;
    // A missing directory, or one that cannot be examined, comes back as an error and not as an
    // exception, and nothing is created.
    if (!std::filesystem::is_directory(dir, ec)) return Errorf("%s is not a directory", dir);
    auto data = platform::Directory::Open(dir);
    if (!data) return data.error();
    // The JSON is built at this moment, so whatever is counted or finished afterwards reaches the
    // file only through another Write(). The mode lets only the owner read and write it.
    return data->Replace(FileName(), Json(), 0600);
}

}  // namespace kmt::usecase
