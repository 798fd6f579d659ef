/*
 * Turns the collected parts of a statement into SQL text plus a parameter list. Builder calls only
 * store what they are given; checks and text assembly wait until ToSql or ToSqlBatches, which are
 * const and can be called again. Identifiers go through QuoteIdentifier, while values go through
 * bind, which keeps the placeholder numbers in step with the order of the parameters.
 */
#include "postgres/statement.hpp"

#include <algorithm>

#include "base/format.hpp"

namespace kmt::postgres {

Value::Value(const entity::Timestamp& t) {
    auto formatted = entity::FormatRFC3339(t);
    if (formatted) text = std::move(*formatted);
}

// The loop writes one quoted part per pass and stops at the part with no dot after it, so an empty
// name gives "" in quotes. A dot always separates parts and cannot belong to a name.
std::string QuoteIdentifier(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part =
            name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        out += '"';
        for (const char c : part) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        if (dot == std::string_view::npos) break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

namespace {

std::string ColumnList(const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        // Only a bare * stays unquoted. Anything else, such as "name DESC", is quoted whole as one
        // identifier, in ORDER BY lists as well.
        out += columns[i] == "*" ? std::string("*") : QuoteIdentifier(columns[i]);
    }
    return out;
}

// Passes `value` as the statement's next parameter and gives its placeholder ("$1", "$2", ...).
std::string bind(Statement& s, const Value& value) {
    s.args.push_back(value);
    // The size after the push is the number, so numbering starts at $1 in each Statement.
    return Sprintf("$%d", s.args.size());
}

}  // namespace

SelectBuilder& SelectBuilder::From(std::string table) {
    table_ = std::move(table);
    return *this;
}

SelectBuilder& SelectBuilder::Where(std::string column, Value value) {
    where_.emplace_back(std::move(column), std::move(value));
    return *this;
}

SelectBuilder& SelectBuilder::OrderBy(std::string column) {
    order_.push_back(std::move(column));
    return *this;
}

Result<Statement> SelectBuilder::ToSql() const {
    if (columns_.empty()) return Error{"select statements must have at least one result column"};
    if (table_.empty()) return Error{"select statement has no table"};
    Statement s;
    s.sql = "SELECT " + ColumnList(columns_) + " FROM " + QuoteIdentifier(table_);
    for (const auto& [column, value] : where_) {
        // Each condition binds exactly one value, so the parameter list is empty only before the
        // first one.
        s.sql += s.args.empty() ? " WHERE " : " AND ";
        s.sql += QuoteIdentifier(column) + " = " + bind(s, value);
    }
    if (!order_.empty()) s.sql += " ORDER BY " + ColumnList(order_);
    return s;
}

InsertBuilder& InsertBuilder::Columns(std::vector<std::string> columns) {
    columns_ = std::move(columns);
    return *this;
}

InsertBuilder& InsertBuilder::Values(std::vector<Value> row) {
    rows_.push_back(std::move(row));
    return *this;
}

Result<Statement> InsertBuilder::ToSql() const {
    return toSql(0, rows_.size());
}

Result<std::vector<Statement>> InsertBuilder::ToSqlBatches(std::size_t max_parameters) const {
    if (rows_.empty()) return Error{"insert statements must have at least one set of values"};
    // Without a column list the first row sets the width. The minimum of 1 prevents a division by
    // zero when that row is empty.
    const std::size_t width =
        std::max<std::size_t>(1, columns_.empty() ? rows_.front().size() : columns_.size());
    // With 65535 parameters and 10 columns this is 6553 rows, so 20000 rows make four statements,
    // the last with 341. A result of zero would keep the loop below from advancing.
    const std::size_t per_statement = std::max<std::size_t>(1, max_parameters / width);
    std::vector<Statement> statements;
    for (std::size_t first = 0; first < rows_.size(); first += per_statement) {
        auto statement = toSql(first, std::min(rows_.size(), first + per_statement));
        if (!statement) return statement.error();
        statements.push_back(std::move(*statement));
    }
    return statements;
}

Result<Statement> InsertBuilder::toSql(std::size_t first, std::size_t last) const {
    if (table_.empty()) return Error{"insert statements must specify a table"};
    if (first >= last) return Error{"insert statements must have at least one set of values"};
    Statement s;
    s.sql = "INSERT INTO " + QuoteIdentifier(table_);
    if (!columns_.empty()) s.sql += " (" + ColumnList(columns_) + ")";
    s.sql += " VALUES ";
    for (std::size_t r = first; r < last; ++r) {
        if (!columns_.empty() && rows_[r].size() != columns_.size()) {
            // Rows are numbered from one over all added rows, not within the batch.
            return Errorf("insert row %d has %d values for %d columns", r + 1, rows_[r].size(),
                          columns_.size());
        }
        if (rows_[r].empty()) return Errorf("insert row %d has no values", r + 1);
        s.sql += r == first ? "(" : ",(";
        for (std::size_t c = 0; c < rows_[r].size(); ++c) {
            if (c > 0) s.sql += ",";
            // Numbering runs on across rows: two rows of three values give ($1,$2,$3),($4,$5,$6).
            s.sql += bind(s, rows_[r][c]);
        }
        s.sql += ")";
    }
    return s;
}

}  // namespace kmt::postgres
