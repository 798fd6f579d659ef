// The fault soak: `import all` of one exported legacy site into a fresh new stand-in, with a fault
// set on the Nth creation of one kind after the server applied it (a kill of the program in that
// window, a reset, an end of stream, a 500, half an answer, a stall), then one more `import all`
// run to its end; afterwards the new server must hold every object exactly once, as an import
// without a fault leaves it, every created account with its password in its file, and every API
// key.
//
//   kmt::test::SoakWorld world({.recipe = "devices=4,links=3,groups=2,events=1"});
//   ASSERT_TRUE(world.ok()) << world.error();
//   kmt::test::SoakWorker worker(world);
//   const auto reference = worker.Run(std::nullopt);      // no fault: what the import leaves
//   const auto point = worker.Run(kmt::test::FaultPoint{kmt::test::CreationRoutes(2)[1],
//                                                       kmt::test::FaultKind::Kill, 2});
//   EXPECT_EQ(kmt::test::Differences(reference, point), "");
//
// Shared by the end-to-end soak of the test command and the long soak (bench/fault_soak.cpp). The
// executable links cpp-httplib, nlohmann-json and kmt_platform.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"
#include "support/test_support.hpp"

namespace kmt::test {

// The request that creates one record of a kind on the new server.
struct CreationRoute {
    std::string kind;  // as the summary names it
    std::string method;
    std::string pattern;  // the stand-in's route
};

// In the order the import creates them.
inline std::vector<CreationRoute> CreationRoutes(int generation) {
    return {
        {"groups", "POST", "/api/groups/site/{site}"},
        {"devices", "POST", "/api/devices/ip/{ip}/site/{site}"},
        {"links", "POST", "/api/links/site/{site}"},
        {"jobs", "POST", "/api/jobSchedulers/site/{site}"},
        generation == 2 ? CreationRoute{"users", "POST", "/users"}
                        : CreationRoute{"users", "PUT", "/api/users/{name}"},
        {"custom events", "POST", "/api/sites/site/{site}/preferences/custom_events"},
        {"actions", "POST", "/api/actions/site/{site}"},
        {"notifications", "POST", "/api/notifications/site/{site}"},
    };
}

// What happens to the creation once the server applied it.
enum class FaultKind {
    Kill,         // the program is killed (SIGKILL) while the answer is held back
    Reset,        // the connection is reset before a byte of the answer
    Drop,         // the connection ends before a byte of the answer
    ServerError,  // the answer is a 500
    HalfAnswer,   // half the answer, then the connection ends
    Stall,        // the answer is held back beyond the program's stall limit
};
inline constexpr FaultKind k_faultKinds[] = {FaultKind::Kill,        FaultKind::Reset,      FaultKind::Drop,
                                             FaultKind::ServerError, FaultKind::HalfAnswer, FaultKind::Stall};

inline const char* FaultName(FaultKind fault) {
    switch (fault) {
        case FaultKind::Kill:
            return "kill";
        case FaultKind::Reset:
            return "reset";
        case FaultKind::Drop:
            return "drop";
        case FaultKind::ServerError:
            return "500";
        case FaultKind::HalfAnswer:
            return "half answer";
        case FaultKind::Stall:
            return "stall";
    }
    return "?";
}

struct FaultPoint {
    CreationRoute route;
    FaultKind fault = FaultKind::Kill;
    int nth = 1;  // the creation of the kind it hits, from 1

    std::string Name() const { return route.kind + " #" + std::to_string(nth) + " " + FaultName(fault); }
};

// The stand-in's fault rule for a point.
inline nlohmann::json FaultRule(const FaultPoint& point) {
    nlohmann::json rule = {{"method", point.route.method}, {"path", point.route.pattern}, {"nth", point.nth}};
    switch (point.fault) {
        case FaultKind::Kill:
            rule["delay_after_apply_ms"] = 60000;
            break;
        case FaultKind::Reset:
            rule["reset_after_apply"] = true;
            break;
        case FaultKind::Drop:
            rule["drop_after_apply"] = true;
            break;
        case FaultKind::ServerError:
            rule["status_after_apply"] = 500;
            rule["body"] = R"({"error":"internal error"})";
            break;
        case FaultKind::HalfAnswer:
            rule["close"] = true;
            break;
        case FaultKind::Stall:
            rule["delay_after_apply_ms"] = 4000;
            break;
    }
    return rule;
}

// Whether a request path is one of a route pattern's ("{name}" matches one segment).
inline bool OnRoute(const std::string& path, const std::string& pattern) {
    const auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
        return parts;
    };
    const auto a = split(path), b = split(pattern);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(b[i].size() > 1 && b[i].front() == '{' && b[i].back() == '}') && a[i] != b[i]) return false;
    return true;
}

// How many requests of a route the stand-in has handled (applied, for a write).
inline long long Handled(const nlohmann::json& state, const CreationRoute& route) {
    long long n = 0;
    if (!state.is_object() || !state.contains("requests")) return 0;
    for (const auto& [key, count] : state["requests"].items()) {
        const auto space = key.find(' ');
        if (key.substr(0, space) == route.method && OnRoute(key.substr(space + 1), route.pattern))
            n += count.get<long long>();
    }
    return n;
}

