// The tally of a run: the line that decides what became of a record reports it here, by kind of
// data and outcome or reason, and the run's summary only adds the reports up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "usecase/ports/kinds.hpp"
#include "usecase/ports/reasons.hpp"

namespace kmt::usecase {

// One record by name, for those who keep a line per record that did not arrive.
struct Subject {
    std::string_view key;    // the legacy key (see rules.hpp)
    std::string_view name;   // what an administrator knows it by
    std::string_view error;  // the server's, the disk's or the check's own words; empty when there are none
};

// Receives the outcome reports of a run (a report added here is one the export's writer must pass on
// in its order too: controller/run's TallyBehind). What arrived is counted by its outcome (read, written,
// created); what did not, by its reason, which says the outcome (reasons.hpp). A record that was
// created and whose later write (its placement, its settings, its label) failed is reported as
// failed too: it did not arrive whole.
class Tally {
public:
    virtual ~Tally() = default;
    // Read, Written, Created: the outcomes that need no reason.
    virtual void Count(Kind kind, Outcome outcome, std::int64_t n = 1) = 0;
    // `n` records skipped, failed or interrupted for `reason`.
    virtual void Count(Kind kind, Reason reason, std::int64_t n = 1) = 0;
    // `n` more records of the kind handled whose outcome is told later (the export writes a whole
    // list at its end): moves a live view of the run along and counts nothing.
    virtual void Advanced(Kind /*kind*/, std::int64_t /*n*/ = 1) {}
    // What the run still has to send and pause from now on, as soon as its decisions tell: moves a
    // live view's time left and counts nothing.
    virtual void Expect(const Workload& /*work*/) {}
    // The export kept a file whose answer was not a success (an error page stored as data), or
    // could not download it at all (`status` 0). `file` is relative to the data directory, with
    // forward slashes; `error` says more when there is more to say.
    virtual void Problem(Kind /*kind*/, std::string_view /*file*/, long /*status*/,
                         std::string_view /*error*/ = {}) {}
    // The record (a device, a group) whose file `file` is, told after the file was fetched, so that
    // a file kept from a failed answer is listed once with every record that refers to it.
    virtual void Refers(Kind /*kind*/, std::string_view /*file*/, std::string_view /*record*/) {}
    // Count for one record named: where the record is known, its skip or failure is told this
    // way; `subject.error` is the error that happened, for the reasons that take one.
    virtual void CountNamed(Kind kind, Reason reason, const Subject& subject) {
        (void)subject;
        Count(kind, reason, 1);
    }
};

// A tally that keeps nothing: for runs and tests that do not summarise.
class NoTally final : public Tally {
public:
    void Count(Kind, Outcome, std::int64_t = 1) override {}
    void Count(Kind, Reason, std::int64_t = 1) override {}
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
