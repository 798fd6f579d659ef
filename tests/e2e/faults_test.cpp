// The built program against servers that misbehave and beside runs of its own: a server that stops
// answering, error pages where data was asked for, and a second run started while one is going.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/install_tree.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"

namespace kmt {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Unlike the export tests, nothing is shared here: a test that needs a server starts one with its
// own faults, and a new tree for each test means that no lock file is left from another.
class FaultsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.WriteVersion("3.2.13");
        tree_.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    }
    fs::path data() const { return tree_.bin() / "data"; }
    // The lock file lies beside the data directory, not in it, so clearing the data cannot remove
    // it.
    fs::path lockFile() const { return tree_.bin() / "KelvoMigrationTool.lock"; }

    test::InstallTree tree_;
};

TEST_F(FaultsE2E, ARequestThatStallsFailsAtTheLimitNamingItsURL) {
    // The answer would take 30 seconds and the limit is 1, so the run has to give up long before
    // the server replies.
    test::StandinProcess stalling(
        {"--role", "legacy", "--quiet", "--fault", R"({"path": "/api/devices", "delay_ms": 30000})"});
    ASSERT_TRUE(stalling.ok()) << stalling.error();
    const auto run =
        tree_.Run({"export", "device", "--source-port", stalling.port_text(), "--stall-limit", "1"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("http://127.0.0.1:" + stalling.port_text() + "/api/devices"));
    EXPECT_THAT(run.out, HasSubstr("within the stall limit of 1 seconds"));

    // A value that is not a number is refused with a message naming the flag, so a typing error
    // cannot quietly turn into some other limit. The exact status is left open.
    const auto refused = tree_.Run({"export", "device", "--stall-limit", "soon"});
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.out + refused.err, HasSubstr("stall-limit"));
}

TEST_F(FaultsE2E, AnAnswerThatTricklesInIsGivenUpBelowTheMinimumRate) {
    // Ten bytes a second: the stall check never fires, the minimum rate does.
    test::StandinProcess trickling(
        {"--role", "legacy", "--quiet", "--fault", R"({"path": "/api/devices", "trickle_ms": 100})"});
    ASSERT_TRUE(trickling.ok()) << trickling.error();
    const auto run = tree_.Run({"export", "device", "--source-port", trickling.port_text(), "--stall-limit",
                                "2", "--min-rate", "1000"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("http://127.0.0.1:" + trickling.port_text() + "/api/devices"));
    EXPECT_THAT(run.out, HasSubstr("in the last 2 seconds, below the minimum rate of 1000 bytes per second"));

    const auto refused = tree_.Run({"export", "device", "--min-rate", "-5"});
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.out + refused.err, HasSubstr("min-rate"));
}

