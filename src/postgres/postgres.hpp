// PostgreSQL access: one connection pool of one connection, opened with retries, transactions,
// and the statement builder the callers build their statements with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "base/stop.hpp"
#include "entity/types.hpp"
#include "postgres/statement.hpp"

struct pg_conn;

namespace kmt::postgres {

// What Postgres logs through.
class PGLogger {
public:
    virtual ~PGLogger() = default;
    virtual void Info(const std::string& message) = 0;
    virtual void Error(const std::string& message) = 0;
};

// The shared log as a PGLogger, at info and error level.
PGLogger& SharedLogger();

// One row of a result, its fields in the server's text form.
class Row {
public:
    Row(std::vector<std::optional<std::string>> fields,
        std::shared_ptr<const std::vector<std::string>> columns)
        : fields_(std::move(fields)), columns_(std::move(columns)) {}
    std::size_t size() const { return fields_.size(); }
    bool IsNull(std::size_t i) const { return !fields_.at(i).has_value(); }
    // Typed reads; NULL or a value of another type is an error naming the column.
    Result<std::string> Text(std::size_t i) const;
    Result<std::int64_t> Int(std::size_t i) const;
    Result<bool> Bool(std::size_t i) const;
    Result<entity::Timestamp> Time(std::size_t i) const;

private:
    Result<std::string> Field(std::size_t i, const char* type) const;
    std::string Column(std::size_t i) const;
    std::vector<std::optional<std::string>> fields_;
    std::shared_ptr<const std::vector<std::string>> columns_;
};

struct Rows {
    std::vector<Row> rows;
};

// Runs statements on one open connection.
class Session {
public:
    // `conn` is the pool's slot: after Close the session sees the connection gone. Once `stop`
    // (when given) is asked for, no statement is sent and the one the server is working on is
    // cancelled.
    explicit Session(pg_conn* const* conn, const std::shared_ptr<const StopRequest>* stop = nullptr)
        : conn_(conn), stop_(stop) {}
    Result<Rows> Query(const Statement& statement);
    // Returns the number of rows the statement affected.
    Result<std::int64_t> Exec(const Statement& statement);

protected:
    pg_conn* const* conn_;
    const std::shared_ptr<const StopRequest>* stop_;
};

// A transaction on the pool's connection; it must not outlive its Postgres. Destroyed while
// still open, it is rolled back.
class Transaction : public Session {
public:
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    friend class Postgres;
    Transaction(pg_conn* const* conn, bool* in_use, const std::shared_ptr<const StopRequest>* stop)
        : Session(conn, stop), in_use_(in_use) {}
    bool* in_use_;  // the pool's connection is taken while the transaction is open
    bool open_ = true;
};

class Postgres;
using Option = std::function<void(Postgres&)>;

class Postgres {
public:
    ~Postgres();
    Postgres(const Postgres&) = delete;
    Postgres& operator=(const Postgres&) = delete;

    StatementBuilder Builder;  // numbered dollar placeholders

    // Closes the pool if there is one; nothing otherwise.
    void Close();
    // Begins a transaction with the database's default isolation, access and deferral modes.
    Result<std::unique_ptr<Transaction>> BeginTransaction();
    // Rolls back when an error is given, else commits. A failure of either is logged and returned;
    // a commit that the server answers with a rollback is a failure too.
    Result<void> EndTransaction(Transaction& tx, const std::optional<Error>& error);

    // Statements outside a transaction, on the pool's connection.
    Result<Rows> Query(const Statement& statement);
    Result<std::int64_t> Exec(const Statement& statement);

    // Pass the message to the logger; without one, the text goes to standard output unchanged.
    template <class... Args>
    void Infof(std::string_view format, Args&&... args) {
        Info(Sprintf(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void Errorf(std::string_view format, Args&&... args) {
        ErrorText(Sprintf(format, std::forward<Args>(args)...));
    }

private:
    friend Result<std::unique_ptr<Postgres>> New(std::string_view url, std::vector<Option> options);
    friend Option Logger(PGLogger& logger);
    friend Option ConnAttempts(int attempts);
    friend Option ConnTimeout(std::chrono::milliseconds pause);
    friend Option WithSleeper(Sleeper& sleeper);
    friend Option LockTimeout(std::chrono::milliseconds timeout);
    friend Option StopOn(std::shared_ptr<const StopRequest> stop);

    Postgres() = default;
    void Info(const std::string& message);
    void ErrorText(const std::string& message);
    // Logs "Postgres: error on <step> transaction: <message>" and returns it as the error.
    Error failed(const char* step, const std::string& message);

    int connAttempts_ = 10;
    std::chrono::milliseconds connTimeout_ = std::chrono::seconds(3);
    pg_conn* pool_ = nullptr;
    PGLogger* logger_ = nullptr;
    Sleeper* sleeper_ = &DefaultSleeper();
    std::optional<std::chrono::milliseconds> lockTimeout_;
    std::shared_ptr<const StopRequest> stop_;
    bool in_transaction_ = false;
};

// Sets the logger.
Option Logger(PGLogger& logger);
// Settings the program itself leaves at their defaults (10 attempts, 3 seconds apart).
Option ConnAttempts(int attempts);
Option ConnTimeout(std::chrono::milliseconds pause);
// The pause between attempts, for tests.
Option WithSleeper(Sleeper& sleeper);
// A statement that waits longer than `timeout` for a lock another session holds fails with the
// server's "canceling statement due to lock timeout" (SQLSTATE 55P03) instead of waiting on.
Option LockTimeout(std::chrono::milliseconds timeout);
// Once `stop` is asked for, statements are no longer sent ("stopped by SIGINT before a statement
// to the database") and the one the server is working on is cancelled ("stopped by SIGINT before
// the database answered"), both with the signal in `stoppedBy`. A transaction's end (commit or
// rollback) is still sent.
Option StopOn(std::shared_ptr<const StopRequest> stop);

// Creates the record, applies the options in order and connects: up to connAttempts attempts,
// each failure logged as "Postgres trying connect, attempts left: %d\n" and followed by the
// pause; then "Postgres: connection attempts exceeded". A connection text that does not parse
// fails at once. The connection text itself is never logged nor put into an error.
Result<std::unique_ptr<Postgres>> New(std::string_view url, std::vector<Option> options = {});

// One connection attempt that waits at most `timeout_seconds` for the server, closed at once: tells
// before a run whether the database takes the connection text, with the server's or the network's
// reason when it does not. Nothing is logged; the connection text is never put into the error.
Result<void> Probe(std::string_view url, int timeout_seconds);

}  // namespace kmt::postgres
