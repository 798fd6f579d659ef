// What an operation leaves to be done behind it, in the order it was handed over, while the
// operation goes on with its next reads: writing its files, putting them on disk, telling the tally
// and the log what came of them. A whole export does that work on a thread of its own; everything
// else does it at once (WriteNow).
#pragma once

#include <functional>
#include <utility>

#include "base/result.hpp"

namespace kmt::usecase {

class WriteBehind {
public:
    using Task = std::function<Result<void>()>;
    // What a task costs: a light one (a count, a log line) is done at once when nothing is waiting
    // before it; a heavy one (a file written, the file system flushed) never holds up the caller.
    enum class Weight { Light, Heavy };
    // After the first task that failed no further task runs, but one that only makes durable what
    // was already written (a flush) still does.
    enum class AfterFailure { Skipped, Runs };

    virtual ~WriteBehind() = default;

    // Runs `task` once everything handed over before it has run: the task's own result when it
    // ran at once, the earlier failure when one is known, success when it was left for later. A task
    // that hands over another one while it runs has it done at once, as part of itself.
    virtual Result<void> Then(Task task, Weight weight = Weight::Light,
                              AfterFailure after_failure = AfterFailure::Skipped) = 0;
    // Whether a task failed: the caller starts nothing new (no request, no file).
    virtual bool Failed() const = 0;
    // The first failure; an empty error while none happened.
    virtual Error Failure() const = 0;
    // Waits until every task handed over so far has run; the first failure.
    virtual Result<void> Settle() = 0;
};

// Does each task as it is handed over: the caller sees each failure where it happens and decides
// what comes next, so nothing is ever left undone behind it.
class WriteNow final : public WriteBehind {
public:
    Result<void> Then(Task task, Weight = Weight::Light, AfterFailure = AfterFailure::Skipped) override {
        return task();
    }
    bool Failed() const override { return false; }
    Error Failure() const override { return {}; }
    Result<void> Settle() override { return Ok(); }
};

// The one WriteNow of the callers that are given no write-behind.
inline WriteBehind& WrittenNow() {
    static WriteNow now;
    return now;
}

}  // namespace kmt::usecase
