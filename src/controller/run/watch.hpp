// The process's watch over what a run does outside itself: at debug level one line per request
// (method, path, status, milliseconds; never a body, a password or a secret query value), at
// trace level one line per pause, and both passed on to the progress line while one is shown.
#pragma once

#include <chrono>

#include "base/sleeper.hpp"
#include "net/request_observer.hpp"

namespace kmt::controller::run {

class Progress;

class Watch final : public net::RequestObserver, public SleepObserver {
public:
    void Answered(const net::RequestRecord& record) override;
    void Pausing(std::chrono::milliseconds duration) override;

    // The progress line told of each request and pause; nullptr for none.
    void SetProgress(Progress* progress) { progress_ = progress; }

private:
    Progress* progress_ = nullptr;
};

// The one watch, set as the observer of every HTTP client and real sleeper on the first call.
Watch& InstallWatch();

}  // namespace kmt::controller::run
