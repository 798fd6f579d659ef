// `import plan` before an import and `import verify` after it, against the stand-ins of both
// new-server generations: the plan predicts what `import all` then reports, and verify finds what
// was changed on the new server behind the import's back.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/migration_site.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lives in the unnamed namespace, so it does not clash with the type of the same name in the
// migration test when both are linked into one program.
struct Generation {
    const char* version;
    int generation;
};

struct PlanCounts {
    long long create = -1, update = -1, there = -1, skip = -1, conflict = -1;
    bool operator==(const PlanCounts&) const = default;
};

const char* const k_kinds[] = {
    "settings", "groups",        "devices", "links", "link thresholds", "custom events",
    "actions",  "notifications", "jobs",    "users", "API keys",        "config-center files"};

// The plan's table: a row per kind, its name padded to 22 characters, then five numbers.
std::map<std::string, PlanCounts> ParsePlan(const std::string& out) {
    std::map<std::string, PlanCounts> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (const char* kind : k_kinds) {
            const std::string name = kind;
            if (line.size() < 22 || line.compare(0, name.size(), name) != 0 ||
                line.find_first_not_of(' ', name.size()) < 22)
                continue;
            PlanCounts c;
            std::istringstream(line.substr(22)) >> c.create >> c.update >> c.there >> c.skip >> c.conflict;
            rows[name] = c;
        }
    }
    return rows;
}

// One JSON document on standard output, or a failure naming what was there instead.
json Document(const RunResult& run) {
    json document = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not one JSON document:\n" << run.out << run.err;
    return document.is_discarded() ? json::object() : document;
}

// The plan's document against its table: per kind the counts of its records' fates, the writes
// its records list, and what the whole plan says.
void ExpectPlanDocumentAsTable(const json& document, const std::map<std::string, PlanCounts>& table) {
    EXPECT_EQ(document.value("format_version", 0), 1);
    EXPECT_EQ(document.value("command", ""), "import plan");
    ASSERT_EQ(document["kinds"].size(), table.size()) << document.dump(1);
    long long writes = 0;
    for (const auto& kind : document["kinds"]) {
        const std::string label = kind["label"];
        SCOPED_TRACE(label);
        ASSERT_EQ(table.count(label), 1u);
        const json counts = kind["counts"];
        const auto count = [&counts](const char* fate) { return counts.value(fate, 0LL); };
        EXPECT_EQ((PlanCounts{count("create"), count("update"), count("there"),
                              count("left behind") + count("not translatable"), count("conflict")}),
                  table.at(label))
            << counts.dump();
        long long records = 0;
        for (const auto& [fate, n] : counts.items()) records += n.get<long long>();
        EXPECT_EQ(records, static_cast<long long>(kind["records"].size()));
        for (const auto& record : kind["records"]) {
            writes += static_cast<long long>(record["writes"].size());
            EXPECT_EQ(record["writes"].empty(), record["fate"] != "create" && record["fate"] != "update")
                << record.dump();
            for (const auto& write : record["writes"]) {
                EXPECT_FALSE(write.value("write", "").empty()) << write.dump();
                // What is sent again says why.
                if (write["because"] != "creation") {
                    EXPECT_FALSE(write.value("detail", "").empty());
                }
            }
        }
    }
    EXPECT_EQ(document.value("writes", -1LL), writes);
    EXPECT_EQ(document.value("pending", false), writes > 0);
    const json estimate = document["estimate"];
    EXPECT_GT(estimate.value("requests", 0), 0) << estimate.dump();
    EXPECT_DOUBLE_EQ(estimate.value("least_seconds", -1.0), estimate.value("pause_seconds", -2.0));
    EXPECT_LE(estimate.value("least_seconds", 1.0), estimate.value("most_seconds", 0.0));
}

// The objects of verify's document or report, kind by kind.
std::size_t ObjectCount(const json& document) {
    std::size_t n = 0;
    for (const auto& kind : document["kinds"]) n += kind["objects"].size();
    return n;
}

