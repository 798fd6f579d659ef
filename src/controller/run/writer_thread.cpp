#include "controller/run/writer_thread.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kmt::controller::run {

namespace {

// The writer whose task runs on this thread, if any: what that task hands over is part of it.
thread_local const WriterThread* t_running = nullptr;

class Running {
public:
    explicit Running(const WriterThread* writer) : previous_(t_running) { t_running = writer; }
    ~Running() { t_running = previous_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    const WriterThread* previous_;
};

}  // namespace

WriterThread::~WriterThread() {
    (void)End();
}

void WriterThread::Begin(FailureTeller tell) {
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        running_ = true;
        ending_ = false;
        failure_.reset();
        tell_ = std::move(tell);
    }
    thread_ = std::thread([this] { work(); });
    log::Get().SetLineQueue(this);
}

Result<void> WriterThread::End() {
    {
        std::unique_lock lock(mutex_);
        if (!running_) return Ok();
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Lines logged from here on are written at once again.
    log::Get().SetLineQueue(nullptr);
    std::lock_guard lock(mutex_);
    running_ = false;
    tell_ = nullptr;
    if (failure_) return *failure_;
    return Ok();
}

Result<void> WriterThread::Then(Task task, Weight weight, AfterFailure after_failure) {
    if (t_running == this) return task();
    std::unique_lock lock(mutex_);
    if (!running_) {
        lock.unlock();
        return task();
    }
    if (failure_ && after_failure == AfterFailure::Skipped) return *failure_;
    // Nothing waits before a light task: the caller does it at once rather than wake the thread.
    if (weight == Weight::Light && !failure_ && queue_.empty() && !busy_) {
        busy_ = true;
        lock.unlock();
        run(task);
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        if (failure_) return *failure_;
        return Ok();
    }
    queue_.push_back({std::move(task), after_failure});
    const std::optional<Error> failure = failure_;
    lock.unlock();
    wake_.notify_one();
    if (failure) return *failure;
    return Ok();
}

bool WriterThread::Failed() const {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
}

Error WriterThread::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_ ? *failure_ : Error{};
}

Result<void> WriterThread::Settle() {
    std::unique_lock lock(mutex_);
    // A task cannot wait for itself; at once, nothing is ever left waiting.
    if (running_ && t_running != this) idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) return *failure_;
    return Ok();
}

bool WriterThread::Defer(std::function<void()> write) {
    if (t_running == this) return false;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
    }
    // A line after the first failure is one the run would not have logged: it is dropped with the
    // rest.
    (void)Then([write = std::move(write)] {
        write();
        return Ok();
    });
    return true;
}

void WriterThread::Flush() {
    (void)Settle();
}

usecase::Tally& WriterThread::InOrder(usecase::Tally& inner) {
    for (const auto& tally : tallies_)
        if (&tally->Inner() == &inner) return *tally;
    tallies_.push_back(std::make_unique<TallyBehind>(inner, *this));
    return *tallies_.back();
}

void WriterThread::run(Task& task) {
    Result<void> done = Ok();
    {
        Running running(this);
        done = task();
    }
    if (done) return;
    std::unique_lock lock(mutex_);
    if (failure_) return;
    failure_ = done.error();
    std::erase_if(queue_, [](const Queued& queued) { return queued.afterFailure == AfterFailure::Skipped; });
    FailureTeller tell = tell_;
    lock.unlock();
    if (tell) {
        Running running(this);
        tell(done.error());
    }
}

void WriterThread::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || (!queue_.empty() && !busy_); });
        if (queue_.empty() || busy_) {
            if (ending_ && queue_.empty()) return;
            continue;
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        if (!failure_ || next.afterFailure == AfterFailure::Runs) {
            busy_ = true;
            lock.unlock();
            run(next.task);
            lock.lock();
            busy_ = false;
        }
        if (queue_.empty()) idle_.notify_all();
    }
}

void TallyBehind::Count(usecase::Kind kind, usecase::Outcome outcome, std::int64_t n) {
    (void)behind_.Then([this, kind, outcome, n] {
        inner_.Count(kind, outcome, n);
        return Ok();
    });
}

void TallyBehind::Count(usecase::Kind kind, usecase::Reason reason, std::int64_t n) {
    (void)behind_.Then([this, kind, reason, n] {
        inner_.Count(kind, reason, n);
        return Ok();
    });
}

void TallyBehind::Advanced(usecase::Kind kind, std::int64_t n) {
    (void)behind_.Then([this, kind, n] {
        inner_.Advanced(kind, n);
        return Ok();
    });
}

void TallyBehind::Expect(const usecase::Workload& work) {
    (void)behind_.Then([this, work] {
        inner_.Expect(work);
        return Ok();
    });
}

void TallyBehind::Refers(usecase::Kind kind, std::string_view file, std::string_view record) {
    (void)behind_.Then([this, kind, file = std::string(file), record = std::string(record)] {
        inner_.Refers(kind, file, record);
        return Ok();
    });
}

void TallyBehind::Problem(usecase::Kind kind, std::string_view file, long status, std::string_view error) {
    (void)behind_.Then([this, kind, file = std::string(file), status, error = std::string(error)] {
        inner_.Problem(kind, file, status, error);
        return Ok();
    });
}

void TallyBehind::CountNamed(usecase::Kind kind, usecase::Reason reason, const usecase::Subject& subject) {
    (void)behind_.Then([this, kind, reason, key = std::string(subject.key), name = std::string(subject.name),
                        error = std::string(subject.error)] {
        inner_.CountNamed(kind, reason, {key, name, error});
        return Ok();
    });
}

}  // namespace kmt::controller::run
