/*
 * Keeps a tally per kind of object for one export or import run and renders it as a text table and
 * as JSON. During the run, Started and Ended time each operation and set the state of its kinds,
 * while Created, Skipped, Failed and Read add to counters in the same rows. Finish then takes read
 * totals from the files of the data directory, and for an import it books what is still
 * unaccounted for as skipped or failed. Table, Json and Write show the rows as they stand, so they
 * belong after Finish.
 */
#include "usecase/summary.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/format.hpp"
#include "entity/entity.hpp"
#include "entity/json.hpp"
#include "platform/platform.hpp"
#include "usecase/import_files.hpp"

namespace kmt::usecase {

namespace {

// Indexed by the numeric value of Kind, so the order here must follow the enumerators. The names
// go unescaped into the JSON and must stay free of quotes and backslashes.
constexpr const char* k_kindNames[k_kindCount] = {
    "groups",
    "devices",
    "links",
    "link thresholds",
    "config-center files",
    "custom events",
    "actions",
    "notifications",
    "jobs",
    "users",
    "API keys",
    "settings",
};

// The operations of both runs and the kinds each works on; the first kind gets the time.
struct OperationKinds {
    // Must equal, letter for letter, the name passed to Started and Ended; another spelling finds
    // no kinds and leaves the rows untouched.
    const char* operation;
    std::vector<Kind> kinds;
};
const std::vector<OperationKinds>& Operations() {
    // Static because KindsOf hands out pointers into this table, which have to outlive the call.
    static const std::vector<OperationKinds> operations = {
        {"ExportPreference", {Kind::Settings}},
        {"ExportGroup", {Kind::Groups}},
        {"ExportDevices", {Kind::Devices}},
        {"ExportLinks", {Kind::Links, Kind::LinkThresholds}},
        {"ExportConfigCenter", {Kind::ConfigCenterFiles}},
        {"ExportCustomEvent", {Kind::CustomEvents}},
        {"ExportActions", {Kind::Actions}},
        {"ExportNotifications", {Kind::Notifications}},
        {"ExportJobs", {Kind::Jobs}},
        {"ExportUsers", {Kind::Users}},
        {"ExportAPIKeys", {Kind::APIKeys}},
        {"ProcessPreferenceFiles", {Kind::Settings}},
        {"ProcessConfigCenterFiles", {Kind::ConfigCenterFiles}},
        {"ProcessGroupFiles", {Kind::Groups}},
        {"ImportDevice", {Kind::Devices}},
        {"ImportLinks", {Kind::Links, Kind::LinkThresholds}},
        {"MoveDevice", {Kind::Devices}},
        {"MoveGroup", {Kind::Groups}},
        {"ImportJob", {Kind::Jobs}},
        {"ImportUsers", {Kind::Users}},
        {"ImportAPIKeys", {Kind::APIKeys}},
        {"ProcessCustomEventFiles", {Kind::CustomEvents}},
        {"ProcessActionsFiles", {Kind::Actions}},
        {"ProcessNotificationsFiles", {Kind::Notifications}},
    };
    return operations;
}

const std::vector<Kind>* KindsOf(std::string_view operation) {
    // The first match wins, so an operation name may stand in the table only once, across both
    // runs.
    for (const auto& o : Operations())
        if (operation == o.operation) return &o.kinds;
    return nullptr;
}

// The settings files of the data directory.
constexpr const char* k_settingsFiles[] = {
    "preference.json",     "access.json",           "background.json",
    "passwordPolicy.json", "suppress.json",         "deviceAlias.json",
    "linkThresholds.json", "linkColors.json",       "managementInterfaces.json",
    "syslog.json",         "syslogStatus.json",     "email.json",
    "securityview.json",   "securityviewItem.json", "bottomLable.json",
};
// The site settings an import writes, one request group each.
constexpr std::int64_t k_importedSettings = 10;

// A list file of the data directory, decoded; absent when the file is missing or does not decode
// (the run's own operations report why).
template <class T>
std::optional<std::vector<T>> ReadList(const std::string& data_path, const char* name) {
    auto list = readVector<T>((std::filesystem::path(data_path) / name).string());
    if (!list) return std::nullopt;
    return std::move(list.value());
}

template <class T>
std::optional<std::int64_t> CountList(const std::string& data_path, const char* name) {
    // An absent list stays distinct from an empty one: the first leaves the row's read count as it
    // was, the second sets it to 0.
    auto list = ReadList<T>(data_path, name);
    if (!list) return std::nullopt;
    return static_cast<std::int64_t>(list->size());
}

std::int64_t CountFiles(const std::string& data_path, std::string_view prefix, std::string_view suffix) {
    std::int64_t n = 0;
    std::error_code ec;
    // A directory that cannot be opened gives 0, and an error on the way ends the count with what
    // was found so far; neither throws.
    for (std::filesystem::directory_iterator it(data_path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The strict comparison asks for at least one character between prefix and suffix. With
        // "link_threshold_" (15) and ".json" (5), "link_threshold_7.json" has 21 characters and
        // counts, while "link_threshold_.json" has 20 and does not.
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
            ++n;
    }
    return n;
}

std::int64_t CountConfigFiles(const std::vector<entity::ConfigCenter>& centers) {
    std::int64_t n = 0;
    for (const auto& center : centers)
        if (center.ConfigFiles) n += static_cast<std::int64_t>(center.ConfigFiles->size());
    return n;
}

// Whatever an import's operation left unaccounted goes here when the operation succeeded.
SkipReason DefaultSkip(Kind kind) {
    switch (kind) {
        case Kind::Groups:
        case Kind::Links:
        case Kind::LinkThresholds:
        case Kind::Notifications:
        case Kind::Users:
            return SkipReason::NotTranslatable;
        case Kind::APIKeys:
            return SkipReason::Exists;
        default:
            return SkipReason::Ignored;
    }
}

double SteadySeconds() {
    // A steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
    // the difference of two readings means anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* StateName(SummaryRow::State state) {
    switch (state) {
        case SummaryRow::State::Done:
            return "done";
        case SummaryRow::State::Failed:
            return "failed";
        default:
            return "not run";
    }
}

// Reasons with a zero count are left out: 2 existing, 0 ignored and 1 not translatable give "2
// exists, 1 not translatable", and no skips give an empty string.
std::string Reasons(const SummaryRow& row) {
    std::string out;
    auto add = [&out](std::int64_t n, const char* reason) {
        if (n == 0) return;
        if (!out.empty()) out += ", ";
        out += Sprintf("%d %s", n, reason);
    };
    add(row.exists, "exists");
    add(row.ignored, "ignored");
    add(row.notTranslatable, "not translatable");
    return out;
}

}  // namespace

const char* KindName(Kind kind) {
    return k_kindNames[static_cast<std::size_t>(kind)];
}

// An empty clock falls back to the steady one; a caller can pass its own to control the measured
// times.
Summary::Summary(Run run, Clock clock) : run_(run), clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {}

void Summary::Started(std::string_view operation) {
    // Starting the same operation again replaces its earlier mark.
    started_[std::string(operation)] = clock_();
}

void Summary::Ended(std::string_view operation, bool ok) {
    const auto* kinds = KindsOf(operation);
    if (!kinds) return;
    // An operation that ends without having been started still sets the state of its kinds, with
    // no time added.
    double seconds = 0;
    if (auto it = started_.find(operation); it != started_.end())
        seconds = std::max(0.0, clock_() - it->second);
    for (std::size_t i = 0; i < kinds->size(); ++i) {
        SummaryRow& r = row((*kinds)[i]);
        // Only the first kind gets the time, so that the column does not count it twice: 4 seconds
        // of ImportLinks go to links and none to link thresholds. A later operation on the same
        // kind, such as MoveDevice after ImportDevice, adds to it.
        if (i == 0) r.seconds += seconds;
        // A kind stays failed once one of its operations failed (the import moves devices and
        // groups in a second operation).
        if (!ok)
            r.state = SummaryRow::State::Failed;
        else if (r.state == SummaryRow::State::NotRun)
            r.state = SummaryRow::State::Done;
    }
    // The export's operations stop at their first failing read: one failed read of that kind.
    if (!ok && run_ == Run::Export && row(kinds->front()).failed == 0) row(kinds->front()).failed = 1;
}

void Summary::Created(Kind kind, std::int64_t n) {
    row(kind).created += n;
}

void Summary::Skipped(Kind kind, SkipReason reason, std::int64_t n) {
    SummaryRow& r = row(kind);
    switch (reason) {
        case SkipReason::Exists:
            r.exists += n;
            break;
        case SkipReason::Ignored:
            r.ignored += n;
            break;
        case SkipReason::NotTranslatable:
            r.notTranslatable += n;
            break;
    }
}

void Summary::Failed(Kind kind, std::int64_t n) {
    row(kind).failed += n;
}

void Summary::Read(Kind kind, std::int64_t n) {
    row(kind).read += n;
}

// To be called once, after the last operation has ended: for an import it adds to the skipped and
// failed counters, and a second call would count existing users again.
void Summary::Finish(const std::string& data_path, bool success) {
    success_ = success;
    if (run_ == Run::Export)
        finishExport(data_path);
    else
        finishImport(data_path);
}

void Summary::readListCounts(const std::string& data_path) {
    auto set = [this](Kind kind, std::optional<std::int64_t> n) {
        if (n) row(kind).read = *n;
    };
    set(Kind::Groups, CountList<entity::Group>(data_path, "groups.json"));
    set(Kind::Devices, CountList<entity::Device>(data_path, "devices.json"));
    set(Kind::Links, CountList<entity::Link>(data_path, "links.json"));
    set(Kind::CustomEvents, CountList<entity::CustomEvent>(data_path, "customevent.json"));
    set(Kind::Actions, CountList<entity::Action>(data_path, "actions.json"));
    set(Kind::Notifications, CountList<entity::Notification>(data_path, "notification.json"));
    set(Kind::Jobs, CountList<entity::Job>(data_path, "job.json"));
    set(Kind::APIKeys, CountList<entity::APIKey>(data_path, "api_keys.json"));
    // The read count here is the number of files within the list's entries, so CountList would not
    // do.
    if (auto centers = ReadList<entity::ConfigCenter>(data_path, "configcenter.json"))
        row(Kind::ConfigCenterFiles).read = CountConfigFiles(*centers);
}

void Summary::finishExport(const std::string& data_path) {
    std::int64_t settings = 0;
    for (const char* name : k_settingsFiles) {
        std::error_code ec;
        // The overload with an error code does not throw; a file whose presence cannot be
        // determined is not counted.
        if (std::filesystem::exists(std::filesystem::path(data_path) / name, ec)) ++settings;
    }
    row(Kind::Settings).read = settings;
    readListCounts(data_path);
    if (auto users = CountList<entity::User>(data_path, "users.json")) row(Kind::Users).read = *users;
    // Link thresholds: every link's own record was read (counted by the client decorator); those
    // equal to the site-wide ones get no file.
    SummaryRow& thresholds = row(Kind::LinkThresholds);
    const std::int64_t files = CountFiles(data_path, "link_threshold_", ".json");
    // With 10 records read and 3 files present, 7 are ignored. The lower bound keeps the count
    // from going negative when the directory holds more files than this run read.
    thresholds.ignored = std::max<std::int64_t>(0, thresholds.read - files);
}

void Summary::finishImport(const std::string& data_path) {
    readListCounts(data_path);
    row(Kind::LinkThresholds).read = CountFiles(data_path, "link_threshold_", ".json");
    // Existing users have to be booked before the remainder is worked out below; otherwise they
    // would end up there as not translatable.
    if (auto users = ReadList<entity::User>(data_path, "users.json")) {
        row(Kind::Users).read = static_cast<std::int64_t>(users->size());
        // Users the new server had before are left as they are.
        if (row(Kind::Users).state != SummaryRow::State::NotRun)
            for (const auto& user : *users)
                if (existingUsers_.count(user.Username)) Skipped(Kind::Users, SkipReason::Exists);
    }
    if (row(Kind::Settings).state != SummaryRow::State::NotRun) row(Kind::Settings).read = k_importedSettings;

    for (std::size_t i = 0; i < k_kindCount; ++i) {
        const Kind kind = static_cast<Kind>(i);
        SummaryRow& r = row(kind);
        if (r.state == SummaryRow::State::NotRun) continue;
        // What no counter explains: with 10 read, 6 created, 1 skipped and 1 failed, 2 are left.
        // They go to failed if the kind failed, otherwise to its default skip reason, after which
        // the counters add up to the read count.
        const std::int64_t left = r.read - r.created - r.Skipped() - r.failed;
        // Negative when more was counted than the files show, for example when a list is missing
        // and its read count is 0; such a row is left alone.
        if (left <= 0) continue;
        if (r.state == SummaryRow::State::Failed)
            r.failed += left;
        else
            Skipped(kind, DefaultSkip(kind), left);
    }
}

std::string Summary::Table() const {
    std::string out =
        Sprintf("%-20s %7s %8s %8s %7s %9s  %s\n", "kind", run_ == Run::Export ? "read" : "read", "created",
                "skipped", "failed", "seconds", "skipped because");
    for (std::size_t i = 0; i < k_kindCount; ++i) {
        const SummaryRow& r = rows_[i];
        const std::string seconds =
            r.state == SummaryRow::State::NotRun ? std::string("not run") : Sprintf("%.2f", r.seconds);
        // The column widths repeat those of the heading, and the two must change together. A
        // failed kind still shows its seconds; its state is spelled out only in the JSON.
        out += Sprintf("%-20s %7d %8d %8d %7d %9s  %s\n", k_kindNames[i], r.read, r.created, r.Skipped(),
                       r.failed, seconds, Reasons(r));
    }
    return out;
}

std::string Summary::Json() const {
    std::string out = Sprintf("{\n \"run\": \"%s\",\n \"result\": \"%s\",\n \"kinds\": [",
                              run_ == Run::Export ? "export" : "import", success_ ? "success" : "fail");
    for (std::size_t i = 0; i < k_kindCount; ++i) {
        const SummaryRow& r = rows_[i];
        // The comma goes before each entry but the first, so none trails the last one.
        out += Sprintf(
            "%s\n  {\"kind\": \"%s\", \"status\": \"%s\", \"read\": %d, \"created\": %d, \"skipped\": %d, "
            "\"skipped_exists\": %d, \"skipped_ignored\": %d, \"skipped_not_translatable\": %d, "
            "\"failed\": %d, \"seconds\": %.3f}",
            i == 0 ? "" : ",", k_kindNames[i], StateName(r.state), r.read, r.created, r.Skipped(), r.exists,
            r.ignored, r.notTranslatable, r.failed, r.seconds);
    }
    return out + "\n ]\n}\n";
}

std::string Summary::FileName() const {
    // Separate names let the summaries of both runs lie side by side in one data directory.
    return run_ == Run::Export ? "export-summary.json" : "import-summary.json";
}

Result<void> Summary::Write(const std::string& data_path) const {
    // The directory is made first, so a run that left none behind can still store its summary.
    // Directory and file are open to their owner only.
    if (auto made = platform::MakeDirectories(data_path, 0700); !made) return made;
    return platform::WriteFileAtomic(std::filesystem::path(data_path) / FileName(), Json(), 0600);
}

}  // namespace kmt::usecase
