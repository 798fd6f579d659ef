// The minimum transfer rate: a request whose answer has begun and then moves fewer than
// `bytes_per_second` bytes per second over a whole window of the stall limit is given up. The wait
// for the answer's first byte is left to the stall limit alone, since a server may think long
// before it answers; a trickle that keeps the stall check quiet is caught here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace kmt::net {

class RateFloor {
public:
    using Clock = std::chrono::steady_clock;

    // 0 bytes per second or an empty window: no floor.
    RateFloor(long bytes_per_second, std::chrono::seconds window);

    bool Active() const { return bytes_per_second_ > 0 && window_.count() > 0; }

    // Told the bytes moved so far at `now`, and whether the answer has begun: the bytes moved over
    // the last window when that is below the floor, nothing otherwise (also while the answer has not
    // begun or one window has not yet passed since).
    std::optional<std::int64_t> TooSlow(Clock::time_point now, std::int64_t moved, bool answer_begun);

    // From a new transfer on: nothing measured yet.
    void Restart() {
        begun_.reset();
        samples_.clear();
    }

    long BytesPerSecond() const { return bytes_per_second_; }
    std::chrono::seconds Window() const { return window_; }

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t moved;
    };

    long bytes_per_second_;
    std::chrono::seconds window_;
    std::optional<Clock::time_point> begun_;
    std::deque<Sample> samples_;  // about one a second, oldest first, reaching back one window
};

}  // namespace kmt::net
