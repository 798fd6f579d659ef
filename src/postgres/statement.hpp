// A small SQL statement builder: identifiers quoted, values passed as numbered parameters
// ($1, $2, ...), never spliced into the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "entity/types.hpp"

namespace kmt::postgres {

// One parameter value in the server's text form; nullopt is NULL.
struct Value {
    std::optional<std::string> text;

    Value(std::nullptr_t) {}
    Value(std::string t) : text(std::move(t)) {}
    Value(const char* t) : text(std::string(t)) {}
    Value(std::int64_t v) : text(std::to_string(v)) {}
    Value(int v) : text(std::to_string(v)) {}
    Value(bool v) : text(v ? "true" : "false") {}
    // RFC 3339 text; a timestamp the text form cannot carry becomes NULL.
    Value(const entity::Timestamp& t);
};

// A statement ready to run: its text and its parameters in placeholder order.
struct Statement {
    std::string sql;
    std::vector<Value> args;
};

// Quotes an identifier, part by part: public.apikeys gives "public"."apikeys", accessCount gives
// "accessCount"; a double quote inside a name is doubled.
std::string QuoteIdentifier(std::string_view name);

class SelectBuilder {
public:
    explicit SelectBuilder(std::vector<std::string> columns) : columns_(std::move(columns)) {}
    SelectBuilder& From(std::string table);
    // Adds "column = $n"; several conditions are joined with AND.
    SelectBuilder& Where(std::string column, Value value);
    SelectBuilder& OrderBy(std::string column);
    Result<Statement> ToSql() const;

private:
    std::vector<std::string> columns_;
    std::string table_;
    std::vector<std::pair<std::string, Value>> where_;
    std::vector<std::string> order_;
};

class InsertBuilder {
public:
    explicit InsertBuilder(std::string table) : table_(std::move(table)) {}
    InsertBuilder& Columns(std::vector<std::string> columns);
    // Adds one row; several rows make one multi-row INSERT.
    InsertBuilder& Values(std::vector<Value> row);
    std::size_t Rows() const { return rows_.size(); }
    Result<Statement> ToSql() const;
    // The rows as consecutive INSERT statements, each binding no more than `max_parameters` values
    // (the protocol allows 65535 per statement), in the order the rows were added. Run them in one
    // transaction for all rows or none.
    Result<std::vector<Statement>> ToSqlBatches(std::size_t max_parameters = k_maxParameters) const;

    static constexpr std::size_t k_maxParameters = 65535;

private:
    Result<Statement> toSql(std::size_t first, std::size_t last) const;

    std::string table_;
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
};

// The builder the callers start from.
class StatementBuilder {
public:
    SelectBuilder Select(std::vector<std::string> columns) const { return SelectBuilder(std::move(columns)); }
    InsertBuilder Insert(std::string table) const { return InsertBuilder(std::move(table)); }
};

}  // namespace kmt::postgres
