// API keys into a throwaway PostgreSQL: set KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD (the test
// script does), otherwise these tests are skipped.

#include <atomic>
#include <chrono>
#include <thread>

#include "base/stop.hpp"
#include "postgres/postgres.hpp"
#include "support/import_fixture.hpp"
#include "support/pg_cluster.hpp"
#include "support/test_support.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::usecase {
namespace {

using test::ImportTest;

// Runs the key import against the shared test database. Rows and constraints there outlive a test,
// so SetUp empties the table and TearDown drops the constraint that deferKeyCheck may have added.
class APIKeysTest : public ImportTest {
protected:
    void SetUp() override {
        const auto database = test::TestDatabase();
        // GTEST_SKIP returns from SetUp, but TearDown still runs; deferredKeyCheck is false then,
        // so no connection is tried.
        if (!database) GTEST_SKIP() << "no test PostgreSQL";
        ImportTest::SetUp();
        db.DBAddr = "127.0.0.1";
        db.DBUsername = "postgres";
        db.DBPassword = database->password;
        db.DBPort = database->port;
        auto pool = postgres::New(modules::GatewayConnectionText(db));
        ASSERT_TRUE(pool) << pool.error().message;
        ASSERT_TRUE(pool.value()->Exec({"DELETE FROM public.apikeys", {}}));
    }

    void TearDown() override {
        if (deferredKeyCheck) {
            auto pool = postgres::New(modules::GatewayConnectionText(db));
            ASSERT_TRUE(pool) << pool.error().message;
            // IF EXISTS covers the case where the flag was set but adding the constraint failed.
            EXPECT_TRUE(pool.value()->Exec(
                {"ALTER TABLE public.apikeys DROP CONSTRAINT IF EXISTS kmt_test_deferred_key", {}}));
        }
        ImportTest::TearDown();
    }

    // Makes the key table refuse a repeated "key" at COMMIT only, so the INSERT succeeds and
    // the commit fails.
    void deferKeyCheck() {
        auto pool = postgres::New(modules::GatewayConnectionText(db));
        ASSERT_TRUE(pool) << pool.error().message;
        // Set before the statement runs, so TearDown cleans up whatever its outcome.
        deferredKeyCheck = true;
        auto added = pool.value()->Exec({R"(ALTER TABLE public.apikeys ADD CONSTRAINT kmt_test_deferred_key)"
                                         R"( UNIQUE ("key") DEFERRABLE INITIALLY DEFERRED)",
                                         {}});
        ASSERT_TRUE(added) << added.error().message;
    }

    // Builds the Import on the first call and returns the same one afterwards, so a summary passed
    // to a later call is ignored. A test that wants another summary or a fresh Import must reset
    // import_ first.
    Import& use(Summary* summary = nullptr) {
        if (!import_) {
            ImportSettings settings;
            settings.dataPath = dataPath();
            settings.sleeper = &sleeper;
            settings.tally = summary;
            import_ = std::make_unique<Import>(sorn, settings, db, false);
        }
        return *import_;
    }

    // Returns one line per key, sorted by name, for example "first s1 3 f t": name, secret, access
    // count, revoked, and whether createdAt equals the expected instant. An error comes back as
    // one line in angle brackets, so a failed query cannot pass for an empty table.
    std::vector<std::string> rows() {
        auto pool = postgres::New(modules::GatewayConnectionText(db));
        if (!pool) return {"<" + pool.error().message + ">"};
        // The time is compared inside the database, which keeps the result independent of how the
        // session's time zone would print it.
        auto rows = pool.value()->Query(
            {R"(SELECT "name", "secret", "accessCount", "isRevoked", "createdAt" = '2024-05-06T07:08:09Z' FROM public.apikeys ORDER BY "name")",
             {}});
        if (!rows) return {"<" + rows.error().message + ">"};
        std::vector<std::string> out;
        for (const auto& row : rows->rows) {
            out.push_back(row.Text(0).value() + " " + row.Text(1).value() + " " + row.Text(2).value() + " " +
                          row.Text(3).value() + " " + row.Text(4).value());
        }
        return out;
    }

