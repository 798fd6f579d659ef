/*
 * Runs SQL on the single libpq connection that a Postgres object owns and turns the answers into
 * rows, counts and errors. New connects and fills the pool slot; queries and transactions reach
 * libpq through Session and Run, which read that slot at the time of the call, so sessions made
 * earlier notice when the pool is closed. A flag shared between Postgres and its Transaction keeps
 * other statements off the connection until EndTransaction or the destructor clears it. Statements
 * given a stop request are sent asynchronously and can be cancelled, while BEGIN, COMMIT, ROLLBACK
 * and the settings use a blocking call.
 */
#include "postgres/postgres.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <iostream>

#include "log/log.hpp"

namespace kmt::postgres {
namespace {

class SharedLogAdapter final : public PGLogger {
public:
    void Info(const std::string& message) override { log::Get().Infof("%s", message); }
    void Error(const std::string& message) override { log::Get().Errorf("%s", message); }
};

std::string TrimNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// libpq's parse errors quote pieces of the connection text, which may hold the password: the
// quoted parts are left out.
std::string WithoutQuotedParts(std::string_view text) {
    std::string out;
    // Each double quote flips this state, so missing "=" after "abc" becomes missing "..." after
    // "...". After an opening quote with no partner the rest of the text is dropped.
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            if (!quoted) out += "\"...\"";
            quoted = !quoted;
            continue;
        }
        if (!quoted) out += c;
    }
    return TrimNewlines(out);
}

// Owns one PGresult and clears it once. Moving, needed to return it inside a Result, empties the
// source so that its destructor clears nothing; r may be null.
struct ResultHandle {
    PGresult* r;
    explicit ResultHandle(PGresult* result) : r(result) {}
    ResultHandle(ResultHandle&& other) noexcept : r(other.r) { other.r = nullptr; }
    ResultHandle(const ResultHandle&) = delete;
    ResultHandle& operator=(const ResultHandle&) = delete;
    ResultHandle& operator=(ResultHandle&&) = delete;
    ~ResultHandle() {
        if (r) PQclear(r);
    }
};

// "ERROR: relation "x" does not exist (SQLSTATE 42P01)"
Error StatementError(pg_conn* conn, PGresult* r) {
    // Without a result, as when sending failed, the reason is held by the connection.
    if (!r) return Error{TrimNewlines(PQerrorMessage(conn))};
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!primary) return Error{TrimNewlines(PQresultErrorMessage(r))};
    return Errorf("%s: %s (SQLSTATE %s)", severity ? severity : "ERROR", primary, state ? state : "");
}

// Waits for the server's answer to the statement sent, looking at the stop request a few times a
// second; once it is asked for, asks the server to cancel the statement. The signal that did so,
// 0 when none did.
int awaitAnswer(pg_conn* conn, const StopRequest& stop) {
    constexpr int k_lookEveryMs = 100;
    int cancelled_by = 0;
    // PQconsumeInput gives 0 when the connection breaks, which ends the wait just as a complete
    // answer does.
    while (PQconsumeInput(conn) == 1 && PQisBusy(conn) == 1) {
        // The cancel is asked for once. The loop goes on after it, because the server still
        // answers the statement, with an error or with a result finished just before.
        if (cancelled_by == 0 && stop.Requested()) {
            cancelled_by = stop.Signal();
            if (PGcancel* cancel = PQgetCancel(conn)) {
                char reason[256];
                (void)PQcancel(cancel, reason, sizeof reason);
                PQfreeCancel(cancel);
            }
        }
        pollfd socket{PQsocket(conn), POLLIN, 0};
        (void)::poll(&socket, 1, k_lookEveryMs);
    }
    return cancelled_by;
}

