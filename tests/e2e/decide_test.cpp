// `import plan` lists record by record what `import all` then does: on the demo site and on
// generated sites, into an empty new server, after a half-finished import and after a finished
// one, with both login generations, the run's summary equals the plan kind by kind, its journal
// and reject file name the records the plan named, and the writes the new server receives are
// the writes the plan listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/migration_site.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Counts = std::map<std::string, long long>;

struct Shape {
    const char* name;
    std::vector<std::string> legacy;  // the legacy stand-in's site flags
    int generation;
    bool half;  // groups and devices imported by their subcommands first
};

// One record line of the plan: "  + name: creation, icon" under its kind.
struct PlanLine {
    std::string kind;
    char mark;
    std::string name;
    std::vector<std::string> writes;  // the labels of its writes, without their reasons
};

struct PlanOut {
    std::map<std::string, std::vector<long long>> rows;  // create, update, there, skip, conflict
    std::vector<PlanLine> lines;
};

const std::vector<std::string> k_kinds = {"settings", "config-center files", "groups",  "devices",
                                          "links",    "link thresholds",     "jobs",    "users",
                                          "API keys", "custom events",       "actions", "notifications"};

PlanOut ParsePlan(const std::string& out) {
    PlanOut plan;
    std::istringstream lines(out);
    std::string kind;
    for (std::string line; std::getline(lines, line);) {
        bool row = false;
        for (const auto& name : k_kinds) {
            if (line.size() < 22 || line.compare(0, name.size(), name) != 0 ||
                line.find_first_not_of(' ', name.size()) < 22)
                continue;
            std::vector<long long> counts(5, -1);
            std::istringstream(line.substr(22)) >> counts[0] >> counts[1] >> counts[2] >> counts[3] >>
                counts[4];
            plan.rows[name] = counts;
            row = true;
        }
        if (row) continue;
        if (!line.empty() && line.back() == ':' && line[0] != ' ') {
            kind = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.size() < 5 || line.compare(0, 2, "  ") != 0 || line[3] != ' ') continue;
        PlanLine entry{kind, line[2], {}, {}};
        const auto colon = line.find(": ", 4);
        entry.name = line.substr(4, colon - 4);
        if (entry.mark == '+' || entry.mark == '~') {
            // The reasons go in parentheses; the labels are what is left, split at commas.
            const std::string writes =
                std::regex_replace(line.substr(colon + 2), std::regex(R"( \([^()]*\))"), "");
            std::istringstream parts(writes);
            for (std::string part; std::getline(parts, part, ',');)
                entry.writes.push_back(part.substr(part.find_first_not_of(' ')));
        }
        plan.lines.push_back(std::move(entry));
    }
    return plan;
}

// The routes of the new server each write of the plan reaches; the disk and the database are not
// the server's.
std::vector<std::string> RoutesOf(const std::string& kind, const std::string& write, int generation) {
    const std::string prefs = "PUT /api/sites/site/S/preferences/";
    const std::string user = "PUT /api/users/U/preferences";
    static const std::map<std::pair<std::string, std::string>, std::vector<std::string>> routes = {
        {{"groups", "creation"}, {"POST /api/groups/site/S"}},
        {{"groups", "icon"}, {"PUT /api/groups/id/N/icon/site/S"}},
        {{"groups", "background"}, {"PUT /api/groups/id/N/background/site/S"}},
        {{"groups", "position"}, {"PUT /api/groups/site/S/id/N"}},
        {{"devices", "creation"}, {"POST /api/devices/ip/N/site/S"}},
        {{"devices", "position"}, {"PUT /api/devices/id/N/site/S"}},
        {{"devices", "alias and login account"}, {"PUT /api/devices/id/N/site/S"}},
        {{"devices", "polling"}, {"PUT /api/devices/id/N/site/S"}},
        {{"devices", "icon"}, {"PUT /api/devices/ip/N/icon/site/S"}},
        {{"links", "creation"}, {"POST /api/links/site/S"}},
        {{"links", "port labels"}, {"PUT /api/links/id/N/site/S"}},
        {{"link thresholds", "thresholds"}, {"PUT /api/links/id/N/severityThreshold/site/S"}},
        {{"config-center files", "file"}, {}},
        {{"custom events", "creation"}, {"POST /api/sites/site/S/preferences/custom_events"}},
        {{"actions", "creation"}, {"POST /api/actions/site/S"}},
        {{"notifications", "creation"}, {"POST /api/notifications/site/S"}},
        {{"jobs", "creation"}, {"POST /api/jobSchedulers/site/S"}},
        {{"users", "language"}, {user}},
        {{"API keys", "creation"}, {}},
        {{"settings", "password policy"}, {prefs + "password_policy"}},
        {{"settings", "device settings template"}, {prefs + "access"}},
        {{"settings", "global device settings"},
         {prefs + "severityThreshold/links", prefs + "managementInterfaces"}},
        {{"settings", "system settings"},
         {"PUT /api/actions/email/site/S", "PUT /api/syslog/server/settings/site/S"}},
        {{"settings", "appearance settings"},
         {prefs + "topology/style", prefs + "topology/poe", prefs + "colors/background",
          prefs + "colors/link", user}},
        {{"settings", "device settings"}, {prefs + "device_alias", user}},
        {{"settings", "table spacing settings"}, {user}},
        {{"settings", "topology style"}, {prefs + "topology/style"}},
        {{"settings", "security view settings"}, {"PUT /api/sites/site/S/securityView/settings"}},
        {{"settings", "security view check items"},
         {"POST /api/sites/site/S/securityView/profiles/checkItems"}},
        {{"settings", "bottom label settings"}, {prefs + "bottom_label"}},
    };
    if (kind == "users" && write == "creation") return {generation == 1 ? "PUT /api/users/U" : "POST /users"};
    const auto found = routes.find({kind, write});
    EXPECT_NE(found, routes.end()) << kind << ": " << write;
    return found == routes.end() ? std::vector<std::string>{} : found->second;
}