// The new server's control as its own clients reach it: a login, then requests with the token.
class NewServerControl {
public:
    // Logs in and looks up the site in one go, the login first because the site request needs its
    // token. A failure is not reported here; callers judge by the status that Delete and Put
    // return.
    NewServerControl(const StandinProcess& server, int generation) : client_(server.url()) {
        client_.enable_server_certificate_verification(false);
        // The generations differ in the login route, in the name of the user field and in where
        // the token lies: at the top level for the first, inside data for the second.
        if (generation == 1) {
            auto res =
                client_.Post("/login", R"({"username":"admin","password":"pelk"})", "application/json");
            if (res && res->status == 200) token_ = json::parse(res->body)["talvikGateway"];
        } else {
            auto res = client_.Post("/auth", R"({"name":"admin","password":"pelk"})", "application/json");
            if (res && res->status == 200) token_ = json::parse(res->body)["data"]["token"];
        }
        // The first site listed is the one that later requests are made for.
        auto sites = client_.Get("/api/sites/online", {{"Authorization", token_}});
        if (sites && sites->status == 200) site_ = json::parse(sites->body)[0]["site_id"];
    }
    // Returns the HTTP status, or 0 if no response came at all, so comparing with 200 covers both
    // kinds of failure.
    int Delete(const std::string& path) {
        auto res = client_.Delete(site(path), {{"Authorization", token_}});
        return res ? res->status : 0;
    }
    int Put(const std::string& path, const json& body) {
        auto res = client_.Put(site(path), {{"Authorization", token_}}, body.dump(), "application/json");
        return res ? res->status : 0;
    }

private:
    // The path must contain {site}: without it find() returns npos and replace() throws. With a
    // site id of S, /api/groups/site/{site}/id/5 becomes /api/groups/site/S/id/5.
    std::string site(std::string path) const { return path.replace(path.find("{site}"), 6, site_); }
    httplib::Client client_;
    std::string token_, site_;
};

class PlanVerify : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override {
        if (!MigrationSite::DatabaseAvailable())
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        migration_ = std::make_unique<MigrationSite>(MigrationOptions{
            .version = GetParam().version, .generation = GetParam().generation, .newFlags = {"--quiet"}});
        ASSERT_TRUE(migration_->ok()) << migration_->error();
    }

    RunResult Import(const std::vector<std::string>& args) { return migration_->Import(args); }
    const StandinProcess& sorn() const { return migration_->sorn(); }
    const InstallTree& install() const { return migration_->install(); }

    std::unique_ptr<MigrationSite> migration_;
};

