// An export that did not finish, by the built program: failing or killed in its API-key step it
// leaves its data directory marked unfinished, and `import validate` and the checks of
// `import all` refuse it, naming the step; an export that finished leaves no mark.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;

class UnfinishedExport : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KMT_TEST_PG_PORT") == nullptr)
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        ASSERT_TRUE(db_.ok()) << db_.error();
        ASSERT_TRUE(legacy_.ok()) << legacy_.error();
        legacy_tree_.WriteVersion("3.2.13");
        legacy_tree_.WriteConfigs("127.0.0.1", db_.port(), "postgres", db_.password());
    }

    RunResult ExportAll() const {
        return legacy_tree_.Run(
            {"export", "all", "--source-port", legacy_.port_text(), "--source-password", "pelk"});
    }

    // The export's data directory in a new installation: `import validate`, then `import all`,
    // whose checks must refuse it before anything is sent (nothing listens on port 1), with
    // `refusal` (by default the mark's words).
    void ExpectRefused(const std::string& step, std::string refusal = {}) const {
        InstallTree new_tree;
        new_tree.WriteVersion("1.7.2");
        new_tree.WriteConfigs("127.0.0.1", db_.port(), "postgres", db_.password());
        fs::copy(legacy_tree_.bin() / "data", new_tree.bin() / "data", fs::copy_options::recursive);
        const std::string says =
            "export-unfinished.json: the export that wrote this directory did not finish: it stopped in " +
            step;

        const auto validated = new_tree.Run({"import", "validate"});
        EXPECT_EQ(validated.status, 1) << validated.out << validated.err;
        EXPECT_NE(validated.out.find("PROBLEM " + says + "; export again"), std::string::npos)
            << validated.out;
        EXPECT_EQ(validated.out.find("OK: no problems"), std::string::npos) << validated.out;

        const auto imported = new_tree.Run({"import", "all", "--dest-scheme", "http", "--dest-port", "1"});
        EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
        EXPECT_NE(imported.out.find("Checks: data directory: "), std::string::npos) << imported.out;
        EXPECT_NE(imported.out.find(refusal.empty() ? says : refusal), std::string::npos) << imported.out;
    }

    PgCluster db_;
    StandinProcess legacy_{{"--role", "legacy", "--quiet"}};
    InstallTree legacy_tree_;
};

TEST_F(UnfinishedExport, AnExportThatFinishedLeavesNoMarkAndPassesValidation) {
    const auto exported = ExportAll();
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    EXPECT_FALSE(fs::exists(legacy_tree_.bin() / "data/export-unfinished.json"));
    EXPECT_EQ(ReadText(legacy_tree_.bin() / "data/SHA256SUMS").find("export-unfinished"), std::string::npos);
    const auto validated = legacy_tree_.Run({"import", "validate"});
    EXPECT_EQ(validated.status, 0) << validated.out;
    EXPECT_NE(validated.out.find("OK: no problems"), std::string::npos) << validated.out;
}

TEST_F(UnfinishedExport, FailingInItsAPIKeyStepIsRefusedNamingTheStep) {
    ASSERT_EQ(db_.Sql("DROP TABLE public.apikeys").status, 0);
    const auto exported = ExportAll();
    ASSERT_EQ(exported.status, 1) << exported.out << exported.err;
    EXPECT_NE(exported.out.find("ExportAPIKeys: "), std::string::npos) << exported.out;
    EXPECT_FALSE(fs::exists(legacy_tree_.bin() / "data/SHA256SUMS"));
    // The checks name the first problem: the summary's, with the step and its error.
    ExpectRefused("ExportAPIKeys",
                  "export-summary.json: the export that wrote this directory did not succeed (it ended at "
                  "ExportAPIKeys: ");
}

TEST_F(UnfinishedExport, KilledInItsAPIKeyStepIsRefusedNamingTheStep) {
    // The key table stays locked, so the export waits in its key step until it is killed there.
    auto locked = std::async(std::launch::async, [this] {
        return db_.Sql(
            "BEGIN; LOCK TABLE public.apikeys IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60); COMMIT;");
    });
    auto exported = std::async(std::launch::async, [this] { return ExportAll(); });
    const fs::path mark = legacy_tree_.bin() / "data/export-unfinished.json";
    const fs::path lock = legacy_tree_.bin() / "KelvoMigrationTool.lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(mark) && ReadText(mark).find("\"ExportAPIKeys\"") != std::string::npos)) {
        ASSERT_NE(exported.wait_for(std::chrono::milliseconds(20)), std::future_status::ready)
            << "the export ended before it reached its key step: " << exported.get().out;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    // The run's own process id is in its lock file.
    const pid_t pid = std::stoi(ReadText(lock));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    const auto killed = exported.get();
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_EQ(
        db_.Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' "
                "AND pid <> pg_backend_pid()")
            .status,
        0);
    locked.wait();
    EXPECT_FALSE(fs::exists(legacy_tree_.bin() / "data/export-summary.json"));
    ExpectRefused("ExportAPIKeys");
}

}  // namespace
}  // namespace kmt::test
