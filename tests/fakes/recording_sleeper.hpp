// RecordingSleeper: a sleeper that returns at once and records every pause asked of it.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/sleeper.hpp"

namespace kmt::test {

class RecordingSleeper final : public Sleeper {
public:
    std::vector<std::chrono::milliseconds> pauses;
    // Called after each pause is recorded: a test can note the pause beside other events, or let
    // something happen once the code under test has waited a given number of times.
    std::function<void(std::chrono::milliseconds)> on_pause;

    void Sleep(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        if (on_pause) on_pause(duration);
    }
};

}  // namespace kmt::test