TEST_P(PlanVerify, PlanPredictsTheImportAndVerifyFindsWhatChangedAfterIt) {
    // On an empty server everything is still to come, and nothing is written by looking.
    const auto planned = Import({"plan", "--detailed-exitcode"});
    ASSERT_EQ(planned.status, 2) << planned.out << planned.err;
    const auto plan = ParsePlan(planned.out);
    ASSERT_EQ(plan.size(), std::size(k_kinds)) << planned.out;
    EXPECT_EQ(plan.at("groups"), (PlanCounts{6, 0, 0, 1, 0})) << planned.out;
    EXPECT_EQ(plan.at("devices"), (PlanCounts{21, 0, 0, 0, 0})) << planned.out;
    // The site's settings are there from the start and are written on every run.
    EXPECT_EQ(plan.at("settings"), (PlanCounts{0, 10, 0, 0, 0})) << planned.out;
    EXPECT_NE(planned.out.find("the root group is the new server's own"), std::string::npos);
    EXPECT_NE(planned.out.find("at least"), std::string::npos);
    EXPECT_FALSE(fs::exists(migration_->ImportSummaryFile()));
    const json before = StandinState(sorn());
    EXPECT_EQ(before["groups"].size(), 1u) << "the plan created nothing";
    EXPECT_EQ(before["devices"].size(), 0u);

    // The same plan as one document, with the log lines on standard error in either format.
    for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        RunOptions options = migration_->ImportOptions();
        options.env["LOG_FORMAT"] = format;
        const auto documented = install().Run(migration_->ImportArgs({"plan", "--json"}), options);
        EXPECT_EQ(documented.status, 0) << documented.err;
        EXPECT_NE(documented.err.find("KelvoMigrationTool version"), std::string::npos) << documented.err;
        const json document = Document(documented);
        ExpectPlanDocumentAsTable(document, plan);
        EXPECT_TRUE(document.value("ok", false));
        EXPECT_FALSE(document.value("conflicts", true));
        EXPECT_EQ(document.value("drift", -1), 0) << "nothing imported yet, nothing drifted or gone";
        EXPECT_EQ(document.value("gone", -1), 0);
        EXPECT_EQ(document["target"].value("scheme", ""), "https") << document["target"].dump();
        EXPECT_EQ(document["target"].value("port", ""), sorn().port_text());
        EXPECT_FALSE(document["target"].value("site", "").empty());
        EXPECT_EQ(fs::path(document.value("data_dir", "")), migration_->Data());
        EXPECT_FALSE(document.value("time", "").empty());
        for (const auto& kind : document["kinds"])
            for (const auto& record : kind["records"]) {
                if (kind["kind"] == "groups" && record["fate"] == "left behind") {
                    EXPECT_EQ(record.value("reason_id", ""), "root_group") << record.dump();
                    EXPECT_EQ(record.value("reason", ""), "the root group is the new server's own");
                }
                if (kind["kind"] == "devices") {
                    EXPECT_EQ(record["fate"], "create");
                    EXPECT_EQ(record["writes"][0].value("write", ""), "create_device") << record.dump();
                    EXPECT_EQ(record["writes"][0].value("because", ""), "creation");
                }
            }
    }
    // A plan that could not be made is a document too, and fails.
    const auto refused_document =
        install().Run({"import", "plan", "--json", "--dest-scheme", "https", "--dest-port",
                       sorn().port_text(), "--dest-password", "wrong"},
                      migration_->ImportOptions());
    EXPECT_EQ(refused_document.status, 1) << refused_document.out << refused_document.err;
    const json refused = Document(refused_document);
    EXPECT_FALSE(refused.value("ok", true));
    EXPECT_FALSE(refused.value("error", "").empty()) << refused.dump();

    // `import all` then does what the plan said, kind by kind.
    const auto imported = Import({"all"});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    const json summary = migration_->ImportSummary();
    for (const auto& row : summary["kinds"]) {
        const std::string kind = row["kind"];
        SCOPED_TRACE(kind);
        ASSERT_EQ(plan.count(kind), 1u);
        const PlanCounts& want = plan.at(kind);
        EXPECT_EQ(row["created"], want.create);
        EXPECT_EQ(row["updated"], want.update);
        EXPECT_EQ(row["skipped_exists"], want.there);
        EXPECT_EQ(row["skipped_ignored"].get<long long>() + row["skipped_not_translatable"].get<long long>(),
                  want.skip);
        EXPECT_EQ(row["failed"], 0);
    }

    const auto verified = Import({"verify"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.find("!!"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("devices: 21 of 21 arrived"), std::string::npos) << verified.out;
    const json report = migration_->VerifyReport();
    EXPECT_EQ(report["result"], "complete");

    // One device removed and one group moved on the new server: verify names both.
    const json site = MigrationSite::DemoSite();
    const json state = StandinState(sorn());
    const std::string gone_ip = site["devices"][0]["ip"];
    std::string moved_group;
    long long gone_id = 0, moved_id = 0;
    for (const auto& device : state["devices"])
        if (device["ip"] == gone_ip) gone_id = device["id"];
    for (const auto& group : state["groups"])
        if (group["name"] != "Root" && moved_id == 0) {
            moved_id = group["id"];
            moved_group = group["name"];
        }
    NewServerControl control(sorn(), GetParam().generation);
    ASSERT_EQ(control.Delete("/api/devices/id/" + std::to_string(gone_id) + "/site/{site}"), 200);
    ASSERT_EQ(control.Put("/api/groups/site/{site}/id/" + std::to_string(moved_id), {{"x", 7}, {"y", 9}}),
              200);

    const auto after = Import({"verify"});
    EXPECT_EQ(after.status, 1) << after.out << after.err;
    bool device_named = false, group_named = false;
    std::istringstream lines(after.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" !! ") == std::string::npos) continue;
        if (line.find(moved_group + " in ") != std::string::npos) {
            group_named = true;
            EXPECT_NE(line.find("at 7,9, expected at"), std::string::npos) << line;
        } else if (line.find(gone_ip + " ") != std::string::npos &&
                   line.find("missing") != std::string::npos) {
            device_named = true;
        } else {
            // Only the removed device's links may miss with it.
            EXPECT_NE(line.find(gone_ip + ":"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(device_named) << after.out;
    EXPECT_TRUE(group_named) << after.out;
    const json changed = migration_->VerifyReport();
    EXPECT_EQ(changed["result"], "incomplete");
    EXPECT_GE(changed["missing_or_different"].get<int>(), 2);
    EXPECT_EQ(changed.value("format", 0), 1);
    EXPECT_EQ(changed["target"].value("port", ""), sorn().port_text()) << changed.dump(1);
    EXPECT_FALSE(changed["target"].value("site", "").empty());
    EXPECT_EQ(fs::path(changed.value("data_dir", "")), migration_->Data());
    EXPECT_FALSE(changed.value("time", "").empty());

    // What verify prints, as one document: every object, or only the problems with --problems;
    // the report file keeps every object either way.
    const std::size_t every = ObjectCount(changed);
    for (const bool problems : {false, true}) {
        SCOPED_TRACE(problems ? "--problems" : "all");
        std::vector<std::string> words{"verify", "--json"};
        if (problems) words.push_back("--problems");
        const auto documented = Import(words);
        EXPECT_EQ(documented.status, 1) << documented.err;
        const json document = Document(documented);
        EXPECT_EQ(document.value("format_version", 0), 1);
        EXPECT_EQ(document.value("command", ""), "import verify");
        EXPECT_FALSE(document.value("ok", true));
        EXPECT_EQ(document.value("result", ""), "incomplete");
        EXPECT_EQ(document.value("problems_only", !problems), problems);
        EXPECT_EQ(document["missing_or_different"], changed["missing_or_different"]);
        EXPECT_EQ(document.value("drift", -1), 0) << "changed on the new server, not on the legacy site";
        EXPECT_EQ(document.value("gone", -1), 0);
        EXPECT_EQ(document["target"], changed["target"]);
        EXPECT_EQ(document["kinds"].size(), changed["kinds"].size());
        EXPECT_EQ(ObjectCount(document),
                  problems ? changed["missing_or_different"].get<std::size_t>() : every);
        for (const auto& kind : document["kinds"]) {
            if (kind["kind"] == "devices") {
                EXPECT_EQ(kind.value("expected", 0), 21) << kind.dump();
                EXPECT_EQ(kind.value("arrived", 0), 20);
            }
            for (const auto& object : kind["objects"])
                if (problems) {
                    EXPECT_EQ(object["mark"], "!!") << object.dump();
                }
        }
        EXPECT_EQ(ObjectCount(migration_->VerifyReport()), every);
    }
    const auto listed = Import({"verify", "--problems"});
    EXPECT_EQ(listed.status, 1) << listed.err;
    EXPECT_NE(listed.out.find(gone_ip + " "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("devices: 20 of 21 arrived"), std::string::npos) << listed.out;
    std::istringstream listed_lines(listed.out);
    for (std::string line; std::getline(listed_lines, line);)
        if (line.starts_with("  ")) {
            EXPECT_NE(line.find(" !! "), std::string::npos) << line;
        }
}

TEST_P(PlanVerify, PlanAfterAHalfFinishedImportCountsWhatIsThere) {
    for (const char* kind : {"group", "device"}) {
        const auto run = Import({kind});
        ASSERT_EQ(run.status, 0) << kind << run.out << run.err;
    }
    const auto planned = Import({"plan", "--detailed-exitcode"});
    ASSERT_EQ(planned.status, 2) << planned.out << planned.err;
    const auto plan = ParsePlan(planned.out);
    ASSERT_EQ(plan.size(), std::size(k_kinds)) << planned.out;
    // The groups are there with the icons and backgrounds the subcommand sent (its journal holds
    // their digests); the devices get their position, which the subcommand did not set, and their
    // login account.
    EXPECT_EQ(plan.at("groups"), (PlanCounts{0, 0, 6, 1, 0})) << planned.out;
    EXPECT_EQ(plan.at("devices"), (PlanCounts{0, 21, 0, 0, 0})) << planned.out;
    EXPECT_EQ(plan.at("links"), (PlanCounts{16, 0, 0, 0, 0})) << planned.out;
    EXPECT_EQ(plan.at("API keys"), (PlanCounts{2, 0, 0, 0, 0})) << planned.out;
    // Without the flag a plan that ran is a success, whatever it found; one that could not is not.
    EXPECT_EQ(Import({"plan"}).status, 0);
    const auto refused = install().Run({"import", "plan", "--detailed-exitcode", "--dest-scheme", "https",
                                        "--dest-port", sorn().port_text(), "--dest-password", "wrong"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;

    // The import that finishes the job creates what the plan counted and passes over the rest.
    const auto imported = Import({"all"});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    const json summary = migration_->ImportSummary();
    for (const auto& row : summary["kinds"]) {
        const std::string kind = row["kind"];
        SCOPED_TRACE(kind);
        ASSERT_EQ(plan.count(kind), 1u);
        EXPECT_EQ(row["created"], plan.at(kind).create);
        EXPECT_EQ(row["updated"], plan.at(kind).update);
        EXPECT_EQ(row["skipped_exists"], plan.at(kind).there);
    }

    // With the journal every kind can be checked, and nothing is left to do.
    const auto verified = Import({"verify"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.find("??"), std::string::npos) << verified.out;
    EXPECT_EQ(verified.out.find("!!"), std::string::npos) << verified.out;
    // A link's own thresholds are found in the journal under the key the import wrote them with.
    const json report = migration_->VerifyReport();
    int own_thresholds = 0;
    for (const auto& kind : report["kinds"])
        for (const auto& object : kind["objects"])
            if (kind["kind"] == "links" && object["legacy"].get<std::string>().ends_with(" +thresholds")) {
                ++own_thresholds;
                EXPECT_EQ(object["mark"], "==") << object.dump();
                EXPECT_TRUE(object["new"].get<std::string>().ends_with(" +thresholds")) << object.dump();
            }
    EXPECT_EQ(own_thresholds, 2) << report.dump(1);
    // Nothing is left to create, and nothing to send again: what no read confirms (the settings,
    // the login accounts, the icons) the journal records as sent with the same content.
    const auto finished = Import({"plan", "--detailed-exitcode"});
    EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
    for (const auto& [kind, row] : ParsePlan(finished.out)) EXPECT_EQ(row.create + row.update, 0) << kind;
    EXPECT_EQ(finished.out.find("  + "), std::string::npos) << finished.out;
    EXPECT_EQ(finished.out.find("  ~ "), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("No changes"), std::string::npos) << finished.out;
    // --resend plans today's behaviour of a pass that trusts no digest: what no read confirms goes again.
    const auto resent = Import({"plan", "--detailed-exitcode", "--resend"});
    EXPECT_EQ(resent.status, 2) << resent.out << resent.err;
    EXPECT_NE(resent.out.find("  ~ password policy: password policy (written on every run"),
              std::string::npos)
        << resent.out;
}

INSTANTIATE_TEST_SUITE_P(NewServer, PlanVerify,
                         ::testing::Values(Generation{"1.6.1", 1}, Generation{"1.7.2", 2}),
                         [](const ::testing::TestParamInfo<Generation>& param_info) {
                             // Gives v1_6_1 and v1_7_2, as dots are not allowed in test names.
                             std::string name = std::string("v") + param_info.param.version;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kmt::test