// Without a stop request the call blocks until the server answers; with one it sends, waits in
// awaitAnswer and may return an error with stoppedBy set. A null connection, left by Close, is an
// error and never reaches libpq.
Result<ResultHandle> Run(pg_conn* conn, const Statement& statement, const StopRequest* stop = nullptr) {
    if (!conn) return Error{"Postgres: the connection is closed"};
    // The pointers refer into statement.args, which outlives the call; a null pointer is how libpq
    // takes NULL.
    std::vector<const char*> values;
    values.reserve(statement.args.size());
    for (const auto& a : statement.args) values.push_back(a.text ? a.text->c_str() : nullptr);
    if (stop == nullptr) {
        ResultHandle h(PQexecParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0));
        const auto status = h.r ? PQresultStatus(h.r) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementError(conn, h.r);
        return h;
    }
    // Checked before sending, so a stop already asked for leaves nothing running on the server.
    if (auto open = stop->Check("a statement to the database"); !open) return open.error();
    if (PQsendQueryParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) != 1)
        return StatementError(conn, nullptr);
    const int cancelled_by = awaitAnswer(conn, *stop);
    // One statement gives one result; the rest is read so the connection is ready for the next.
    ResultHandle h(PQgetResult(conn));
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    const auto status = h.r ? PQresultStatus(h.r) : PGRES_FATAL_ERROR;
    // A statement that finished before the cancel reached it counts as done, even though a stop
    // was asked for.
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return h;
    if (cancelled_by != 0) {
        // An error that follows the cancel is replaced by one naming the signal, and stoppedBy
        // lets callers tell it from a failed statement.
        Error stopped = Errorf("stopped by %s before the database answered", StopSignalName(cancelled_by));
        stopped.stoppedBy = cancelled_by;
        return stopped;
    }
    return StatementError(conn, h.r);
}

// Passes no stop request, so BEGIN, ROLLBACK and SET are sent even after a stop was asked for.
Result<void> Command(pg_conn* conn, const char* sql) {
    auto r = Run(conn, Statement{sql, {}});
    if (!r) return r.error();
    return Ok();
}

// Reads the ISO text form of timestamps ("2024-01-02 03:04:05.5+01", "+05:30", "+05:30:15").
Result<entity::Timestamp> ParseServerTime(const std::string& text) {
    std::string s = text;
    if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
    // The search starts behind the seconds, at index 19, to skip the dashes of the date. In
    // 2024-01-02 03:04:05.5+01 it finds index 21, the zone +01 grows to +01:00, and
    // 2024-01-02T03:04:05.5+01:00 is parsed.
    const std::size_t sign = s.find_first_of("+-", 19);
    if (sign != std::string::npos) {
        std::string zone = s.substr(sign);
        if (zone.size() == 3) zone += ":00";             // +01
        if (zone.size() == 9) zone = zone.substr(0, 6);  // +05:30:15: seconds dropped
        s = s.substr(0, sign) + zone;
    } else if (!s.empty() && s.back() != 'Z') {
        s += 'Z';  // a timestamp without zone is taken as UTC
    }
    return entity::ParseRFC3339(s);
}

}  // namespace

PGLogger& SharedLogger() {
    static SharedLogAdapter adapter;
    return adapter;
}

Result<std::string> Row::Field(std::size_t i, const char* type) const {
    // Taken before the bounds check because it works for an index out of range too: Column falls
    // back to the number.
    const std::string column = Column(i);
    if (i >= fields_.size()) return Errorf("column %s: no such column", column);
    if (!fields_[i]) return Errorf("cannot read NULL of column %s into %s", column, type);
    return *fields_[i];
}

std::string Row::Column(std::size_t i) const {
    return columns_ && i < columns_->size() ? (*columns_)[i] : std::to_string(i);
}

Result<std::string> Row::Text(std::size_t i) const {
    return Field(i, "text");
}

Result<std::int64_t> Row::Int(std::size_t i) const {
    auto f = Field(i, "integer");
    if (!f) return f.error();
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(f->data(), f->data() + f->size(), v);
    // The whole text must be a number: 12.5 stops at the point and is refused, as is a value
    // beyond 64 bits.
    if (ec != std::errc() || end != f->data() + f->size()) {
        return Errorf("cannot read \"%s\" of column %s into integer", *f, Column(i));
    }
    return v;
}

Result<bool> Row::Bool(std::size_t i) const {
    auto f = Field(i, "flag");
    if (!f) return f.error();
    if (*f == "t" || *f == "true") return true;
    if (*f == "f" || *f == "false") return false;
    return Errorf("cannot read \"%s\" of column %s into flag", *f, Column(i));
}

Result<entity::Timestamp> Row::Time(std::size_t i) const {
    auto f = Field(i, "timestamp");
    if (!f) return f.error();
    auto t = ParseServerTime(*f);
    if (!t) return Errorf("cannot read \"%s\" of column %s into timestamp", *f, Column(i));
    return t;
}

