#include "postgres/postgres.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fakes/recording_sleeper.hpp"
#include "support/test_support.hpp"

namespace kmt::postgres {
namespace {

using test::ClosedPort;
using test::RecordingSleeper;
using test::TestDatabase;

class RecordingLogger final : public PGLogger {
public:
    std::vector<std::string> infos, errors;
    void Info(const std::string& m) override { infos.push_back(m); }
    void Error(const std::string& m) override { errors.push_back(m); }
};

TEST(StatementBuilder, QuotesIdentifiersAndNumbersPlaceholders) {
    StatementBuilder b;
    struct Case {
        Result<Statement> statement;
        std::string sql;
        std::vector<std::optional<std::string>> args;
    };
    const Case cases[] = {
        {b.Select({"accessCount", "createdAt", "key"}).From("public.apikeys").ToSql(),
         R"(SELECT "accessCount", "createdAt", "key" FROM "public"."apikeys")",
         {}},
        {b.Select({"name"})
             .From("apikeys")
             .Where("name", "a'; DROP TABLE x; --")
             .Where("isRevoked", false)
             .OrderBy("id")
             .ToSql(),
         R"(SELECT "name" FROM "apikeys" WHERE "name" = $1 AND "isRevoked" = $2 ORDER BY "id")",
         {"a'; DROP TABLE x; --", "false"}},
        {b.Select({"we\"ird"}).From("t").ToSql(), R"(SELECT "we""ird" FROM "t")", {}},
        {b.Insert("public.apikeys")
             .Columns({"name", "accessCount"})
             .Values({"k1", std::int64_t{7}})
             .Values({"k2", nullptr})
             .ToSql(),
         R"(INSERT INTO "public"."apikeys" ("name", "accessCount") VALUES ($1,$2),($3,$4))",
         {"k1", "7", "k2", std::nullopt}},
        {b.Insert("t").Columns({"at"}).Values({entity::Timestamp{0, 500, 3600}}).ToSql(),
         R"(INSERT INTO "t" ("at") VALUES ($1))",
         {"1970-01-01T01:00:00.0000005+01:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(c.statement.has_value()) << c.statement.error().message;
        EXPECT_EQ(c.statement->sql, c.sql);
        ASSERT_EQ(c.statement->args.size(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(c.statement->args[i].text, c.args[i]);
    }
    EXPECT_FALSE(b.Insert("t").Columns({"a"}).ToSql().has_value());
    EXPECT_FALSE(b.Insert("t").Columns({"a", "b"}).Values({1}).ToSql().has_value());
    EXPECT_FALSE(b.Select({"a"}).ToSql().has_value());
}

TEST(PostgresNew, CountsDownTenAttemptsThreeSecondsApartThenGivesUp) {
    RecordingLogger logger;
    RecordingSleeper sleeper;
    const std::string url =
        "postgres://postgres:secret@127.0.0.1:" + std::to_string(ClosedPort()) + "/gateway";
    auto pg = New(url, {Logger(logger), WithSleeper(sleeper)});
    ASSERT_FALSE(pg.has_value());
    EXPECT_EQ(pg.error().message, "Postgres: connection attempts exceeded");
    std::vector<std::string> expected;
    for (int left = 10; left >= 1; --left) {
        expected.push_back("Postgres trying connect, attempts left: " + std::to_string(left) + "\n");
    }
    EXPECT_EQ(logger.infos, expected);
    EXPECT_EQ(sleeper.pauses, std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(3)));
    EXPECT_TRUE(logger.errors.empty());
}

TEST(PostgresNew, AConnectionTextThatDoesNotParseFailsAtOnceWithoutShowingIt) {
    RecordingLogger logger;
    RecordingSleeper sleeper;
    auto pg = New("postgres://user:se%zzcret@127.0.0.1:1/gateway", {Logger(logger), WithSleeper(sleeper)});
    ASSERT_FALSE(pg.has_value());
    EXPECT_EQ(pg.error().message.find("se%zzcret"), std::string::npos) << pg.error().message;
    EXPECT_NE(pg.error().message.find("Postgres: cannot parse the connection text"), std::string::npos);
    EXPECT_TRUE(logger.infos.empty());
    EXPECT_TRUE(sleeper.pauses.empty());
}

// Relays connections on a loopback port to the test database, started on demand: a database
// that comes up while the program is waiting.
class LateRelay {
public:
    LateRelay(int listen_port, int target_port) : listen_port_(listen_port), target_port_(target_port) {}
    ~LateRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    void Start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = Loopback(listen_port_);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { Serve(); });
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        return addr;
    }
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = Loopback(target_port_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) Pump(client, server);
            ::close(server);
            ::close(client);
        }
    }
    void Pump(int a, int b) {
        char buf[16384];
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) return;
            }
        }
    }
    int listen_port_, target_port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PostgresLive : public ::testing::Test {
protected:
    void SetUp() override {
        const auto database = TestDatabase();
        if (!database) GTEST_SKIP() << "no test database (KMT_TEST_PG_PORT, KMT_TEST_PG_PASSWORD)";
        auto pg = New(std::string("postgres://postgres:") + database->password +
                          "@127.0.0.1:" + std::to_string(database->port) + "/gateway",
                      {Logger(logger_), WithSleeper(sleeper_)});
        ASSERT_TRUE(pg.has_value()) << pg.error().message;
        pg_ = std::move(*pg);
        // A table of this session only, so concurrent tests never meet.
        ASSERT_TRUE(pg_->Exec({R"(CREATE TEMP TABLE keys ("name" text UNIQUE NOT NULL, "accessCount" bigint,)"
                               R"( "isRevoked" boolean, "createdAt" timestamptz))",
                               {}})
                        .has_value());
    }
    std::vector<std::string> Names() {
        auto rows = pg_->Query(*pg_->Builder.Select({"name"}).From("keys").OrderBy("name").ToSql());
        EXPECT_TRUE(rows.has_value()) << rows.error().message;
        std::vector<std::string> names;
        if (rows) {
            for (const auto& row : rows->rows) names.push_back(*row.Text(0));
        }
        return names;
    }
    Result<std::int64_t> Insert(Session& session, std::vector<std::string> names) {
        auto insert = pg_->Builder.Insert("keys").Columns({"name"});
        for (auto& n : names) insert.Values({n});
        return session.Exec(*insert.ToSql());
    }

    RecordingLogger logger_;
    RecordingSleeper sleeper_;
    std::unique_ptr<Postgres> pg_;
};

