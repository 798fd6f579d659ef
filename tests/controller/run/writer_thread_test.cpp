/*
 * Checks the WriterThread, which takes tasks and runs them behind its caller between Begin and
 * End, or at once outside that span. The first tests hand it small tasks that note their names,
 * and look at order, failures and the place of log lines. The last test runs a whole export of a
 * fake site twice, once writing at once and once through the writer, and demands the same result,
 * log, summary and files. The tasks share plain vectors without a lock, so a test reads them only
 * when nothing can be running: after Settle or End, or after a task done on the spot.
 */
#include "controller/run/writer_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "controller/run/whole_run.hpp"
#include "fakes/fake_threex.hpp"
#include "fakes/recording_sleeper.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/migrate/export.hpp"

namespace kmt::controller::run {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using usecase::WriteBehind;

// A heavy task that takes a while, so what is handed over after it has to wait behind it.
WriteBehind::Task slow(std::vector<std::string>& done, std::string name) {
    // `done` is held by reference and has to outlive the task; the name is copied, as the
    // parameter is gone by the time the task runs.
    return [&done, name] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done.push_back(name);
        return Ok();
    };
}

// The name is noted before the result is returned, so a task that fails shows up in `done` too. A
// name that is absent means the task was not run at all.
WriteBehind::Task note(std::vector<std::string>& done, std::string name, Result<void> result = Ok()) {
    return [&done, name, result] {
        done.push_back(name);
        return result;
    };
}

class WriterThreadTest : public test::Scratch {};

TEST_F(WriterThreadTest, DoesEverythingAtOnceOutsideBeginAndEnd) {
    WriterThread writer;
    std::vector<std::string> done;
    EXPECT_TRUE(writer.Then(note(done, "a"), WriteBehind::Weight::Heavy));
    // Without Begin the failure goes straight back to the caller and is not kept: "c" still runs
    // after it and Failed() stays false.
    const auto failed = writer.Then(note(done, "b", Error{"disk full"}), WriteBehind::Weight::Heavy);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full") << "the caller sees the task's own failure";
    EXPECT_TRUE(writer.Then(note(done, "c")));
    EXPECT_THAT(done, ElementsAre("a", "b", "c"));
    EXPECT_FALSE(writer.Failed());
}

TEST_F(WriterThreadTest, RunsTasksInTheOrderHandedOverWithLightOnesBehindHeavyOnes) {
    WriterThread writer;
    std::vector<std::string> done;
    writer.Begin({});
    // Light is the default weight. With nothing ahead of it the task runs inside Then, which is
    // why `done` can be read on the next line without a Settle.
    EXPECT_TRUE(writer.Then(note(done, "light first")));
    EXPECT_THAT(done, ElementsAre("light first")) << "nothing waited: done at once";
    // The 20 ms this task sleeps keep the writer busy while the next two are handed over, so they
    // have to queue although they are light.
    EXPECT_TRUE(writer.Then(slow(done, "heavy"), WriteBehind::Weight::Heavy));
    EXPECT_TRUE(writer.Then(note(done, "light behind")));
    // By the time this runs, Then is called from within a task. The inner task is done there and
    // then, not put at the end of the queue, so "inner" directly follows "outer".
    EXPECT_TRUE(writer.Then([&] {
        done.push_back("outer");
        // What a task hands over is part of it.
        EXPECT_TRUE(writer.Then(note(done, "inner")));
        return Ok();
    }));
    // Waits for all that was handed over; before this the vector may still be growing on the other
    // thread.
    ASSERT_TRUE(writer.Settle());
    EXPECT_THAT(done, ElementsAre("light first", "heavy", "light behind", "outer", "inner"));
    EXPECT_TRUE(writer.End());
}

TEST_F(WriterThreadTest, TheFirstFailureIsToldOnceAndOnlyFlushesRunAfterIt) {
    WriterThread writer;
    std::vector<std::string> done;
    std::vector<std::string> told;
    // The callback is told of a failure as it happens, apart from what Settle and End return.
    // Tests that pass {} go without it.
    writer.Begin([&](const Error& error) { told.push_back(error.message); });
    (void)writer.Then(slow(done, "written"), WriteBehind::Weight::Heavy);
    (void)writer.Then(note(done, "refused", Error{"create x: No space left on device"}),
                      WriteBehind::Weight::Heavy);
    (void)writer.Then(note(done, "count after it"));
    (void)writer.Then(note(done, "flush", Error{"sync: I/O error"}), WriteBehind::Weight::Heavy,
                      WriteBehind::AfterFailure::Runs);
    (void)writer.Then(note(done, "second failure", Error{"another"}), WriteBehind::Weight::Heavy);
    // Three tasks here carry an error, "refused", "flush" and "second failure"; the one returned
    // is the first in the order handed over.
    const auto settled = writer.Settle();
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().message, "create x: No space left on device");
    EXPECT_TRUE(writer.Failed());
    // "count after it" and "second failure" are missing because they came after the failure.
    // "flush" is there since it asked for AfterFailure::Runs, and its own error is dropped: `told`
    // still has one entry.
    EXPECT_THAT(done, ElementsAre("written", "refused", "flush"));
    EXPECT_THAT(told, ElementsAre("create x: No space left on device"));
    // Known from now on: nothing more is done, the caller hears of the failure.
    const auto later = writer.Then(note(done, "later"));
    // Before the Settle a task was accepted with its outcome unknown. Now Then itself returns the
    // first error and leaves the task undone.
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "create x: No space left on device");
    // The error is not used up by Settle: End returns it again, so a caller who looks only at End
    // hears of it too.
    const auto ended = writer.End();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "create x: No space left on device");
    EXPECT_THAT(done, ElementsAre("written", "refused", "flush"));
}

