#include "controller/run/watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "controller/run/progress.hpp"
#include "fakes/recording_sleeper.hpp"

namespace kmt::controller::run {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The watch is the sleeper a run's clients and use case are given: each pause is still made, in
// full, through the sleeper it wraps, whether or not a progress line is shown.
TEST(Watch, MakesEveryPauseThroughTheSleeperItWraps) {
    test::RecordingSleeper pauses;
    Watch watch(pauses);
    watch.Sleep(1000ms);
    std::ostringstream screen;
    Progress progress(usecase::Summary::Run::Import, screen, [] { return 0.0; }, {});
    watch.SetProgress(&progress);
    watch.Sleep(100ms);
    watch.SetProgress(nullptr);
    watch.Sleep(0ms);
    EXPECT_THAT(pauses.pauses, ElementsAre(1000ms, 100ms, 0ms));
}

TEST(Watch, TellsTheProgressLineWhatEachRequestCostWhileOneIsShown) {
    test::RecordingSleeper pauses;
    Watch watch(pauses);
    std::ostringstream screen;
    Progress progress(usecase::Summary::Run::Export, screen, [] { return 0.0; }, {});
    progress.StepStarted("ExportDevices", {usecase::Kind::Devices});
    progress.Counted(usecase::Kind::Devices, usecase::Outcome::Read, 4);
    const std::string url = "http://127.0.0.1:80/api/devices";
    net::RequestRecord record{"GET", url, 200, 250ms};
    watch.Answered(record);  // no progress line yet: nothing to tell
    EXPECT_EQ(progress.SecondsLeft(), 0);
    watch.SetProgress(&progress);
    watch.Answered(record);
    EXPECT_GT(progress.SecondsLeft(), 0);
}

}  // namespace
}  // namespace kmt::controller::run