TEST_F(FaultsE2E, ErrorPagesKeptAsDataAreListedAndTheExportEndsWithStatusTwo) {
    const auto database = test::TestDatabase();
    if (!database) GTEST_SKIP() << "no test PostgreSQL";
    tree_.WriteConfigs("127.0.0.1", database->port, "postgres", database->password);
    test::StandinProcess faulty(
        {"--role", "legacy", "--quiet", "--fault",
         R"({"path": "/api/ConfigCenter/site/{site}/config/records/ip/{ip}", "nth": 1, "times": 1, "status": 401, "body": "<html>401 Unauthorized</html>"})",
         "--fault",
         R"({"path": "/resources/icons/url/{8d3e4c9b-halle2}.gif", "status": 500, "body": "<html>oops</html>"})",
         // An icon four devices share: one file kept wrong, listed once with the four.
         "--fault",
         R"({"path": "/resources/icons/url/{b51f0e3c-switch}.png", "times": 10, "status": 404, "body": "gone"})"});
    ASSERT_TRUE(faulty.ok()) << faulty.error();

    const auto run = tree_.Run({"export", "all", "--source-port", faulty.port_text()});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Export success"));
    EXPECT_THAT(run.err, HasSubstr("3 files kept from answers that were not a success or not downloaded:\n"));
    EXPECT_THAT(run.err, HasSubstr("  groups {8d3e4c9b-halle2}.gif: status 500 (groups: "));
    EXPECT_THAT(run.err, HasSubstr("  devices dev_images/{b51f0e3c-switch}.png: status 404 (devices: "));
    EXPECT_THAT(run.err, HasSubstr("  config-center files configcenter.json: status 401, content of "));

    const auto summary = nlohmann::json::parse(test::ReadText(data() / "export-summary.json"));
    EXPECT_EQ(summary["result"], "problems");
    EXPECT_EQ(summary["exit_status"], 2);
    EXPECT_FALSE(summary["site"].get<std::string>().empty());
    ASSERT_EQ(summary["problems"].size(), 3u) << summary.dump();
    const auto& icon = summary["problems"][0];
    EXPECT_EQ(icon["kind"], "groups");
    EXPECT_EQ(icon["file"], "{8d3e4c9b-halle2}.gif");
    EXPECT_EQ(icon["status"], 500);
    EXPECT_EQ(icon["records"].size(), 1u) << icon.dump();
    EXPECT_FALSE(icon.contains("error"));
    const auto& shared = summary["problems"][1];
    EXPECT_EQ(shared["file"], "dev_images/{b51f0e3c-switch}.png");
    EXPECT_EQ(shared["records"].size(), 4u) << shared.dump();
    const auto& content = summary["problems"][2];
    EXPECT_EQ(content["kind"], "config-center files");
    EXPECT_EQ(content["file"], "configcenter.json");
    EXPECT_EQ(content["status"], 401);
    // The bodies are kept as they came.
    EXPECT_EQ(test::ReadText(data() / "{8d3e4c9b-halle2}.gif"), "<html>oops</html>");
    // "<html>401 Unauthorized</html>" in the file's encoding of contents.
    EXPECT_THAT(test::ReadText(data() / "configcenter.json"),
                HasSubstr("PGh0bWw+NDAxIFVuYXV0aG9yaXplZDwvaHRtbD4="));
}

// Holds the one-run lock as another run would, with its process id in the file.
class HeldLock {
public:
    // The lock belongs to this open file, not to the process, so a program that opens the path
    // itself meets it as a foreign lock. LOCK_NB makes the constructor fail at once if the lock is
    // already taken.
    explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The conditions run from left to right, so a failed open is never followed by a lock or a
        // write on a bad descriptor.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::write(fd_, pid.data(), pid.size()) < 0)
            throw std::runtime_error("cannot hold the lock");
    }
    // Closing the descriptor gives up the lock; the file and the process id in it stay.
    ~HeldLock() { ::close(fd_); }

private:
    int fd_;
};

