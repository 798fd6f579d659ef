#include "controller/cli/documents.hpp"

#include <chrono>
#include <filesystem>

#include "entity/meta.hpp"

namespace kmt::controller::cli {

using entity::meta::F;
using entity::meta::k_omit_empty;

const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckEntry>) {
    using T = CheckEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Check", {F<&T::Name>("name"), F<&T::OK>("ok"), F<&T::Value>("value"),
                  F<&T::Cause>("cause", k_omit_empty), F<&T::Next>("next", k_omit_empty)});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckDocument>) {
    using T = CheckDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "CheckDocument", {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
                          F<&T::Checks>("checks")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<OriginEntry>) {
    using T = OriginEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Origin",
        {F<&T::Source>("source", k_omit_empty), F<&T::Site>("site", k_omit_empty),
         F<&T::InstalledVersion>("installed_version", k_omit_empty),
         F<&T::ServerVersion>("server_version", k_omit_empty), F<&T::Started>("started", k_omit_empty),
         F<&T::Ended>("ended", k_omit_empty), F<&T::Result>("result", k_omit_empty)});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<ProblemEntry>) {
    using T = ProblemEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Problem", {F<&T::File>("file"), F<&T::Record>("record", k_omit_empty), F<&T::Problem>("problem"),
                    F<&T::Refuses>("refuses"), F<&T::Accepted>("accepted")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<ValidationDocument>) {
    using T = ValidationDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "ValidationDocument",
        {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
         F<&T::DataDir>("data_dir"), F<&T::Origin>("origin"), F<&T::Checksums>("checksums"),
         F<&T::Checksummed>("checksummed_files"), F<&T::Counts>("counts"), F<&T::Problems>("problems")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedWriteEntry>) {
    using T = PlannedWriteEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "PlannedWrite", {F<&T::Write>("write"), F<&T::Label>("label"), F<&T::Because>("because"),
                         F<&T::Detail>("detail", k_omit_empty)});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedRecordEntry>) {
    using T = PlannedRecordEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "PlannedRecord", {F<&T::Key>("key"), F<&T::Name>("name"), F<&T::Fate>("fate"),
                          F<&T::ReasonID>("reason_id", k_omit_empty), F<&T::Reason>("reason", k_omit_empty),
                          F<&T::Detail>("detail", k_omit_empty), F<&T::NewID>("new_id", k_omit_empty),
                          F<&T::Writes>("writes")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<DriftEntry>) {
    using T = DriftEntry;
    static const entity::meta::TypeInfo t =
        entity::meta::Record("Drift", {F<&T::Key>("key"), F<&T::Name>("name"), F<&T::ReasonID>("reason_id"),
                                       F<&T::Field>("field"), F<&T::Legacy>("legacy", k_omit_empty),
                                       F<&T::Now>("new", k_omit_empty), F<&T::Text>("text")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<GoneEntry>) {
    using T = GoneEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Gone", {F<&T::Key>("key"), F<&T::Name>("name"), F<&T::NewID>("new_id", k_omit_empty),
                 F<&T::Created>("created", k_omit_empty), F<&T::Text>("text")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlannedKindEntry>) {
    using T = PlannedKindEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "PlannedKind", {F<&T::Kind>("kind"), F<&T::Label>("label"), F<&T::Counts>("counts"),
                        F<&T::Records>("records"), F<&T::Drift>("drift"), F<&T::Gone>("gone")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<EstimateEntry>) {
    using T = EstimateEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Estimate", {F<&T::Requests>("requests"), F<&T::PauseSeconds>("pause_seconds"),
                     F<&T::SecondsPerRequest>("seconds_per_request"), F<&T::LeastSeconds>("least_seconds"),
                     F<&T::MostSeconds>("most_seconds")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<PlanDocument>) {
    using T = PlanDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "PlanDocument",
        {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
         F<&T::Error>("error", k_omit_empty), F<&T::Target>("target"), F<&T::DataDir>("data_dir"),
         F<&T::Time>("time", k_omit_empty), F<&T::Pending>("pending"), F<&T::Conflicts>("conflicts"),
         F<&T::Writes>("writes"), F<&T::Drift>("drift"), F<&T::Gone>("gone"), F<&T::Estimate>("estimate"),
         F<&T::Kinds>("kinds")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifiedObjectEntry>) {
    using T = VerifiedObjectEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "VerifiedObject",
        {F<&T::Mark>("mark"), F<&T::Legacy>("legacy"), F<&T::Now>("new"), F<&T::Difference>("difference")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifiedKindEntry>) {
    using T = VerifiedKindEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "VerifiedKind",
        {F<&T::Kind>("kind"), F<&T::Label>("label"), F<&T::Arrived>("arrived"), F<&T::Expected>("expected"),
         F<&T::Objects>("objects"), F<&T::Drift>("drift"), F<&T::Gone>("gone")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifyDocument>) {
    using T = VerifyDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "VerifyDocument",
        {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
         F<&T::Error>("error", k_omit_empty), F<&T::Target>("target"), F<&T::DataDir>("data_dir"),
         F<&T::Time>("time", k_omit_empty), F<&T::Result>("result", k_omit_empty),
         F<&T::MissingOrDifferent>("missing_or_different"), F<&T::Unverified>("unverified"),
         F<&T::Drift>("drift"), F<&T::Gone>("gone"), F<&T::Journal>("journal"),
         F<&T::ProblemsOnly>("problems_only"), F<&T::Kinds>("kinds")});
    return t;
}

namespace {

// The drift of one record, a line per field, with the reason it is reported under.
void addDrift(std::vector<DriftEntry>& into, const usecase::RecordFate& record) {
    for (const auto& drift : record.drift)
        into.push_back({record.key, record.name, std::string(usecase::InfoOf(usecase::Reason::Drift).id),
                        drift.field, drift.legacy, drift.now, drift.Text()});
}

// What of one kind is gone from the legacy site since the earlier pass.
std::vector<GoneEntry> goneOf(const std::vector<usecase::Gone>& gone, usecase::Kind kind) {
    std::vector<GoneEntry> out;
    for (const auto& one : gone)
        if (one.kind == kind)
            out.push_back({one.key, one.name, one.newID, one.time, std::string(usecase::k_goneText)});
    return out;
}

}  // namespace

PlanDocument PlanDocumentOf(const usecase::Look& look, const usecase::Plan& plan) {
    PlanDocument document;
    document.OK = !plan.Conflicts();
    document.Target = look.server;
    document.DataDir = look.dataDir;
    document.Time = look.time;
    document.Pending = plan.Pending();
    document.Conflicts = plan.Conflicts();
    document.Estimate = {plan.time.work.requests,
                         std::chrono::duration<double>(plan.time.work.pauses).count(),
                         plan.time.secondsPerRequest, plan.time.Least(), plan.time.Most()};
    for (const auto& fates : plan.decisions.Kinds()) {
        auto& kind = document.Kinds.emplace_back();
        kind.Kind = usecase::InfoOf(fates.kind).id;
        kind.Label = usecase::InfoOf(fates.kind).label;
        for (const auto& record : fates.records) {
            ++kind.Counts[usecase::FateName(record.fate)];
            auto& entry = kind.Records.emplace_back();
            entry.Key = record.key;
            entry.Name = record.name;
            entry.Fate = usecase::FateName(record.fate);
            if (record.reason) {
                entry.ReasonID = usecase::InfoOf(*record.reason).id;
                entry.Reason = usecase::InfoOf(*record.reason).text;
            }
            entry.Detail = record.detail;
            entry.NewID = record.newID;
            for (const auto& write : record.writes)
                entry.Writes.push_back({std::string(usecase::InfoOf(write.write).id),
                                        std::string(usecase::InfoOf(write.write).label),
                                        usecase::BecauseName(write.because), write.detail});
            document.Writes += static_cast<std::int64_t>(record.writes.size());
            addDrift(kind.Drift, record);
        }
        kind.Gone = goneOf(plan.decisions.GoneRecords(), fates.kind);
        document.Drift += static_cast<std::int64_t>(kind.Drift.size());
        document.Gone += static_cast<std::int64_t>(kind.Gone.size());
    }
    return document;
}

VerifyDocument VerifyDocumentOf(const usecase::VerifyReport& report, bool problems_only) {
    VerifyDocument document;
    document.OK = report.Complete();
    document.Target = report.target;
    document.DataDir = report.dataDir;
    document.Time = report.time;
    document.Result = report.Complete() ? "complete" : "incomplete";
    document.MissingOrDifferent = report.Count(usecase::Mark::Wrong);
    document.Unverified = report.Count(usecase::Mark::Unverified);
    document.Journal = report.journalFound;
    document.ProblemsOnly = problems_only;
    for (const auto& section : report.sections) {
        auto& kind = document.Kinds.emplace_back();
        kind.Kind = usecase::InfoOf(section.kind).id;
        kind.Label = usecase::InfoOf(section.kind).label;
        kind.Arrived = section.Arrived();
        kind.Expected = section.Expected();
        for (const auto& line : section.lines)
            if (!problems_only || usecase::IsProblem(line))
                kind.Objects.push_back(
                    {usecase::MarkText(line.mark), line.legacy, line.now, line.difference});
        for (const auto& record : report.drifted)
            if (record.kind == section.kind) addDrift(kind.Drift, record);
        kind.Gone = goneOf(report.gone, section.kind);
        document.Drift += static_cast<std::int64_t>(kind.Drift.size());
        document.Gone += static_cast<std::int64_t>(kind.Gone.size());
    }
    return document;
}

void AddJsonFlag(CLI::App& subcommand) {
    // A constant: the parser takes a changeable one for the flag's variable.
    static const std::string help =
        "write the answer as one JSON document on standard output (with a format version); log lines go "
        "to standard error";
    subcommand.add_flag(std::string(k_jsonFlag), help);
}

bool JsonWanted(const CLI::App& subcommand) {
    const CLI::Option* flag = subcommand.get_option_no_throw(k_jsonFlag);
    return flag != nullptr && flag->count() > 0;
}

bool DocumentWanted(const CLI::App& root) {
    for (const CLI::App* at = &root; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        if (JsonWanted(*at)) return true;
    }
    return false;
}

CheckDocument CheckDocumentOf(const std::string& command, const std::vector<run::Check>& checks) {
    CheckDocument document;
    document.Command = command;
    document.OK = true;
    for (const auto& check : checks) {
        const run::CheckOutcome outcome = check.run();
        document.OK = document.OK && outcome.ok;
        document.Checks.push_back({check.name, outcome.ok, outcome.value, outcome.cause, outcome.next});
    }
    return document;
}

}  // namespace kmt::controller::cli
