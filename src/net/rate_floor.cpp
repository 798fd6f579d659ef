#include "net/rate_floor.hpp"

namespace kmt::net {

RateFloor::RateFloor(long bytes_per_second, std::chrono::seconds window)
    : bytes_per_second_(bytes_per_second), window_(window) {}

std::optional<std::int64_t> RateFloor::TooSlow(Clock::time_point now, std::int64_t moved, bool answer_begun) {
    if (!Active() || !answer_begun) return std::nullopt;
    if (!begun_) begun_ = now;
    // One sample a second is enough to measure a window of seconds, and keeps the list short
    // however often the transfer loop turns.
    if (samples_.empty() || now - samples_.back().at >= std::chrono::seconds(1))
        samples_.push_back({now, moved});
    // The oldest sample kept is the newest one at least a window old: the measure covers a whole
    // window, or a little more, never less.
    while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
    if (now - *begun_ < window_ || now - samples_.front().at < window_) return std::nullopt;
    const std::int64_t in_window = moved - samples_.front().moved;
    if (in_window >= static_cast<std::int64_t>(bytes_per_second_) * window_.count()) return std::nullopt;
    return in_window;
}

}  // namespace kmt::net
