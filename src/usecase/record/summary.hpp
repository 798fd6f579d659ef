// The summary of a whole export or import run: it adds up the tally's reports per kind of data,
// times the run's steps, and tells what the run did as a table for the console and as JSON kept
// beside the data so a run can be audited later.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "entity/meta.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/ports/tally.hpp"

namespace kmt::usecase {

struct SummaryRow {
    enum class State { NotRun, Done, Failed };
    std::int64_t read = 0;
    std::int64_t written = 0;  // the export: written into the data directory
    std::int64_t created = 0;  // the import: created or written on the new server
    std::int64_t updated = 0;  // the import: there already, written again
    std::int64_t exists = 0;
    std::int64_t ignored = 0;
    std::int64_t notTranslatable = 0;
    std::int64_t failed = 0;
    std::int64_t interrupted = 0;  // stopped by a signal before the server answered
    std::int64_t inDoubt = 0;      // sent, and the answer lost: neither created nor refused
    // Records whose reason makes the run end with problems (exit status 2).
    std::int64_t problems = 0;
    // Skips by their reason, in words.
    std::map<std::string, std::int64_t, std::less<>> reasons;
    double seconds = 0;
    State state = State::NotRun;

    std::int64_t Skipped() const { return exists + ignored + notTranslatable; }
};

// What a run is about, for the summary's header.
struct RunInfo {
    std::string url;               // the export's source, the import's target
    std::string user;              // the account the client logs in with
    std::string installedVersion;  // the installation's version file
    std::string serverVersion;     // the server's own version; empty when the client does not know it
    std::string dataDir;           // absolute
    std::string site;              // the site the client found at `url`; empty until it is known
};

// Told what a summary is told, as it happens, for a live view of the run.
class SummaryListener {
public:
    virtual ~SummaryListener() = default;
    virtual void StepStarted(std::string_view /*step*/, const std::vector<Kind>& /*kinds*/) {}
    virtual void Counted(Kind /*kind*/, Outcome /*outcome*/, std::int64_t /*n*/) {}
    virtual void Advanced(Kind /*kind*/, std::int64_t /*n*/) {}
    virtual void Expected(const Workload& /*work*/) {}
};

// Adds up what a run's use cases and clients report and what its steps did, and lists the files
// the export kept from answers that were not a success. A front end calls,
// in this order:
//   Begin(info)                         once, before the first step (records the start time);
//   PlanStep(name, kinds)               optionally, for each step of the run in its order, so the
//                                       rows of steps never reached show as "not run";
//   StepStarted(name, kinds)            before each step (the connection and the use case's
//                                       construction are steps that feed no kind);
//   StepEnded(name, error)              after it, with its error or nullptr;
//   Interrupted(signal)                 when a signal stopped the run;
//   Finish(success, exit_status)        once (records the end time);
// then Table() for standard error and, only when the run prepared the data directory (export)
// or found it (import), Write(dir). The summary itself is the run's Tally.
class Summary final : public Tally {
public:
    enum class Run { Export, Import };
    using Clock = std::function<double()>;           // seconds from any fixed point
    using WallClock = std::function<std::string()>;  // the local time, ISO 8601 with its offset

    explicit Summary(Run run, Clock clock = {}, WallClock wall_clock = {});

    void Begin(RunInfo info);
    void PlanStep(std::string_view step, const std::vector<Kind>& kinds);
    // The step's time goes to the first of its kinds; a planned step's kinds may be left out.
    void StepStarted(std::string_view step, const std::vector<Kind>& kinds);
    void StepEnded(std::string_view step, const Error* error);
    // The same, told later than they happened: at `at`, a reading of Now().
    void StepStarted(std::string_view step, const std::vector<Kind>& kinds, double at);
    void StepEnded(std::string_view step, const Error* error, double at);
    // The summary's clock now.
    double Now() const { return clock_(); }
    void Count(Kind kind, Outcome outcome, std::int64_t n = 1) override;
    void Count(Kind kind, Reason reason, std::int64_t n = 1) override;
    void Advanced(Kind kind, std::int64_t n = 1) override;
    void Expect(const Workload& work) override;
    void Problem(Kind kind, std::string_view file, long status, std::string_view error = {}) override;
    void Refers(Kind kind, std::string_view file, std::string_view record) override;
    // The site the client found on the server, once it is open.
    void Site(std::string site) { info_.site = std::move(site); }
    void Finish(bool success, int exit_status);
    // Marks the run as stopped by `signal_name` ("SIGINT") before it was done.
    void Interrupted(std::string signal_name) { interrupted_ = std::move(signal_name); }
    const std::string& InterruptedBy() const { return interrupted_; }

    // Tells `listener` (nullptr: nobody) of each step start and count from now on.
    void SetListener(SummaryListener* listener) { listener_ = listener; }

    const SummaryRow& Row(Kind kind) const { return rows_[static_cast<std::size_t>(kind)]; }
    // The kinds in the order the run's steps feed them.
    const std::vector<Kind>& Kinds() const { return order_; }
    SummaryRow Totals() const;
    bool Success() const { return success_; }

    // The header line, the rows, the totals row and, for a failed run, the step that failed.
    std::string Table() const;
    std::string Json() const;
    // Writes Json() as FileName() into `dir`, which must exist: the summary never makes it.
    Result<void> Write(const std::string& dir) const;
    std::string FileName() const;

    struct StepFailure {
        std::string step;
        std::string error;
    };
    // A file kept from an answer that was not a success, or not downloaded (status 0).
    struct FileProblem {
        Kind kind;
        std::string file;
        long status = 0;
        std::string error;
        std::vector<std::string> records;  // those that refer to the file, once each
    };
    // In the order they were first reported, each file once; listed under the table and kept as
    // "problems".
    const std::vector<FileProblem>& Problems() const { return problems_; }

private:
    SummaryRow& row(Kind kind) { return rows_[static_cast<std::size_t>(kind)]; }
    void counted(Kind kind, Outcome outcome, std::int64_t n);
    void listed(Kind kind);
    std::string header() const;

    Run run_;
    Clock clock_;
    WallClock wallClock_;
    RunInfo info_;
    std::string started_, ended_;
    std::array<SummaryRow, k_kindCount> rows_{};
    std::vector<Kind> order_;
    std::map<std::string, double, std::less<>> stepStarts_;
    std::map<std::string, std::vector<Kind>, std::less<>> stepKinds_;
    // Every step that failed, tolerated or not, in run order.
    std::vector<StepFailure> failures_;
    std::vector<FileProblem> problems_;
    bool success_ = false;
    int exitStatus_ = 0;
    SummaryListener* listener_ = nullptr;
    std::string interrupted_;  // the signal that stopped the run; empty when none did
};

}  // namespace kmt::usecase