TEST(PostgresNewLive, ADatabaseThatComesUpAtTheThirdAttemptIsConnected) {
    const auto database = TestDatabase();
    if (!database) GTEST_SKIP() << "no test database (KMT_TEST_PG_PORT, KMT_TEST_PG_PASSWORD)";
    const int relay_port = ClosedPort();
    LateRelay relay(relay_port, database->port);
    RecordingSleeper sleeper;
    sleeper.on_pause = [&](std::chrono::milliseconds) {
        if (sleeper.pauses.size() == 2) relay.Start();
    };
    RecordingLogger logger;
    auto pg = New(std::string("postgres://postgres:") + database->password +
                      "@127.0.0.1:" + std::to_string(relay_port) + "/gateway",
                  {Logger(logger), WithSleeper(sleeper)});
    ASSERT_TRUE(pg.has_value()) << pg.error().message;
    EXPECT_EQ(logger.infos, (std::vector<std::string>{"Postgres trying connect, attempts left: 10\n",
                                                      "Postgres trying connect, attempts left: 9\n"}));
    EXPECT_EQ(sleeper.pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(3)));
    EXPECT_TRUE((*pg)->Query({"SELECT 1", {}}).has_value());
    (*pg)->Close();
}

TEST_F(PostgresLive, ConnectsAtOnceAndReadsTypedColumns) {
    EXPECT_TRUE(logger_.infos.empty());
    EXPECT_TRUE(sleeper_.pauses.empty());
    const auto created = entity::ParseRFC3339("2024-02-29T23:59:59.123456+01:00");
    auto inserted = pg_->Exec(*pg_->Builder.Insert("keys")
                                   .Columns({"name", "accessCount", "isRevoked", "createdAt"})
                                   .Values({"k'1\"", std::int64_t{-9000000000}, true, *created})
                                   .Values({"k2", nullptr, false, nullptr})
                                   .ToSql());
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    EXPECT_EQ(*inserted, 2);

    auto rows = pg_->Query(*pg_->Builder.Select({"name", "accessCount", "isRevoked", "createdAt"})
                                .From("keys")
                                .Where("name", "k'1\"")
                                .ToSql());
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->rows.size(), 1u);
    const Row& row = rows->rows[0];
    EXPECT_EQ(*row.Text(0), "k'1\"");
    EXPECT_EQ(*row.Int(1), -9000000000);
    EXPECT_TRUE(*row.Bool(2));
    auto at = row.Time(3);
    ASSERT_TRUE(at.has_value()) << at.error().message;
    EXPECT_EQ(at->seconds, created->seconds);
    EXPECT_EQ(at->nanoseconds, created->nanoseconds);

    auto nulls = pg_->Query(
        *pg_->Builder.Select({"accessCount", "createdAt"}).From("keys").Where("name", "k2").ToSql());
    ASSERT_TRUE(nulls.has_value());
    auto null_int = nulls->rows.at(0).Int(0);
    ASSERT_FALSE(null_int.has_value());
    EXPECT_NE(null_int.error().message.find("accessCount"), std::string::npos) << null_int.error().message;
    EXPECT_FALSE(nulls->rows.at(0).Time(1).has_value());

    auto bad = pg_->Query({"SELECT * FROM no_such_table", {}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("42P01"), std::string::npos) << bad.error().message;
}

