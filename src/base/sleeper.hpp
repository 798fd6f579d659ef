// Sleeper: the pauses the program makes between writes, injectable so tests can observe them.
#pragma once

#include <chrono>

namespace kmt {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real pause of the shipped program.
class RealSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
};

// The process-wide real sleeper, for default arguments; it tells nobody of its pauses (a run
// injects a sleeper that does).
Sleeper& DefaultSleeper();

}  // namespace kmt