TEST_F(WriterThreadTest, LogLinesKeepTheirPlaceAmongTheTasks) {
    WriterThread writer;
    writer.Begin({});
    (void)writer.Then(
        [] {
            // Long enough for the main thread to log its own line and look for it while this task
            // is still running.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log::Get().Info("written behind");
            return Ok();
        },
        WriteBehind::Weight::Heavy);
    log::Get().Info("logged after it was handed over");
    EXPECT_FALSE(logHas("logged after it was handed over")) << "the line waits behind the task";
    // End lets the task finish and then writes the line that was held back, so the log reads as if
    // the task had been done when it was handed over.
    ASSERT_TRUE(writer.End());
    EXPECT_TRUE(logHasInOrder({"written behind", "logged after it was handed over"}));
    log::Get().Info("at once again");
    EXPECT_TRUE(logHas("at once again"));
}

// ------------------------------------------------------------ a whole export, behind or at once

entity::LinkThresholds thresholds(std::int64_t id, double packet_error) {
    entity::LinkThresholds t;
    t.ID = id;
    t.PacketErrorThreshold = packet_error;
    return t;
}

// A small site whose every link has thresholds of its own, so each gets a file.
void fillSite(test::FakeThreeX& threex) {
    threex.groups = std::vector<entity::Group>{{}};
    threex.groups->front().ID = 1;
    // The entry with ID 0 has a threshold of 0, while a link's is its own id, 1 to 40, so no
    // link's value equals it.
    threex.link_thresholds = std::vector<entity::LinkThresholds>{thresholds(0, 0)};
    std::vector<entity::Link> links;
    for (std::int64_t id = 1; id <= 40; ++id) {
        entity::Link link;
        link.ID = id;
        links.push_back(link);
        threex.thresholds_by_link[id] = thresholds(id, static_cast<double>(id));
    }
    threex.links_by_group[1] = links;
    std::vector<entity::Device> devices;
    for (int i = 1; i <= 5; ++i) {
        entity::Device device;
        device.ID = i;
        device.IP = "10.0.0." + std::to_string(i);
        devices.push_back(device);
        entity::DeviceAccessSetting access;
        access.IP = device.IP;
        threex.access_by_ip[device.IP] = access;
    }
    threex.devices = devices;
    // The name "admin" is what makes the export write pref_admin.json, a file one of the cases
    // below blocks.
    threex.users = std::vector<entity::User>{{}};
    threex.users->front().Username = "admin";
    threex.user_preferences = std::vector<entity::Preference>{{}};
}

// What one export left behind, with the times taken out so that two runs can be compared with ==.
struct Outcome {
    bool ok = false;
    std::string log;
    nlohmann::json summary;
    std::map<std::string, std::string> files;  // all but the summary, by path, with their content
    std::vector<std::string> calls;
};

// Turns a stamp such as [2024-01-02 03:04:05] into [time]; the rest of the line stays and is
// compared.
std::string withoutTimes(const std::string& log) {
    static const std::regex time(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\])");
    return std::regex_replace(log, time, "[time]");
}