struct SoakOptions {
    std::string recipe = "devices=4,links=3,groups=2,events=1";  // the legacy site, generated
    int generation = 2;
    std::string version = "1.7.2";
    // Rows of the legacy public.apikeys (see MigrationSite).
    std::string apiKeys = R"((12, 1717171717, false, 'k-1', 'backup-script', 's-1', 'admin', 0),
       (0, 1717180000, true, 'k-2', 'monitoring', 's-2', 'operator', 4))";
};

// The legacy side, exported once: every point imports a copy of its data directory.
class SoakWorld {
public:
    explicit SoakWorld(SoakOptions options = {})
        : options_(std::move(options)),
          legacy_({"--role", "legacy", "--tls", "--quiet", "--generate", options_.recipe}) {
        if (!set(db_.ok(), "legacy database: " + db_.error()) ||
            !set(legacy_.ok(), "legacy: " + legacy_.error()))
            return;
        const auto keys =
            db_.Sql(R"(INSERT INTO public.apikeys ("accessCount", "createTime", "isRevoked", key,
            name, secret, username, "violationCount") VALUES )" +
                    options_.apiKeys);
        if (!set(keys.status == 0, "API keys: " + keys.output)) return;
        install_.WriteVersion("3.2.13");
        install_.WriteConfigs("127.0.0.1", db_.port(), "postgres", db_.password());
        const auto exported = install_.Run({"export", "all", "--source-scheme", "https", "--source-port",
                                            legacy_.port_text(), "--source-password", "pelk"});
        set(exported.status == 0, "export all: " + exported.out + exported.err);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const SoakOptions& options() const { return options_; }
    std::filesystem::path Data() const { return install_.bin() / "data"; }

private:
    bool set(bool fine, const std::string& why) {
        if (!fine && error_.empty()) error_ = why;
        return fine;
    }

    SoakOptions options_;
    PgCluster db_;
    StandinProcess legacy_;
    InstallTree install_;
    std::string error_;
};

// What one import left, by list: the names (or addresses, or ends) of what the new server holds,
// each as often as it is there; and what is wrong with the accounts' password files.
struct ImportedShape {
    std::map<std::string, std::multiset<std::string>> lists;
    std::string passwords;  // empty when every created account has its password in its file
};

// What a point runs beyond `import all` with the fault and `import all` to the end.
struct PointPlan {
    // A fault rule of the test's own in place of the point's (the point's route still counts).
    std::optional<nlohmann::json> rule;
    std::vector<std::string> firstFlags;  // added to the first run's words
    std::vector<std::string> finalFlags;  // added to the final run's words
    // Further `import` commands after the final run, e.g. {"plan"}, {"all", "--retry-in-doubt"}.
    std::vector<std::vector<std::string>> then;
};

struct PointResult {
    bool hit = false;  // the fault happened
    int first = -1;    // the status of the run with the fault
    int final = -1;    // the status of the run to the end after it
    ImportedShape shape;
    std::string error;  // a set-up that failed
    std::string firstOutput, finalOutput;
    nlohmann::json firstSummary, finalSummary;  // import-summary.json after each
    nlohmann::json firstState;                  // the new server's state after the first run
    std::vector<RunResult> then;
};