// The writes the new server answered, by route: identifiers, addresses, the site and user names
// replaced by placeholders; the login and the logout left out.
Counts WritesByRoute(const json& state) {
    Counts out;
    for (const auto& [request, n] : state["requests"].items()) {
        if (request.rfind("GET ", 0) == 0) continue;
        std::string route = std::regex_replace(request, std::regex("/site/[^/]+"), "/site/S");
        route = std::regex_replace(route, std::regex("/api/users/[^/]+"), "/api/users/U");
        route = std::regex_replace(route, std::regex("/[0-9][0-9.]*(?=/|$)"), "/N");
        if (route == "POST /login" || route == "POST /auth" || route == "POST /api/logout") continue;
        out[route] += n.get<long long>();
    }
    return out;
}

Counts Minus(Counts after, const Counts& before) {
    for (const auto& [route, n] : before) after[route] -= n;
    std::erase_if(after, [](const auto& entry) { return entry.second == 0; });
    return after;
}

// The lines of a JSON-lines file, decoded.
std::vector<json> JsonLines(const fs::path& file) {
    std::vector<json> out;
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    std::istringstream lines(ReadText(file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

// The kind of a journal or reject line as the plan names it (files may write the stable id).
std::string KindLabel(const std::string& kind) {
    static const std::map<std::string, std::string> ids = {{"link_thresholds", "link thresholds"},
                                                           {"config_center_files", "config-center files"},
                                                           {"custom_events", "custom events"},
                                                           {"api_keys", "API keys"}};
    const auto found = ids.find(kind);
    return found == ids.end() ? kind : found->second;
}

class PlanThenImport : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        if (!MigrationSite::DatabaseAvailable())
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        site_ = std::make_unique<MigrationSite>(
            MigrationOptions{.version = GetParam().generation == 1 ? "1.6.1" : "1.7.2",
                             .generation = GetParam().generation,
                             .apiKeys = "(1, 1717171717, false, 'k-1', 'backup-script', 's-1', 'admin', 0)",
                             .legacyFlags = GetParam().legacy,
                             .newFlags = {"--quiet"}});
        ASSERT_TRUE(site_->ok()) << site_->error();
    }

    RunResult Import(const std::vector<std::string>& words) { return site_->Import(words); }

    // `import plan`, then `import all`: the run does what the plan listed. Returns the plan.
    PlanOut PlanAndRun(const char* stage) {
        SCOPED_TRACE(stage);
        const auto planned = Import({"plan", "--detailed-exitcode"});
        const PlanOut plan = ParsePlan(planned.out);
        EXPECT_EQ(plan.rows.size(), k_kinds.size()) << planned.out << planned.err;
        long long writes = 0, conflicts = 0;
        for (const auto& line : plan.lines) writes += static_cast<long long>(line.writes.size());
        for (const auto& [kind, row] : plan.rows) conflicts += row[4];
        EXPECT_EQ(planned.status, conflicts > 0 ? 1 : writes > 0 ? 2 : 0) << planned.out;
        EXPECT_EQ(planned.out.find("No changes") != std::string::npos, writes == 0) << planned.out;

        const json before = StandinState(site_->sorn());
        const auto journal_before = JsonLines(site_->JournalFile()).size();
        const auto imported = Import({"all"});
        EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
        const json after = StandinState(site_->sorn());
        EXPECT_EQ(after["rejected"].size(), 0u) << after["rejected"].dump(1);

        // Kind by kind, the summary counts what the plan counted.
        const json summary = site_->ImportSummary();
        std::map<std::string, json> rows;
        for (const auto& row : summary["kinds"]) rows[row["kind"]] = row;
        for (const auto& [kind, want] : plan.rows) {
            SCOPED_TRACE(kind);
            if (!rows.count(kind)) {
                EXPECT_EQ(want, (std::vector<long long>{0, 0, 0, 0, 0})) << "a kind the run did not count";
                continue;
            }
            const json& row = rows.at(kind);
            EXPECT_EQ(row["created"], want[0]) << row.dump();
            EXPECT_EQ(row["updated"], want[1]) << row.dump();
            EXPECT_EQ(row["skipped_exists"], want[2]) << row.dump();
            EXPECT_EQ(
                row["skipped_ignored"].get<long long>() + row["skipped_not_translatable"].get<long long>(),
                want[3])
                << row.dump();
            EXPECT_EQ(row["failed"], want[4]) << row.dump();
        }

        // The writes the new server received are the writes the plan listed.
        Counts listed;
        for (const auto& line : plan.lines)
            for (const auto& write : line.writes)
                for (const auto& route : RoutesOf(line.kind, write, GetParam().generation)) ++listed[route];
        EXPECT_EQ(Minus(WritesByRoute(after), WritesByRoute(before)), listed);

        // Record by record: what the journal recorded is what the plan creates; what the reject file
        // holds is what the plan leaves behind or finds in the way.
        std::multiset<std::pair<std::string, std::string>> created, journaled, skipped, rejected;
        for (const auto& line : plan.lines) {
            if (line.mark == '+' && line.kind != "settings" && line.kind != "config-center files" &&
                line.kind != "API keys")
                created.insert({line.kind, line.name});
            if (line.mark == '-' || line.mark == '!') skipped.insert({line.kind, line.name});
        }
        // Each creation has its intent line before the request and its line once accepted.
        const auto journal = JsonLines(site_->JournalFile());
        // The creations: the writes after one carry their operation; each creation has its intent
        // line before the request and its line once accepted.
        std::multiset<std::pair<std::string, std::string>> intended;
        for (std::size_t i = journal_before; i < journal.size(); ++i) {
            if (journal[i].contains("op")) continue;
            (journal[i].value("phase", "") == "intent" ? intended : journaled)
                .insert({KindLabel(journal[i]["kind"]), journal[i]["name"]});
        }
        // A link's own thresholds are a write to the link, no creation: they have no intent.
        auto creations = created;
        std::erase_if(creations, [](const auto& record) { return record.first == "link thresholds"; });
        EXPECT_EQ(intended, creations);
        EXPECT_EQ(journaled, created);
        for (const auto& line : JsonLines(site_->RejectsFile()))
            if (line["outcome"] != "exists") rejected.insert({KindLabel(line["kind"]), line["name"]});
        EXPECT_EQ(rejected, skipped);
        return plan;
    }

    std::unique_ptr<MigrationSite> site_;
};

TEST_P(PlanThenImport, TheRunDoesWhatThePlanListedAndAfterItOnlyWritesTheReadsCannotConfirm) {
    if (GetParam().half) {
        for (const char* kind : {"group", "device"}) {
            const auto run = Import({kind});
            ASSERT_EQ(run.status, 0) << kind << run.out << run.err;
        }
    }
    const PlanOut first = PlanAndRun(GetParam().half ? "half-finished import" : "empty new server");
    for (const auto& line : first.lines)
        if (GetParam().half && (line.kind == "groups" || line.kind == "devices")) {
            EXPECT_NE(line.mark, '+') << line.kind << " " << line.name;
        }

    // After a finished import nothing is created, and nothing is sent again: the journal holds the
    // digest of every write, and what no read confirms is what the journal says was sent.
    const PlanOut second = PlanAndRun("finished import");
    for (const auto& line : second.lines) {
        SCOPED_TRACE(line.kind + " " + line.name);
        EXPECT_NE(line.mark, '+');
        EXPECT_NE(line.mark, '!');
        EXPECT_NE(line.mark, '~');
        EXPECT_TRUE(line.writes.empty());
        for (const auto& write : line.writes)
            EXPECT_TRUE(write != "creation" && write != "position" && write != "polling" &&
                        write != "port labels")
                << write;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, PlanThenImport,
    ::testing::Values(
        Shape{"demo_v1", {}, 1, false}, Shape{"demo_v2_half", {}, 2, true},
        Shape{"generated_v2", {"--generate", "devices=40,links=60,groups=7,events=3"}, 2, false},
        Shape{"generated_v1_half", {"--generate", "devices=25,links=30,groups=4,events=2"}, 1, true}),
    [](const ::testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace kmt::test