    modules::DB db;
    std::unique_ptr<Import> import_;
    bool deferredKeyCheck = false;
};

// The quote in the secret s'2 would break a statement that pasted values into its text; the rows
// read back must show it unchanged.
const char* k_keys = R"([
  {"accessCount":3,"createdAt":"2024-05-06T07:08:09Z","createTime":1,"isRevoked":false,"key":"k1","name":"first","revokedAt":0,"secret":"s1","updatedAt":"2024-05-06T07:08:09Z","username":"admin","violationCount":0},
  {"accessCount":0,"createdAt":"2024-05-06T07:08:09Z","createTime":2,"isRevoked":true,"key":"k2","name":"second","revokedAt":0,"secret":"s'2","updatedAt":"2024-05-06T07:08:09Z","username":"op","violationCount":1}])";

TEST_F(APIKeysTest, InsertsMissingKeysOnceAndSkipsThemTheSecondTime) {
    ASSERT_TRUE(use().ImportAPIKeys());  // no api_keys.json: nothing to do
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(logHas("apikeys"));

    write("api_keys.json", k_keys);
    auto first = use().ImportAPIKeys();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(rows(), (std::vector<std::string>{"first s1 3 f t", "second s'2 0 t t"}));
    EXPECT_TRUE(logHas("import apikeys success"));
    EXPECT_FALSE(logHas("exist, skip"));

    // Drops the lines of the first run; its "import apikeys success" would otherwise fail the
    // check below that the second run does not log it.
    clearLog();
    ASSERT_TRUE(use().ImportAPIKeys());
    EXPECT_TRUE(logHasInOrder({"api key first exist, skip", "api key second exist, skip"}));
    EXPECT_FALSE(logHas("import apikeys success"));
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(APIKeysTest, ARefusedRowLeavesTheTableAsItWas) {
    // Two keys of the file share a new name: the table's unique name refuses the second, so the
    // one INSERT fails and none of them goes in.
    write("api_keys.json", R"([
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"a","name":"dup","secret":"x","username":"u"},
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"b","name":"dup","secret":"y","username":"u"}])");
    EXPECT_FALSE(use().ImportAPIKeys());
    EXPECT_TRUE(rows().empty());

    // A file that is present but not JSON is an error, whereas a missing file counts as nothing to
    // do.
    write("api_keys.json", "not json");
    EXPECT_FALSE(use().ImportAPIKeys());
}

TEST_F(APIKeysTest, ACommitThatFailsIsReturnedAndNoKeyCountsAsCreated) {
    // The two keys below have different names, so the table's unique name lets both in; only the
    // repeated "key" is refused, and only at COMMIT.
    deferKeyCheck();
    write("api_keys.json", R"([
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"same","name":"one","secret":"x","username":"u"},
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"same","name":"two","secret":"y","username":"u"}])");
    Summary summary(Summary::Run::Import);
    auto result = use(&summary).ImportAPIKeys();
    ASSERT_FALSE(result);
    // rfind with position 0 finds the text only at the very start, so this checks a prefix: the
    // error must come from the commit and not from the INSERT.
    EXPECT_EQ(result.error().message.rfind("Postgres: error on commit transaction: ", 0), 0u)
        << result.error().message;
    // 23505 is PostgreSQL's SQLSTATE for a unique violation.
    EXPECT_NE(result.error().message.find("23505"), std::string::npos) << result.error().message;
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(summary.Row(Kind::APIKeys).read, 2);
    // The INSERT had succeeded, so counting keys as created before the commit would give 2 here.
    // Both must move to failed instead.
    EXPECT_EQ(summary.Row(Kind::APIKeys).created, 0);
    EXPECT_EQ(summary.Row(Kind::APIKeys).failed, 2);
}

