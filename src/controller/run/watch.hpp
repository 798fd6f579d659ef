// A run's watch over what it does outside itself: at debug level one line per request (method,
// path, status, milliseconds; never a body, a password or a secret query value), at trace level
// one line per pause, and both passed on to the progress line while one is shown. The clients are
// given it in their configuration (requests), the clients and use cases as their sleeper (pauses).
#pragma once

#include <chrono>
#include <functional>

#include "base/sleeper.hpp"
#include "net/request_observer.hpp"
#include "usecase/ports/write_behind.hpp"

namespace kmt::controller::run {

class Progress;

class Watch final : public net::RequestObserver, public Sleeper {
public:
    // Pauses through `pause`, which outlives the watch.
    explicit Watch(Sleeper& pause = DefaultSleeper()) : pause_(pause) {}

    void Answered(const net::RequestRecord& record) override;
    // Logs and tells the pause, then makes it.
    void Sleep(std::chrono::milliseconds duration) override;

    // The progress line told of each request and pause; nullptr for none.
    void SetProgress(Progress* progress) { progress_ = progress; }
    // The progress line is told through `order` (nullptr: at once), where the run's summary tells it too.
    void SetOrder(usecase::WriteBehind* order) { order_ = order; }

private:
    // Tells the progress line, in the run's order.
    void tell(std::function<void(Progress&)> what);

    Sleeper& pause_;
    Progress* progress_ = nullptr;
    usecase::WriteBehind* order_ = nullptr;
};

}  // namespace kmt::controller::run
