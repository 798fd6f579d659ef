// A run's stop request: asked for by a signal, looked at before each request or write, so the
// work in flight finishes and nothing new starts.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"

namespace kmt {

class StopRequest {
public:
    // Answers the signal that asked the run to stop, 0 while none did.
    using Source = std::function<int()>;

    explicit StopRequest(Source source = {}) : source_(std::move(source)) {}

    // The signal that asked for the stop; 0 when none did.
    int Signal() const { return source_ ? source_() : 0; }
    bool Requested() const { return Signal() != 0; }
    // "SIGINT", "SIGTERM" or "signal <n>"; empty when no stop was asked for.
    std::string SignalName() const;

    // From now on requests pass again: the logout that closes an interrupted run.
    void AllowClosing() { closing_ = true; }
    // Fails with "stopped by SIGINT before <what>" while a stop is asked for and closing is not
    // allowed yet.
    Result<void> Check(const std::string& what) const;

private:
    Source source_;
    bool closing_ = false;
};

// "SIGINT" for 2, "SIGTERM" for 15, "signal <n>" otherwise.
std::string StopSignalName(int signal);

}  // namespace kmt
