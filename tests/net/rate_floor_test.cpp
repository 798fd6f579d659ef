#include "net/rate_floor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kmt::net {
namespace {

using namespace std::chrono_literals;

// One turn of the transfer loop: seconds since the request began, bytes moved so far, whether the
// answer has begun.
struct Turn {
    double at;
    std::int64_t moved;
    bool begun;
};

// The first turn at which the floor gives up, and what it measured then.
std::optional<std::pair<double, std::int64_t>> firstTooSlow(RateFloor floor, const std::vector<Turn>& turns) {
    const auto start = RateFloor::Clock::time_point{} + 1000s;
    for (const auto& turn : turns) {
        const auto now = start + std::chrono::duration_cast<RateFloor::Clock::duration>(
                                     std::chrono::duration<double>(turn.at));
        if (auto slow = floor.TooSlow(now, turn.moved, turn.begun)) return std::pair{turn.at, *slow};
    }
    return std::nullopt;
}

// Turns every half second from `from` to `to`, moving `per_second` bytes a second after `base`.
std::vector<Turn> steady(double from, double to, std::int64_t base, double per_second, bool begun = true) {
    std::vector<Turn> turns;
    for (double t = from; t <= to + 1e-9; t += 0.5)
        turns.push_back({t, base + static_cast<std::int64_t>((t - from) * per_second), begun});
    return turns;
}

TEST(RateFloor, MeasuresWholeWindowsFromTheAnswersFirstByte) {
    struct Case {
        const char* name;
        long rate;
        long window;
        std::vector<Turn> turns;
        std::optional<std::pair<double, std::int64_t>> given_up;
    };
    auto joined = [](std::vector<Turn> a, const std::vector<Turn>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"no answer yet: the stall limit's matter", 10, 5, steady(0, 60, 300, 0, false), std::nullopt},
        {"no floor", 0, 5, steady(0, 60, 300, 0.5), std::nullopt},
        {"no window", 10, 0, steady(0, 60, 300, 0.5), std::nullopt},
        {"a trickle, given up one window after the answer began", 10, 5, steady(2, 60, 300, 0.5),
         std::pair{7.0, std::int64_t{2}}},
        {"at the floor exactly", 10, 5, steady(0, 60, 300, 10), std::nullopt},
        {"a burst, then a trickle: given up when the burst leaves the window", 10, 5,
         joined(steady(0, 2, 300, 500), steady(2.5, 60, 1300, 1)), std::pair{7.0, std::int64_t{4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstTooSlow(RateFloor(c.rate, std::chrono::seconds(c.window)), c.turns), c.given_up);
    }
}

}  // namespace
}  // namespace kmt::net