TEST_F(APIKeysTest, KeysThatGoInCountAsCreatedAndExisting) {
    write("api_keys.json", k_keys);
    ASSERT_TRUE(use().ImportAPIKeys());
    // The Import made above has no tally. Without this reset, use(&summary) would return it and
    // the summary would stay empty.
    import_.reset();
    Summary summary(Summary::Run::Import);
    write("api_keys.json", R"([
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"k3","name":"third","secret":"z","username":"u"},
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"k1","name":"first","secret":"s1","username":"admin"}])");
    auto result = use(&summary).ImportAPIKeys();
    ASSERT_TRUE(result) << result.error().message;
    // k3 is new and k1 is already in the table: two read, one created, one existing with its
    // reason listed.
    EXPECT_EQ(summary.Row(Kind::APIKeys).read, 2);
    EXPECT_EQ(summary.Row(Kind::APIKeys).created, 1);
    EXPECT_EQ(summary.Row(Kind::APIKeys).exists, 1);
    EXPECT_EQ(summary.Row(Kind::APIKeys).reasons.count(ReasonText(Reason::APIKeyExists)), 1u);
}

TEST_F(APIKeysTest, MoreKeysThanOneStatementMayBindGoInTogetherOrNotAtAll) {
    // 7,000 keys of ten columns bind 70,000 values, more than one statement may carry.
    auto keys = [](bool last_repeats_first) {
        std::string json = "[";
        for (int i = 0; i < 7000; ++i) {
            // With the flag set, key k6999 gets the name n0 instead of n6999. The keys themselves
            // stay distinct, so only the unique name can refuse the row, and it sits at the very
            // end of the list.
            const int name = last_repeats_first && i == 6999 ? 0 : i;
            json +=
                (i ? "," : "") +
                std::string(
                    R"({"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"k)") +
                std::to_string(i) + R"(","name":"n)" + std::to_string(name) +
                R"(","secret":"s","username":"u"})";
        }
        return json + "]";
    };
    struct Case {
        const char* name;
        bool last_repeats_first;
        // Rows expected in the table afterwards. Zero also means that the import must return an
        // error.
        std::size_t rows;
    };
    const Case cases[] = {
        {"all new", false, 7000},
        // The table's unique name refuses a row of the last statement: the earlier ones are undone.
        {"the last key repeats the first's name", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = postgres::New(modules::GatewayConnectionText(db));
        ASSERT_TRUE(pool) << pool.error().message;
        // The first case leaves 7,000 rows, which would make the second case find existing keys
        // instead of inserting new ones.
        ASSERT_TRUE(pool.value()->Exec({"DELETE FROM public.apikeys", {}}));
        write("api_keys.json", keys(c.last_repeats_first));
        import_.reset();
        auto result = use().ImportAPIKeys();
        EXPECT_EQ(result.has_value(), c.rows != 0) << (result ? "" : result.error().message);
        EXPECT_EQ(rows().size(), c.rows);
    }
}

// The key step against a key table another session keeps locked, on a cluster of the test's own
// so that no other test waits on the lock: the step gives up after its lock time-out, or when the
// run is asked to stop, and leaves the table as it was.
class LockedKeyTable : public ImportTest {
protected:
    void SetUp() override {
        if (std::getenv("KMT_TEST_PG_PORT") == nullptr) GTEST_SKIP() << "no test PostgreSQL";
        ImportTest::SetUp();
        cluster_ = std::make_unique<test::PgCluster>();
        ASSERT_TRUE(cluster_->ok()) << cluster_->error();
        db.DBAddr = "127.0.0.1";
        db.DBUsername = "postgres";
        db.DBPassword = cluster_->password();
        db.DBPort = cluster_->port();
        write("api_keys.json", k_keys);
        // The other session: a transaction that holds the table until the test lets go.
        auto holder = postgres::New(modules::GatewayConnectionText(db));
        ASSERT_TRUE(holder) << holder.error().message;
        // Connection and transaction move into members because the lock must last beyond SetUp,
        // through the test body.
        holder_ = std::move(*holder);
        auto tx = holder_->BeginTransaction();
        ASSERT_TRUE(tx) << tx.error().message;
        holding_ = std::move(*tx);
        // ACCESS EXCLUSIVE conflicts with every other lock mode, so even a plain SELECT on the
        // table by the import has to wait.
        ASSERT_TRUE(holding_->Exec({"LOCK TABLE public.apikeys IN ACCESS EXCLUSIVE MODE", {}}));
    }

