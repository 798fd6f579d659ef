/*
 * Blocks the calling thread for real pauses, through one sleeper shared process-wide.
 */
#include "base/sleeper.hpp"

#include <thread>

namespace kmt {

void RealSleeper::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

Sleeper& DefaultSleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

}  // namespace kmt
