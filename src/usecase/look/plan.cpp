/*
 * Turns decisions into counts by kind, a time estimate and the printed text. MakePlan reads the
 * look and takes over the decisions; PlanTable needs the plan alone, so the look's records can be
 * released between the two. The text runs from the table through the record lines to the time, the
 * warnings and one verdict, in which conflicts outrank pending writes and pending writes outrank
 * "No changes".
 */
#include "usecase/look/plan.hpp"

#include "base/format.hpp"
#include "usecase/ports/reasons.hpp"

namespace kmt::usecase {

namespace {

constexpr const char* k_driftWords = "drift";

std::string seconds(double s) {
    // From two minutes on, the time is rounded to whole seconds before it is split, so the seconds
    // part never reads 60: 179.6 becomes 180 and prints "3 min 0 s", while 119.5 prints "119.5 s".
    if (s < 120) return Sprintf("%.1f s", s);
    const auto whole = static_cast<std::int64_t>(s + 0.5);
    return Sprintf("%d min %d s", whole / 60, whole % 60);
}

// "creation, icon, position" for a record created; each write with why for one sent again.
std::string writesText(const RecordFate& record) {
    std::string out;
    for (const auto& write : record.writes) {
        if (!out.empty()) out += ", ";
        out += InfoOf(write.write).label;
        // A write that belongs to the creation stays bare even if it has a detail; another one
        // shows its detail in brackets, as in "icon (detail)".
        if (write.because != Because::Creation && !write.detail.empty()) out += " (" + write.detail + ")";
    }
    return out;
}

std::string reasonText(const RecordFate& record) {
    std::string out =
        record.reason ? std::string(InfoOf(*record.reason).text) : std::string(FateName(record.fate));
    // The detail follows the reason's text, or the fate's name when no reason is set.
    if (!record.detail.empty()) out += ": " + record.detail;
    return out;
}

std::string driftText(const RecordFate& record) {
    // An empty result means no drift; recordLine tests for that.
    if (record.drift.empty()) return {};
    return Sprintf("%s the import cannot carry: %s", k_driftWords, record.DriftText());
}

// The line of one record, or none for a record that is there as the import would leave it.
std::string recordLine(const RecordFate& record) {
    // Two fates use it: Update puts it after its writes, There shows it as the whole text.
    const std::string drift = driftText(record);
    switch (record.fate) {
        case Fate::Create:
            return Sprintf("  + %s: %s\n", record.name, writesText(record));
        case Fate::Update:
            return Sprintf("  ~ %s: %s%s\n", record.name, writesText(record),
                           drift.empty() ? "" : "; " + drift);
        case Fate::Conflict:
            return Sprintf("  ! %s: %s\n", record.name, reasonText(record));
        case Fate::LeftBehind:
        case Fate::NotTranslatable:
            return Sprintf("  - %s: %s\n", record.name, reasonText(record));
        case Fate::InDoubt:
            return Sprintf("  ? %s: %s\n", record.name, reasonText(record));
        // Shares the "~" of an update, though no write goes with it.
        case Fate::There:
            if (!drift.empty()) return Sprintf("  ~ %s: %s\n", record.name, drift);
            break;
    }
    // The empty text makes PlanTable leave the record out; a kind with nothing but such records
    // gets no heading either.
    return {};
}

}  // namespace

Plan MakePlan(const Look& look, Decisions decisions) {
    Plan plan;
    for (const auto& fates : decisions.Kinds()) {
        PlanRow row;
        row.kind = fates.kind;
        row.create = fates.Count(Fate::Create);
        row.update = fates.Count(Fate::Update);
        row.there = fates.Count(Fate::There);
        row.leftBehind = fates.Count(Fate::LeftBehind);
        row.notTranslatable = fates.Count(Fate::NotTranslatable);
        // Records in doubt have no column, so a row can add up to less than its kind holds;
        // PlanTable reports them by "?" lines and a sentence of their own.
        row.conflict = fates.Count(Fate::Conflict);
        plan.rows.push_back(row);
    }
    // The import opens as this look did and reads what it read, then carries out the decisions.
    plan.time.work = OpeningWorkload(look.nextVersion);
    plan.time.work += Estimate(decisions, look.nextVersion);
    // With no requests counted the cost stays 0, which also avoids a division by zero.
    if (look.requests > 0)
        plan.time.secondsPerRequest = look.requestSeconds / static_cast<double>(look.requests);
    // Reads the look's data, target and index, so the look must not have been released yet.
    plan.earlierImport = EarlierImportDoubt(look.data, look.target, look.index, look.journalPlace.File());
    // Moved last, because the rows and the estimate above still read the decisions.
    plan.decisions = std::move(decisions);
    return plan;
}

std::string PlanTable(const Plan& plan) {
    std::string out =
        Sprintf("%-22s %8s %8s %8s %8s %9s\n", "kind", "create", "update", "there", "skip", "conflict");
    // Skip joins two counts: 3 left behind and 2 not translatable print as 5.
    for (const auto& row : plan.rows)
        out += Sprintf("%-22s %8d %8d %8d %8d %9d\n", KindName(row.kind), row.create, row.update, row.there,
                       row.Skip(), row.conflict);
    // Counts writes, not records: one group created with creation, icon and position adds 3.
    std::int64_t writes = 0;
    for (const auto& fates : plan.decisions.Kinds()) {
        std::string lines;
        for (const auto& record : fates.records) {
            lines += recordLine(record);
            writes += static_cast<std::int64_t>(record.writes.size());
        }
        // Gone records are not among the kind's fates, so they are added here; a kind with nothing
        // else to show still gets its heading through them.
        for (const auto& gone : plan.decisions.GoneRecords())
            if (gone.kind == fates.kind) lines += Sprintf("  - %s: %s\n", gone.name, k_goneText);
        if (!lines.empty()) out += Sprintf("\n%s:\n%s", KindName(fates.kind), lines);
    }
    out += Sprintf(
        "\nTime: at least %s (the pauses between writes), at most about %s (%d requests at %.4f s each, "
        "as this plan's reads took)\n",
        seconds(plan.time.Least()), seconds(plan.time.Most()), plan.time.work.requests,
        plan.time.secondsPerRequest);
    if (const auto doubt = plan.decisions.InDoubt(); doubt > 0)
        out += Sprintf(
            "%d object(s) in doubt (marked ?): an earlier run sent them and lost the answer; `import all` "
            "sends nothing for them until you have looked on the new server (then `import all "
            "--retry-in-doubt` creates what is not there).\n",
            doubt);
    if (!plan.earlierImport.empty())
        out += "Earlier import: " + plan.earlierImport + "; `import all` refuses to start until then.\n";
    if (plan.decisions.Drifted())
        out +=
            "Drift the import cannot carry (marked ~ drift): make those changes on the new server by hand.\n";
    // Conflicts() is also true for records in doubt, so these too come before the message about
    // pending writes.
    if (plan.Conflicts())
        out += "Conflicts stand in the way (marked !): resolve them on the new server before the import.\n";
    else if (plan.Pending())
        out += Sprintf(
            "Changes pending: `import all` would send %d write(s), listed above (+ create, ~ send again).\n",
            writes);
    else
        out +=
            "No changes: `import all` would send nothing; everything of the data directory is on the new "
            "server or left behind by design.\n";
    return out;
}

}  // namespace kmt::usecase