// One new installation with its own database, importing one fresh new stand-in after another.
class SoakWorker {
public:
    explicit SoakWorker(const SoakWorld& world) : world_(world) {
        if (!db_.ok()) {
            error_ = "new database: " + db_.error();
            return;
        }
        install_.WriteVersion(world_.options().version);
        install_.WriteConfigs("127.0.0.1", db_.port(), "postgres", db_.password());
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // A fresh new server and a fresh copy of the data; the run with the fault (none: a run without
    // one), then, once the fault is cleared, one run to the end.
    PointResult Run(const std::optional<FaultPoint>& point, const PointPlan& plan = {}) {
        namespace fs = std::filesystem;
        PointResult result;
        std::error_code ec;
        // The journal too: it is kept beside the program, and a later stand-in may get a port an
        // earlier point's lines name.
        for (const char* gone : {"data", "users", "migrate.log", "import-journal.jsonl"})
            fs::remove_all(install_.bin() / gone, ec);
        fs::copy(world_.Data(), install_.bin() / "data", fs::copy_options::recursive, ec);
        if (ec) return failed(result, "copy data: " + ec.message());
        if (auto r = db_.Sql("DELETE FROM public.apikeys"); r.status != 0) return failed(result, r.output);
        TempDir serverData;
        std::vector<std::string> flags{"--role",
                                       "new",
                                       "--tls",
                                       "--quiet",
                                       "--version-generation",
                                       std::to_string(world_.options().generation),
                                       "--data-dir",
                                       serverData.path().string()};
        if (point) flags.insert(flags.end(), {"--fault", plan.rule.value_or(FaultRule(*point)).dump()});
        StandinProcess sorn(flags);
        if (!sorn.ok()) return failed(result, "new server: " + sorn.error());
        const auto args = [&](std::vector<std::string> words, const std::vector<std::string>& more) {
            words.insert(words.begin(), "import");
            words.insert(words.end(), more.begin(), more.end());
            for (const std::string& word : std::vector<std::string>{
                     "--dest-scheme", "https", "--dest-port", sorn.port_text(), "--dest-password", "pelk"})
                words.push_back(word);
            return words;
        };
        const std::vector<std::string> all{"all", "--no-progress", "--stall-limit", "2"};
        RunOptions options;
        options.env = {{"TalvikPro_Data", serverData.path().string()}};
        options.limit = std::chrono::seconds(170);
        if (point && point->fault == FaultKind::Kill && !plan.rule)
            options.killWhen = [&] { return Handled(StandinState(sorn), point->route) >= point->nth; };
        const auto summary = [&] {
            return nlohmann::json::parse(ReadText(install_.bin() / "data/import-summary.json"), nullptr,
                                         false);
        };
        const auto first = install_.Run(args(all, plan.firstFlags), options);
        result.first = first.status;
        result.firstOutput = first.out + first.err;
        result.firstSummary = summary();
        result.firstState = StandinState(sorn);
        result.hit = point && !result.firstState["faults"].empty() &&
                     result.firstState["faults"][0]["seen"].get<long long>() >= point->nth;
        httplib::Client control(sorn.url());
        control.enable_server_certificate_verification(false);
        control.Delete("/__standin/faults");
        options.killWhen = nullptr;
        const auto final = point ? install_.Run(args(all, plan.finalFlags), options) : first;
        result.final = final.status;
        result.finalOutput = final.out + final.err;
        result.finalSummary = summary();
        for (const auto& words : plan.then) result.then.push_back(install_.Run(args(words, {}), options));
        result.shape = shape(StandinState(sorn));
        return result;
    }

    const InstallTree& install() const { return install_; }

private:
    PointResult failed(PointResult& result, std::string why) {
        result.error = std::move(why);
        return result;
    }

    ImportedShape shape(const nlohmann::json& state) {
        ImportedShape out;
        std::map<long long, std::string> ips;
        for (const auto& device : state["devices"]) ips[device["id"].get<long long>()] = device["ip"];
        const auto end = [&](const nlohmann::json& id) {
            return id.is_number() && ips.count(id.get<long long>()) ? ips[id.get<long long>()] : id.dump();
        };
        for (const char* list : {"groups", "custom_events", "actions", "notifications", "jobs"})
            for (const auto& item : state[list]) out.lists[list].insert(item.value("name", ""));
        for (const auto& device : state["devices"]) out.lists["devices"].insert(device["ip"]);
        for (const auto& link : state["links"])
            out.lists["links"].insert(end(link["from_device"]) + ":" + link["from_port"].dump() + ">" +
                                      end(link["to_device"]) + ":" + link["to_port"].dump());
        for (const char* list : {"link_thresholds", "group_icons", "group_backgrounds", "device_icons"})
            for (std::size_t i = 0; i < state[list].size(); ++i) out.lists[list].insert("one");
        const bool second = world_.options().generation == 2;
        std::vector<std::string> users;
        for (const auto& user : state[second ? "users_v2" : "users"])
            users.push_back(user.value(second ? "name" : "username", ""));
        for (const auto& user : users) out.lists["users"].insert(user);
        for (const auto& row : Rows(db_.Sql("SELECT name FROM public.apikeys ORDER BY name").output))
            out.lists["api_keys"].insert(row);
        // Every account the import created has its password in its file: the one the server holds.
        const auto hashes = state["user_passwords_sha256"];
        for (const auto& user : users) {
            if (user == "admin") continue;  // the new server's own
            const auto file = install_.bin() / "users" / (user + ".txt");
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) {
                out.passwords += user + ": no password file; ";
                continue;
            }
            const auto digest = platform::Sha256(ReadText(file));
            if (!hashes.contains(user) || !digest || hashes[user] != *digest)
                out.passwords += user + ": its password file does not hold its password; ";
        }
        return out;
    }

    static std::vector<std::string> Rows(const std::string& text) {
        std::vector<std::string> rows;
        std::stringstream in(text);
        for (std::string row; std::getline(in, row);)
            if (!row.empty()) rows.push_back(row);
        return rows;
    }

    const SoakWorld& world_;
    PgCluster db_;
    InstallTree install_;
    std::string error_;
};

// What a point's import left otherwise than the reference: empty when every object is there once,
// as without a fault, and every account has its password.
inline std::string Differences(const PointResult& reference, const PointResult& point) {
    std::string out = point.error;
    for (const auto& [list, want] : reference.shape.lists) {
        const auto found = point.shape.lists.find(list);
        const std::multiset<std::string> got =
            found == point.shape.lists.end() ? std::multiset<std::string>{} : found->second;
        if (got == want) continue;
        out += list + ": " + std::to_string(got.size()) + " where a run without a fault leaves " +
               std::to_string(want.size());
        for (const auto& name : got)
            if (got.count(name) > 1) {
                out += " (\"" + name + "\" " + std::to_string(got.count(name)) + " times)";
                break;
            }
        out += "; ";
    }
    out += point.shape.passwords;
    return out;
}

}  // namespace kmt::test