    // Lets go of the lock and counts the keys the table then holds.
    std::int64_t release() {
        // Needed before the count is meaningful to the import's side of the test. A second call
        // finds holding_ empty and only counts, which the signal test relies on.
        if (holding_) (void)holder_->EndTransaction(*holding_, std::nullopt);
        holding_.reset();
        auto rows = holder_->Query({"SELECT count(*) FROM public.apikeys", {}});
        // -1 stands for a failed count, so it cannot be mistaken for the 0 that the tests expect.
        if (!rows || rows->rows.empty()) return -1;
        auto count = rows->rows[0].Int(0);
        return count ? *count : -1;
    }

    // Takes the settings by value and builds a new Import per call, so one test can run the step
    // twice with the same stop request and summary.
    Result<void> importKeys(ImportSettings settings, Summary& summary) {
        settings.dataPath = dataPath();
        settings.tally = &summary;
        Import import(sorn, std::move(settings), db, false);
        return import.ImportAPIKeys();
    }

    modules::DB db;
    // Members are destroyed in reverse order: the transaction goes first, then its connection, and
    // the cluster they need last.
    std::unique_ptr<test::PgCluster> cluster_;
    std::unique_ptr<postgres::Postgres> holder_;
    std::unique_ptr<postgres::Transaction> holding_;
};

TEST_F(LockedKeyTable, TheStepGivesUpAfterItsLockTimeOutNamingTheTable) {
    ImportSettings settings;
    // Kept short so the test ends soon; the same number appears in the expected message as "for 1
    // seconds".
    settings.apiKeysLockTimeout = std::chrono::seconds(1);
    Summary summary(Summary::Run::Import);
    const auto started = std::chrono::steady_clock::now();
    auto result = importKeys(settings, summary);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("lock timeout (SQLSTATE 55P03): another session held a lock on "
                                          "public.apikeys for 1 seconds"),
              std::string::npos)
        << result.error().message;
    // A wide margin over the one second, so that a slow machine does not fail the test while an
    // endless wait still does.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(summary.Row(Kind::APIKeys).failed, 2);
    EXPECT_EQ(release(), 0);
}

TEST_F(LockedKeyTable, ASignalWhileTheStepWaitsCancelsItsStatementAndCountsTheKeysInterrupted) {
    // No real signal is raised: the stop request reads this number, and a value of 2 stands for
    // SIGINT. Shared ownership keeps it alive for both the callback and the thread.
    auto signal = std::make_shared<std::atomic<int>>(0);
    ImportSettings settings;
    settings.stop = std::make_shared<StopRequest>([signal] { return signal->load(); });
    std::thread sigint([signal] {
        // The pause lets the step get as far as waiting for the lock, so that a running statement
        // has to be cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        signal->store(2);
    });
    Summary summary(Summary::Run::Import);
    const auto started = std::chrono::steady_clock::now();
    auto result = importKeys(settings, summary);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, because returning from the test with a joinable thread would
    // end the whole program.
    sigint.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "stopped by SIGINT before the database answered");
    EXPECT_EQ(result.error().stoppedBy, 2);
    // Well before the lock time-out of a minute.
    EXPECT_LT(waited, std::chrono::seconds(20));
    // Keys cut off by a stop are counted apart from failed ones, although the step returns an
    // error in both cases.
    EXPECT_EQ(summary.Row(Kind::APIKeys).interrupted, 2);
    EXPECT_EQ(summary.Row(Kind::APIKeys).failed, 0);
    EXPECT_EQ(release(), 0);

    // Asked before the step, it sends nothing.
    auto stopped = importKeys(settings, summary);
    ASSERT_FALSE(stopped);
    // The signal value is still 2 and the lock has been released, so nothing but the stop request
    // holds this second run back. The wording differs from the message above because no statement
    // was under way.
    EXPECT_EQ(stopped.error().message, "stopped by SIGINT before a statement to the database");
    EXPECT_EQ(release(), 0);
}

}  // namespace
}  // namespace kmt::usecase
