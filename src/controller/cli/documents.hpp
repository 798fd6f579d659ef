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
#include "usecase/look/look.hpp"
#include "usecase/look/plan.hpp"
#include "usecase/look/verify.hpp"
#include "usecase/resume/journal.hpp"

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

// The document of `import plan`: the decisions record by record, each fate, reason, write and
// kind by the stable name its table gives it, and the estimate.
struct PlannedWriteEntry {
    std::string Write;  // its stable id, "create_group"
    std::string Label;
    std::string Because;
    std::string Detail;
};
struct PlannedRecordEntry {
    std::string Key;
    std::string Name;
    std::string Fate;
    std::string ReasonID;
    std::string Reason;
    std::string Detail;
    std::int64_t NewID = 0;
    std::vector<PlannedWriteEntry> Writes;
};
// A change on the legacy site no write of the new server carries, one field of one record.
struct DriftEntry {
    std::string Key;
    std::string Name;
    std::string ReasonID;  // "drift"
    std::string Field;
    std::string Legacy;
    std::string Now;
    std::string Text;  // as the console line says it
};
// An object an earlier pass created that the data directory no longer holds: kept.
struct GoneEntry {
    std::string Key;
    std::string Name;
    std::int64_t NewID = 0;
    std::string Created;
    std::string Text;
};
struct PlannedKindEntry {
    std::string Kind;  // its stable id, "api_keys"
    std::string Label;
    std::map<std::string, std::int64_t> Counts;  // by fate, the fates its records have
    std::vector<PlannedRecordEntry> Records;
    std::vector<DriftEntry> Drift;
    std::vector<GoneEntry> Gone;
};
struct EstimateEntry {
    std::int64_t Requests = 0;
    double PauseSeconds = 0;
    double SecondsPerRequest = 0;
    double LeastSeconds = 0;
    double MostSeconds = 0;
};
struct PlanDocument {
    std::int64_t FormatVersion = k_documentFormatVersion;
    std::string Command = "import plan";
    bool OK = false;  // the plan was made and no conflict stands in the way
    std::string Error;
    usecase::JournalTarget Target;
    std::string DataDir;
    std::string Time;
    bool Pending = false;
    bool Conflicts = false;
    std::int64_t Writes = 0;
    std::int64_t Drift = 0;  // drift entries, of every kind
    std::int64_t Gone = 0;   // objects gone from the legacy site, of every kind
    EstimateEntry Estimate;
    std::vector<PlannedKindEntry> Kinds;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<DriftEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<GoneEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedWriteEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedRecordEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedKindEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<EstimateEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlanDocument>);

PlanDocument PlanDocumentOf(const usecase::Look& look, const usecase::Plan& plan);

// The document of `import verify`: what it prints, kind by kind; `problems_only`: of the objects
// only those missing or different, under the counts of every kind.
struct VerifiedObjectEntry {
    std::string Mark;
    std::string Legacy;
    std::string Now;
    std::string Difference;
};
struct VerifiedKindEntry {
    std::string Kind;
    std::string Label;
    std::int64_t Arrived = 0;
    std::int64_t Expected = 0;
    std::vector<VerifiedObjectEntry> Objects;
    std::vector<DriftEntry> Drift;
    std::vector<GoneEntry> Gone;
};
struct VerifyDocument {
    std::int64_t FormatVersion = k_documentFormatVersion;
    std::string Command = "import verify";
    bool OK = false;  // nothing missing or different
    std::string Error;
    usecase::JournalTarget Target;
    std::string DataDir;
    std::string Time;
    std::string Result;
    std::int64_t MissingOrDifferent = 0;
    std::int64_t Unverified = 0;
    std::int64_t Drift = 0;
    std::int64_t Gone = 0;
    bool Journal = false;
    bool ProblemsOnly = false;
    std::vector<VerifiedKindEntry> Kinds;
};
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifiedObjectEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifiedKindEntry>);
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifyDocument>);

VerifyDocument VerifyDocumentOf(const usecase::VerifyReport& report, bool problems_only);

// The document of a look that could not be made: `ok` false and the error, beside the server and
// the data directory it was asked of.
template <class Document>
Document FailedLookDocument(usecase::JournalTarget target, std::string data_dir, std::string error) {
    Document document;
    document.Target = std::move(target);
    document.DataDir = std::move(data_dir);
    document.Error = std::move(error);
    return document;
}

}  // namespace kmt::controller::cli