Result<Rows> Session::Query(const Statement& statement) {
    // The slot is read anew on each call, so a session made before Close gets the
    // closed-connection error here.
    auto r = Run(*conn_, statement, stop_ != nullptr ? stop_->get() : nullptr);
    if (!r) return r.error();
    Rows rows;
    const int n_fields = PQnfields(r->r);
    auto columns = std::make_shared<std::vector<std::string>>();
    for (int c = 0; c < n_fields; ++c) columns->emplace_back(PQfname(r->r, c));
    const int n_rows = PQntuples(r->r);
    rows.rows.reserve(static_cast<std::size_t>(n_rows));
    for (int i = 0; i < n_rows; ++i) {
        std::vector<std::optional<std::string>> fields;
        for (int c = 0; c < n_fields; ++c) {
            if (PQgetisnull(r->r, i, c)) {
                fields.emplace_back();
            } else {
                // Copied with its length, since the result and its buffers are freed when r goes
                // out of scope.
                fields.emplace_back(
                    std::string(PQgetvalue(r->r, i, c), static_cast<std::size_t>(PQgetlength(r->r, i, c))));
            }
        }
        rows.rows.emplace_back(std::move(fields), columns);
    }
    return rows;
}

Result<std::int64_t> Session::Exec(const Statement& statement) {
    auto r = Run(*conn_, statement, stop_ != nullptr ? stop_->get() : nullptr);
    if (!r) return r.error();
    // PQcmdTuples gives the count as text, 3 for INSERT 0 3, and an empty text for a statement
    // that counts no rows, which leaves n at 0.
    const char* affected = PQcmdTuples(r->r);
    std::int64_t n = 0;
    if (affected && *affected)
        std::from_chars(affected, affected + std::char_traits<char>::length(affected), n);
    return n;
}

Transaction::~Transaction() {
    if (!open_) return;
    // Reached when EndTransaction was not called, for example on an early return. After Close the
    // slot is null and no ROLLBACK is sent; the in-use flag is cleared either way.
    if (*conn_) (void)Command(*conn_, "ROLLBACK");
    *in_use_ = false;
}

Postgres::~Postgres() {
    Close();
}

void Postgres::Close() {
    if (pool_) {
        PQfinish(pool_);
        // Sessions hold the address of this slot, so null is how they learn of the closing; it
        // also keeps the destructor from finishing the connection twice.
        pool_ = nullptr;
    }
}

Result<std::unique_ptr<Transaction>> Postgres::BeginTransaction() {
    if (in_transaction_) {
        return kmt::Errorf("Postgres: error on begin transaction: %s", "the pool's one connection is in use");
    }
    auto begun = Command(pool_, "BEGIN");
    if (!begun) return kmt::Errorf("Postgres: error on begin transaction: %s", begun.error().message);
    in_transaction_ = true;
    return std::unique_ptr<Transaction>(new Transaction(&pool_, &in_transaction_, &stop_));
}

Result<void> Postgres::EndTransaction(Transaction& tx, const std::optional<Error>& error) {
    if (!tx.open_) return Ok();
    // Both flags fall before anything is sent: even if COMMIT or ROLLBACK fails, the destructor
    // sends no further ROLLBACK and the pool takes statements again.
    tx.open_ = false;
    in_transaction_ = false;
    if (error) {
        auto r = Command(*tx.conn_, "ROLLBACK");
        if (!r) return failed("rollback", r.error().message);
        return Ok();
    }
    auto r = Run(*tx.conn_, Statement{"COMMIT", {}});
    if (!r) return failed("commit", r.error().message);
    // A transaction that a failed statement aborted answers COMMIT with ROLLBACK: nothing was
    // committed, and the caller must hear of it as a failure.
    if (std::string_view(PQcmdStatus(r->r)) == "ROLLBACK") {
        return failed("commit", "commit unexpectedly resulted in rollback");
    }
    return Ok();
}

Error Postgres::failed(const char* step, const std::string& message) {
    // Inside the class the plain name is the member that logs; kmt::Errorf builds the error that
    // is returned.
    Errorf("Postgres: error on %s transaction: %s\n", step, message);
    return kmt::Errorf("Postgres: error on %s transaction: %s", step, message);
}

Result<Rows> Postgres::Query(const Statement& statement) {
    // On the one connection the statement would become part of the open transaction, so it is
    // refused.
    if (in_transaction_) return Error{"Postgres: the pool's one connection is in a transaction"};
    Session session(&pool_, &stop_);
    return session.Query(statement);
}

Result<std::int64_t> Postgres::Exec(const Statement& statement) {
    if (in_transaction_) return Error{"Postgres: the pool's one connection is in a transaction"};
    Session session(&pool_, &stop_);
    return session.Exec(statement);
}

void Postgres::Info(const std::string& message) {
    if (logger_) {
        logger_->Info(message);
    } else {
        std::cout << message << std::flush;
    }
}

void Postgres::ErrorText(const std::string& message) {
    if (logger_) {
        logger_->Error(message);
    } else {
        std::cout << message << std::flush;
    }
}