TEST_F(PostgresLive, EndTransactionCommitsWithoutAnErrorAndRollsBackWithOne) {
    {
        auto tx = pg_->BeginTransaction();
        ASSERT_TRUE(tx.has_value()) << tx.error().message;
        ASSERT_TRUE(Insert(**tx, {"kept1", "kept2"}).has_value());
        // The pool's one connection belongs to the transaction until it ends.
        EXPECT_FALSE(pg_->Query({"SELECT 1", {}}).has_value());
        EXPECT_FALSE(pg_->BeginTransaction().has_value());
        EXPECT_TRUE(pg_->EndTransaction(**tx, std::nullopt).has_value());
    }
    {
        auto tx = pg_->BeginTransaction();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(Insert(**tx, {"dropped"}).has_value());
        EXPECT_TRUE(pg_->EndTransaction(**tx, Error{"a later step failed"}).has_value());
    }
    {
        // Left without an end, the transaction is rolled back.
        auto tx = pg_->BeginTransaction();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(Insert(**tx, {"forgotten"}).has_value());
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept1", "kept2"}));
    EXPECT_TRUE(logger_.errors.empty());
}

TEST_F(PostgresLive, ACommitThatTheServerTurnsIntoARollbackIsLogged) {
    auto tx = pg_->BeginTransaction();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(Insert(**tx, {"first"}).has_value());
    EXPECT_FALSE(Insert(**tx, {"first"}).has_value());  // unique violation aborts the transaction
    auto ended = pg_->EndTransaction(**tx, std::nullopt);
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message,
              "Postgres: error on commit transaction: commit unexpectedly resulted in rollback");
    EXPECT_EQ(logger_.errors,
              std::vector<std::string>{
                  "Postgres: error on commit transaction: commit unexpectedly resulted in rollback\n"});
    EXPECT_TRUE(Names().empty());
    // Closing twice is harmless; statements after Close fail.
    pg_->Close();
    pg_->Close();
    EXPECT_FALSE(pg_->Query({"SELECT 1", {}}).has_value());
    auto closed = pg_->BeginTransaction();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message.rfind("Postgres: error on begin transaction: ", 0), 0u);
}

TEST_F(PostgresLive, ACommitThatTheServerRefusesIsReturnedAndLogged) {
    // A deferred constraint is checked at COMMIT only: every statement succeeds, the commit fails.
    ASSERT_TRUE(pg_->Exec({R"(CREATE TEMP TABLE deferred_keys ("name" text,)"
                           R"( CONSTRAINT deferred_name UNIQUE ("name") DEFERRABLE INITIALLY DEFERRED))",
                           {}})
                    .has_value());
    auto tx = pg_->BeginTransaction();
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    auto inserted = (*tx)->Exec({R"(INSERT INTO deferred_keys VALUES ('same'), ('same'))", {}});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    auto ended = pg_->EndTransaction(**tx, std::nullopt);
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message.rfind("Postgres: error on commit transaction: ", 0), 0u)
        << ended.error().message;
    EXPECT_NE(ended.error().message.find("23505"), std::string::npos) << ended.error().message;
    EXPECT_EQ(logger_.errors, std::vector<std::string>{ended.error().message + "\n"});
    auto rows = pg_->Query({"SELECT count(*) FROM deferred_keys", {}});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(*rows->rows.at(0).Int(0), 0);
    // The pool's connection is free again.
    auto next = pg_->BeginTransaction();
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_TRUE(pg_->EndTransaction(**next, std::nullopt).has_value());
}

}  // namespace
}  // namespace kmt::postgres
