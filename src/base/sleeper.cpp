/*
 * Blocks the calling thread for each requested pause, after telling the process-wide observer, if
 * one is set, so it hears of a pause before the time passes.
 */
#include "base/sleeper.hpp"

#include <thread>

namespace kmt {

namespace {
SleepObserver* g_sleepObserver = nullptr;
}  // namespace

void SetSleepObserver(SleepObserver* observer) {
    g_sleepObserver = observer;
}

void RealSleeper::Sleep(std::chrono::milliseconds duration) {
    if (g_sleepObserver != nullptr) g_sleepObserver->Pausing(duration);
    std::this_thread::sleep_for(duration);
}

Sleeper& DefaultSleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

}  // namespace kmt
