// The export's writer: while a whole export runs, the files it keeps are encoded, written and put
// on disk on a thread of their own, and what the run tells its summary and its log goes the same
// way, so everything happens in the order the run asked for it while the next reads are already
// on the wire. The first task that fails ends the run there: it tells its failure as the step's,
// nothing handed over after it runs (but the flushes), and the run's client starts no request.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/ports/write_behind.hpp"

namespace kmt::controller::run {

// A tally whose every report goes through `behind` to `inner`, so counts keep their place among
// the files written behind the reads.
class TallyBehind final : public usecase::Tally {
public:
    TallyBehind(usecase::Tally& inner, usecase::WriteBehind& behind) : inner_(inner), behind_(behind) {}

    void Count(usecase::Kind kind, usecase::Outcome outcome, std::int64_t n = 1) override;
    void Count(usecase::Kind kind, usecase::Reason reason, std::int64_t n = 1) override;
    void Advanced(usecase::Kind kind, std::int64_t n = 1) override;
    void Expect(const usecase::Workload& work) override;
    void Problem(usecase::Kind kind, std::string_view file, long status,
                 std::string_view error = {}) override;
    void Refers(usecase::Kind kind, std::string_view file, std::string_view record) override;
    void CountNamed(usecase::Kind kind, usecase::Reason reason, const usecase::Subject& subject) override;

    usecase::Tally& Inner() const { return inner_; }

private:
    usecase::Tally& inner_;
    usecase::WriteBehind& behind_;
};

class WriterThread final : public usecase::WriteBehind, public log::LineQueue {
public:
    // Told the first failure of a task, on the thread that ran it, before any later task runs.
    using FailureTeller = std::function<void(const Error&)>;

    // Does every task at once until Begin and after End.
    WriterThread() = default;
    ~WriterThread() override;
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // From now on tasks run behind the caller on the writer's thread; the first failure is told
    // to `tell`, and the shared logger's lines go through the writer too.
    void Begin(FailureTeller tell);
    // Waits for every task, stops the thread and gives the logger back its own lines; the first
    // failure since Begin.
    Result<void> End();

    Result<void> Then(Task task, Weight weight = Weight::Light,
                      AfterFailure after_failure = AfterFailure::Skipped) override;
    bool Failed() const override;
    Error Failure() const override;
    Result<void> Settle() override;

    bool Defer(std::function<void()> write) override;
    void Flush() override;

    // A tally that tells `inner` in the writer's order (at once while the writer does everything
    // at once); the writer keeps it.
    usecase::Tally& InOrder(usecase::Tally& inner);

private:
    struct Queued {
        Task task;
        AfterFailure afterFailure;
    };
    // Runs one task on the calling thread while it holds the writer's turn.
    void run(Task& task);
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the thread: a task is waiting, or the end
    std::condition_variable idle_;  // the callers of Settle: nothing is waiting or running
    std::deque<Queued> queue_;
    bool running_ = false;  // Begin was called and End not yet
    bool busy_ = false;     // a task runs, on the thread or at once on the caller's
    bool ending_ = false;
    std::optional<Error> failure_;
    FailureTeller tell_;
    std::thread thread_;
    std::vector<std::unique_ptr<TallyBehind>> tallies_;
};

}  // namespace kmt::controller::run
