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

// The process-wide real sleeper, for default arguments.
Sleeper& DefaultSleeper();

// Told of each pause a real sleeper is about to make, so a run can log its pauses and count them
// into the time it has left.
class SleepObserver {
public:
    virtual ~SleepObserver() = default;
    virtual void Pausing(std::chrono::milliseconds duration) = 0;
};
// The observer the real sleepers tell; nullptr (the default) for none. The caller keeps it alive
// while it is set.
void SetSleepObserver(SleepObserver* observer);

}  // namespace kmt
