// API keys into a throwaway PostgreSQL: set KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD (the test
// script does), otherwise these tests are skipped.

#include "postgres/postgres.hpp"
#include "support/import_fixture.hpp"
#include "support/test_support.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::usecase {
namespace {

using test::ImportTest;

class APIKeysTest : public ImportTest {
protected:
    void SetUp() override {
        const auto database = test::TestDatabase();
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
        deferredKeyCheck = true;
        auto added = pool.value()->Exec({R"(ALTER TABLE public.apikeys ADD CONSTRAINT kmt_test_deferred_key)"
                                         R"( UNIQUE ("key") DEFERRABLE INITIALLY DEFERRED)",
                                         {}});
        ASSERT_TRUE(added) << added.error().message;
    }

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

    std::vector<std::string> rows() {
        auto pool = postgres::New(modules::GatewayConnectionText(db));
        if (!pool) return {"<" + pool.error().message + ">"};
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

    write("api_keys.json", "not json");
    EXPECT_FALSE(use().ImportAPIKeys());
}

TEST_F(APIKeysTest, ACommitThatFailsIsReturnedAndNoKeyCountsAsCreated) {
    deferKeyCheck();
    write("api_keys.json", R"([
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"same","name":"one","secret":"x","username":"u"},
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"same","name":"two","secret":"y","username":"u"}])");
    Summary summary(Summary::Run::Import);
    auto result = use(&summary).ImportAPIKeys();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("Postgres: error on commit transaction: ", 0), 0u)
        << result.error().message;
    EXPECT_NE(result.error().message.find("23505"), std::string::npos) << result.error().message;
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(summary.Row(Kind::APIKeys).read, 2);
    EXPECT_EQ(summary.Row(Kind::APIKeys).created, 0);
    EXPECT_EQ(summary.Row(Kind::APIKeys).failed, 2);
}

TEST_F(APIKeysTest, KeysThatGoInCountAsCreatedAndExisting) {
    write("api_keys.json", k_keys);
    ASSERT_TRUE(use().ImportAPIKeys());
    import_.reset();
    Summary summary(Summary::Run::Import);
    write("api_keys.json", R"([
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"k3","name":"third","secret":"z","username":"u"},
      {"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z","key":"k1","name":"first","secret":"s1","username":"admin"}])");
    auto result = use(&summary).ImportAPIKeys();
    ASSERT_TRUE(result) << result.error().message;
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
        ASSERT_TRUE(pool.value()->Exec({"DELETE FROM public.apikeys", {}}));
        write("api_keys.json", keys(c.last_repeats_first));
        import_.reset();
        auto result = use().ImportAPIKeys();
        EXPECT_EQ(result.has_value(), c.rows != 0) << (result ? "" : result.error().message);
        EXPECT_EQ(rows().size(), c.rows);
    }
}

}  // namespace
}  // namespace kmt::usecase