TEST_F(FaultsE2E, EveryRunThatWritesIsRefusedAtOnceWhileAnotherHoldsTheLock) {
    test::WriteText(data() / "devices.json", "kept");
    HeldLock other(lockFile());
    const std::vector<std::vector<std::string>> runs = {
        {"export", "device", "--source-port", "1"},
        {"export", "all", "--source-port", "1"},
        {"import", "device", "--dest-port", "1"},
        {"import", "all", "--dest-port", "1"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto run = tree_.Run(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The program takes the process id from the lock file, where HeldLock wrote the id of this
        // test process.
        EXPECT_THAT(run.out, HasSubstr("another run is in progress: " + lockFile().string() +
                                       " is held by process " + std::to_string(::getpid())));
        EXPECT_EQ(test::ReadText(data() / "devices.json"), "kept");
        EXPECT_EQ(test::FilesIn(data()), std::vector<std::string>{"devices.json"}) << "no summary either";
    }
    // The wizard asks first, then is refused.
    const auto wizard = tree_.Run({}, {.stdinText = "Export from Talvik\nhttp\n1\nadmin\npelk\ny\n"});
    // The refused wizard ends by itself with status 1 and skips the final wait; with the wait it
    // would need a signal to stop.
    EXPECT_EQ(wizard.status, 1) << wizard.out << wizard.err;
    EXPECT_THAT(wizard.out, HasSubstr("another run is in progress"));
    EXPECT_THAT(wizard.out, HasSubstr("Export fail"));
    EXPECT_EQ(wizard.out.find("Press Ctrl+C"), std::string::npos);
    EXPECT_EQ(test::FilesIn(data()), std::vector<std::string>{"devices.json"});
}

TEST_F(FaultsE2E, ASecondExportWhileOneRunsFailsAtOnceAndTheFirstEndsComplete) {
    // The device list comes after a pause, so the first run is still going when the second starts.
    test::StandinProcess slow({"--role", "legacy", "--quiet", "--fault",
                               R"({"path": "/api/devices", "nth": 1, "times": 1, "delay_ms": 3000})"});
    ASSERT_TRUE(slow.ok()) << slow.error();
    const std::vector<std::string> args = {"export", "device", "--source-port", slow.port_text()};
    // The explicit policy starts the run at once on its own thread; the default could put it off
    // until get(). The future's destructor waits for the run, so the captured references stay
    // valid even if a check below returns early.
    auto first = std::async(std::launch::async, [&] { return tree_.Run(args); });
    // The first run has the lock once its process id is in the file (a fresh tree has none).
    std::string holder;
    // The newline marks the process id as complete. A read that comes between the creation of the
    // file and the write finds none and tries again.
    while ((holder = fs::exists(lockFile()) ? test::ReadText(lockFile()) : "").find('\n') ==
           std::string::npos) {
        // The 10 ms wait paces the loop and also notices a first run that ended early, which would
        // otherwise keep the loop going forever.
        ASSERT_NE(first.wait_for(std::chrono::milliseconds(10)), std::future_status::ready)
            << "the first run ended before it was seen holding the lock";
    }
    const auto second = tree_.Run(args);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    // The id is cut at the newline: "1234\n" becomes "1234".
    EXPECT_THAT(second.out, HasSubstr("is held by process " + holder.substr(0, holder.find('\n'))));

    const auto done = first.get();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    // Listed after both runs have ended, so a complete set also shows that the refused run cleared
    // nothing of the first one's work. Sets are compared because the order of the listing does not
    // matter.
    const auto files = test::FilesIn(data());
    const std::vector<std::string> expected = {
        "dev_images/{b51f0e3c-switch}.png", "dev_images/{c2a9d4e1-router}.gif",
        "dev_images/{d7e8f9a0-camera}.jpg", "deviceAccessSetting.json", "devices.json"};
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              std::set<std::string>(expected.begin(), expected.end()));
}

TEST_F(FaultsE2E, TwoCopiesOfTheProgramDoNotImportOneDataDirectoryAtOnce) {
    // The first copy is still logging in when the second, of another installation, starts on the
    // same data directory.
    test::StandinProcess slow({"--role", "new", "--version-generation", "2", "--quiet", "--fault",
                               R"({"path": "/auth", "nth": 1, "times": 1, "delay_ms": 3000})"});
    ASSERT_TRUE(slow.ok()) << slow.error();
    test::TempDir work;
    test::WriteText(work.path() / "data/devices.json", "[]");
    tree_.WriteVersion("1.7.2");
    test::InstallTree other;
    other.WriteVersion("1.7.2");
    other.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    test::RunOptions in_work;
    in_work.cwd = work.path();
    const std::vector<std::string> args = {"import", "device",      "--dest-scheme",
                                           "http",   "--dest-port", slow.port_text()};
    auto first = std::async(std::launch::async, [&] { return tree_.Run(args, in_work); });
    const fs::path lock = work.path() / "KelvoMigrationTool.lock";
    std::string holder;
    while ((holder = fs::exists(lock) ? test::ReadText(lock) : "").find('\n') == std::string::npos) {
        ASSERT_NE(first.wait_for(std::chrono::milliseconds(10)), std::future_status::ready)
            << "the first run ended before it was seen holding the lock: " << first.get().out;
    }
    const auto second = other.Run(args, in_work);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("another run is in progress: " + lock.string() +
                                      " is held by process " + holder.substr(0, holder.find('\n'))));
    first.wait();
}

}  // namespace
}  // namespace kmt
