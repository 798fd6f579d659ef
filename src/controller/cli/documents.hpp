// What the read-only subcommands write with --json: one JSON document on standard output, with a
// format version, while their console log lines go to standard error (the log file keeps every
// line as always), so that `... --json | jq` reads it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "controller/run/checks.hpp"
#include "entity/json.hpp"
#include "usecase/datadir/validate.hpp"

namespace kmt::controller::cli {

inline constexpr const char* k_jsonFlag = "--json";

// Raised whenever a key of a document changes meaning or goes away.
inline constexpr std::int64_t k_documentFormatVersion = 1;

// Adds --json to a subcommand that can write its answer as a document.
void AddJsonFlag(CLI::App& subcommand);
// True when the subcommand was given --json.
bool JsonWanted(const CLI::App& subcommand);
// True when the subcommand the root parsed was given --json: its log lines go to standard error
// from the first one on.
bool DocumentWanted(const CLI::App& root);

// Writes a document (a described record) on standard output, indented, and a line feed.
template <class T>
void EmitDocument(const T& document, std::ostream& out = std::cout) {
    // The documents hold texts and integers only, which always encode.
    auto text = entity::Marshal(document, entity::k_readableIndented);
    out << (text ? *text : std::string("{}")) << "\n" << std::flush;
}

// The documents of `check` and of `import validate`.
struct CheckEntry {
    std::string Name;
    bool OK = false;
    std::string Value;
    std::string Cause;
    std::string Next;
};
struct CheckDocument {
    std::int64_t FormatVersion = k_documentFormatVersion;
    std::string Command;  // "export check", "import check"
    bool OK = false;
    std::vector<CheckEntry> Checks;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckDocument>);

// Runs each check once, as PrintChecks does, into the document of `command`.
CheckDocument CheckDocumentOf(const std::string& command, const std::vector<run::Check>& checks);

struct OriginEntry {
    std::string Source;
    std::string Site;
    std::string InstalledVersion;
    std::string ServerVersion;
    std::string Started;
    std::string Ended;
    std::string Result;
};
struct ProblemEntry {
    std::string File;
    std::string Record;
    std::string Problem;
    bool Refuses = false;
    bool Accepted = false;
};
struct ValidationDocument {
    std::int64_t FormatVersion = k_documentFormatVersion;
    std::string Command = "import validate";
    bool OK = false;
    std::string DataDir;
    OriginEntry Origin;  // empty ({}) without export-summary.json
    bool Checksums = false;
    std::int64_t Checksummed = 0;
    std::map<std::string, std::int64_t> Counts;
    std::vector<ProblemEntry> Problems;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<OriginEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<ProblemEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<ValidationDocument>);

}  // namespace kmt::controller::cli