// One `export all` of the fake site into `data`, where `blocked` names a file that cannot be
// written (a directory stands in its place) and `failing` a read that fails.
Outcome exportOnce(const fs::path& data, bool behind, const std::string& blocked,
                   const std::string& failing) {
    // Both ways of a case use the same directory, so the files of the run before have to go first.
    fs::remove_all(data);
    fs::create_directories(data);
    // Makes, for example, a directory groups.json with a child in it: the name is taken by
    // something that cannot be opened for writing, and is not empty either.
    if (!blocked.empty()) fs::create_directories(data / blocked / "in the way");
    Outcome outcome;
    auto threex = std::make_unique<test::FakeThreeX>();
    fillSite(*threex);
    if (!failing.empty()) threex->fail[failing] = Error{"refused by the fake"};
    // The run takes ownership of the fake, so its list of calls is brought out through this
    // callback. `outcome` is captured by reference and is declared first so that it outlives the
    // fake.
    threex->when_gone = [&outcome](const std::vector<std::string>& calls) { outcome.calls = calls; };

    ExportSeams seams;
    seams.data_path = data.string();
    seams.progress = ProgressChoice::Off;
    // The signal and exit hooks do nothing, so a run inside the test leaves the test process's
    // signals alone and cannot end it.
    seams.hold_signals = [] {};
    seams.wait_for_signal = [] {};
    seams.exit = [](int) {};
    if (behind) seams.writer = std::make_shared<WriterThread>();
    // A unique_ptr cannot be captured by a lambda that has to be copyable, so it sits in a shared
    // holder. It is moved out on the first open; a second one would get null.
    auto owned = std::make_shared<std::unique_ptr<test::FakeThreeX>>(std::move(threex));
    seams.open_client = [owned](const Connection&,
                                usecase::Tally&) -> Result<std::unique_ptr<usecase::ThreeX>> {
        return std::unique_ptr<usecase::ThreeX>(std::move(*owned));
    };
    auto pauses = std::make_shared<test::RecordingSleeper>();
    seams.new_use_case = [writer = seams.writer, data, pauses](usecase::ThreeX& client,
                                                               usecase::Summary& summary) {
        usecase::ExportSetup setup;
        setup.installation.version = std::string("3.2.13");
        setup.installation.database = usecase::modules::DB{};
        setup.prepare_data_path = [data]() -> Result<std::string> { return data.string(); };
        // The setup takes a bare pointer; the lambda's copy of the shared pointer keeps the
        // sleeper alive for as long as the seams.
        setup.sleeper = pauses.get();
        // Counts have to keep their place among the waiting writes, so with a writer they go
        // through InOrder. Without one they go straight into the summary, and `behind` is null.
        setup.tally = writer ? &writer->InOrder(summary) : &summary;
        setup.behind = writer.get();
        return usecase::NewExport(client, setup);
    };
    {
        test::CapturedLog log;
        WholeRun run(seams);
        outcome.ok = run.Run(Connection{});
        // Called before the log text is taken, so what the report logs is compared as well.
        run.Report(run.ExitStatus());
        outcome.log = withoutTimes(log.Text());
    }
    outcome.summary = nlohmann::json::parse(test::ReadText(data / "export-summary.json"));
    // Durations and start and end times differ from run to run; everything else in the summary has
    // to match.
    for (auto& kind : outcome.summary["kinds"]) kind.erase("seconds");
    outcome.summary["totals"].erase("seconds");
    for (const char* key : {"started", "ended"}) outcome.summary.erase(key);
    for (const auto& file : test::FilesIn(data))
        if (file != "export-summary.json") outcome.files[file] = test::ReadText(data / file);
    return outcome;
}

class WholeExportBehind : public test::Scratch {};

TEST_F(WholeExportBehind, TellsAndLeavesEverythingAsTheExportThatWritesAtOnce) {
    struct Case {
        const char* what;
        std::string blocked;  // a file that cannot be written
        std::string failing;  // a read that fails
    };
    // The blocked names come from fillSite: links 1 to 40, user admin. In the last case a write
    // and a read both fail, and the two ways must still tell the same story.
    const Case cases[] = {
        {"everything written", "", ""},
        {"a settings file", "suppress.json", ""},
        {"the groups", "groups.json", ""},
        {"the device list", "devices.json", ""},
        {"a link's thresholds", "link_threshold_7.json", ""},
        {"the link list", "links.json", ""},
        {"a user's preferences", "pref_admin.json", ""},
        {"a read after files that wait", "", "GetConfigCenter"},
        {"a file before a failing read", "link_threshold_39.json", "GetConfigCenter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto now = exportOnce(dir() / "data", false, c.blocked, c.failing);
        const auto behind = exportOnce(dir() / "data", true, c.blocked, c.failing);
        EXPECT_EQ(behind.ok, now.ok);
        EXPECT_EQ(behind.log, now.log);
        EXPECT_EQ(behind.summary, now.summary);
        EXPECT_EQ(behind.files, now.files);
        // The reads the export made at once are made behind too, in that order; more may have
        // gone out while a failed file was still being written, never a write.
        ASSERT_GE(behind.calls.size(), now.calls.size());
        // The last call is left out because further reads may stand before it: A, B, LogOut at
        // once against A, B, C, LogOut behind passes. The size check above keeps std::equal from
        // reading past the end of the longer list's counterpart.
        EXPECT_TRUE(std::equal(now.calls.begin(), now.calls.end() - 1, behind.calls.begin()));
        EXPECT_EQ(behind.calls.back(), "LogOut");
    }
}

}  // namespace
}  // namespace kmt::controller::run
