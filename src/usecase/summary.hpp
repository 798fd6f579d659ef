// The summary of a whole export or import run: per kind of data, how much was read, created,
// skipped (and why) and failed, and how long it took; printed as a table and kept as JSON in the
// data directory so a run can be audited later.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "usecase/tally.hpp"

namespace kmt::usecase {

enum class SkipReason { Exists, Ignored, NotTranslatable };

struct SummaryRow {
    enum class State { NotRun, Done, Failed };
    std::int64_t read =
        0;  // the export: read from the legacy server; the import: read from the data directory
    std::int64_t created = 0;          // the import: created or written on the new server
    std::int64_t exists = 0;           // skipped: already on the new server
    std::int64_t ignored = 0;          // skipped: not carried over by design
    std::int64_t notTranslatable = 0;  // skipped: names something the new server does not have
    std::int64_t failed = 0;
    double seconds = 0;
    State state = State::NotRun;

    std::int64_t Skipped() const { return exists + ignored + notTranslatable; }
};

// What a run's operations, clients and use case report to, in the order they happen.
class Summary {
public:
    enum class Run { Export, Import };
    using Clock = std::function<double()>;  // seconds from any fixed point

    explicit Summary(Run run, Clock clock = {});

    // The sequence runner calls these around each use-case operation, by the operation's name;
    // the time goes to the kinds the operation works on.
    void Started(std::string_view operation);
    void Ended(std::string_view operation, bool ok);

    // Counted by the client decorators and the use case.
    void Created(Kind kind, std::int64_t n = 1);
    void Skipped(Kind kind, SkipReason reason, std::int64_t n = 1);
    void Failed(Kind kind, std::int64_t n = 1);
    void Read(Kind kind, std::int64_t n);
    // A user the new server already has, as its user list named it before the import.
    void ExistingUser(std::string name) { existingUsers_.insert(std::move(name)); }

    // Completes the counts from the data directory's files once the run is over: what was
    // exported, or what the import read. On the import, whatever an operation that ran left
    // unaccounted is a skip when the operation succeeded and a failure when it failed.
    void Finish(const std::string& data_path, bool success);

    const SummaryRow& Row(Kind kind) const { return rows_[static_cast<std::size_t>(kind)]; }
    bool Success() const { return success_; }

    // The table for the console, one row per kind, and the JSON kept in the data directory.
    std::string Table() const;
    std::string Json() const;
    // Writes Json() as export-summary.json or import-summary.json into the data directory,
    // creating the directory when the run never got to it.
    Result<void> Write(const std::string& data_path) const;
    std::string FileName() const;

private:
    SummaryRow& row(Kind kind) { return rows_[static_cast<std::size_t>(kind)]; }
    // The read counts of the list files that both runs count the same way.
    void readListCounts(const std::string& data_path);
    void finishExport(const std::string& data_path);
    void finishImport(const std::string& data_path);

    Run run_;
    Clock clock_;
    std::array<SummaryRow, k_kindCount> rows_{};
    std::map<std::string, double, std::less<>> started_;
    std::set<std::string> existingUsers_;
    bool success_ = false;
};

}  // namespace kmt::usecase