// Only the address is kept, so the logger must outlive the Postgres it is set on.
Option Logger(PGLogger& logger) {
    return [&logger](Postgres& p) { p.logger_ = &logger; };
}
// With 0 or less, New makes no attempt and goes straight to its attempts exceeded error.
Option ConnAttempts(int attempts) {
    return [attempts](Postgres& p) { p.connAttempts_ = attempts; };
}
Option ConnTimeout(std::chrono::milliseconds pause) {
    return [pause](Postgres& p) { p.connTimeout_ = pause; };
}
Option WithSleeper(Sleeper& sleeper) {
    return [&sleeper](Postgres& p) { p.sleeper_ = &sleeper; };
}
Option LockTimeout(std::chrono::milliseconds timeout) {
    return [timeout](Postgres& p) { p.lockTimeout_ = timeout; };
}
Option StopOn(std::shared_ptr<const StopRequest> stop) {
    return [stop = std::move(stop)](Postgres& p) { p.stop_ = stop; };
}

namespace {

// A connection text libpq cannot parse fails before any attempt; its message leaves out the
// quoted parts, which may hold the password.
Result<void> checkConnectionText(const std::string& text) {
    char* parse_error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &parse_error);
    if (!parsed) {
        // libpq leaves the message null when memory ran out. A message it does give is its own
        // allocation and must be freed with PQfreemem.
        std::string message = parse_error ? WithoutQuotedParts(parse_error) : "out of memory";
        if (parse_error) PQfreemem(parse_error);
        return Errorf("Postgres: cannot parse the connection text: %s", message);
    }
    PQconninfoFree(parsed);
    return Ok();
}

}  // namespace

Result<std::unique_ptr<Postgres>> New(std::string_view url, std::vector<Option> options) {
    std::unique_ptr<Postgres> pg(new Postgres());
    for (auto& option : options) option(*pg);

    const std::string text(url);
    if (auto parsed = checkConnectionText(text); !parsed) return parsed.error();

    // The pool holds one connection: this one.
    while (pg->connAttempts_ > 0) {
        pg_conn* conn = PQconnectdb(text.c_str());
        if (conn && PQstatus(conn) == CONNECTION_OK) {
            // Timestamps come back in the ISO form that Row::Time reads.
            bool set = static_cast<bool>(Command(conn, "SET DateStyle TO ISO"));
            if (set && pg->lockTimeout_) {
                // The server reads a bare number as milliseconds: a timeout of 5 seconds gives SET
                // lock_timeout = 5000.
                const std::string timeout =
                    Sprintf("SET lock_timeout = %d", static_cast<long long>(pg->lockTimeout_->count()));
                set = static_cast<bool>(Command(conn, timeout.c_str()));
            }
            if (set) {
                pg->pool_ = conn;
                return pg;
            }
        }
        // Reached also when a setting was refused: a connection without its settings is not handed
        // out. libpq wants PQfinish even after a failed connect.
        if (conn) PQfinish(conn);
        // The count includes the attempt just made, so 3 attempts log 3, 2, 1. The pause follows
        // the last one too.
        pg->Infof("Postgres trying connect, attempts left: %d\n", pg->connAttempts_);
        --pg->connAttempts_;
        pg->sleeper_->Sleep(pg->connTimeout_);
    }
    return Error{"Postgres: connection attempts exceeded"};
}

Result<void> Probe(std::string_view url, int timeout_seconds) {
    const std::string text(url);
    if (auto parsed = checkConnectionText(text); !parsed) return parsed.error();
    const std::string timeout = std::to_string(timeout_seconds);
    // The keywords after the expanded connection text override what it says.
    const char* const keys[] = {"dbname", "connect_timeout", nullptr};
    const char* const values[] = {text.c_str(), timeout.c_str(), nullptr};
    // The final 1 makes libpq expand the dbname value as a full connection text, whether URL or
    // keyword list.
    pg_conn* conn = PQconnectdbParams(keys, values, 1);
    if (conn && PQstatus(conn) == CONNECTION_OK) {
        PQfinish(conn);
        return Ok();
    }
    // Copied before PQfinish, which frees the connection's message.
    std::string message = conn ? PQerrorMessage(conn) : "out of memory";
    if (conn) PQfinish(conn);
    // One line: libpq's hints come on lines of their own.
    for (char& c : message)
        if (c == '\n' || c == '\t') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    std::string squeezed;
    for (const char c : message)
        if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
    return Error{squeezed};
}

}  // namespace kmt::postgres
