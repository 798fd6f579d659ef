// MigrationSite: the set-up the end-to-end migrations share, as an administrator meets it: a
// legacy stand-in over TLS (the demo site of standin/fixtures/site.json unless other flags say)
// with its own database and API keys, `export all` run in a legacy installation, and the data
// directory copied into a new installation of the given version beside a new stand-in of its
// generation and its own database.
//
//   if (!kmt::test::MigrationSite::DatabaseAvailable())
//       GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
//   kmt::test::MigrationSite site({.version = "1.6.1", .generation = 1});
//   ASSERT_TRUE(site.ok()) << site.error();
//   const auto run = site.Import({"all"});  // import all --dest-scheme https --dest-port ... --dest-password
//   pelk const nlohmann::json summary = site.ImportSummary();
//
// The new installation's runs get TalvikPro_Data set to the new stand-in's data directory. The
// test executable links cpp-httplib and nlohmann-json (support/standin_state.hpp).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"
#include "support/test_support.hpp"

namespace kmt::test {

// Two keys of the legacy database, one of them revoked, as rows of public.apikeys.
inline constexpr std::string_view k_twoAPIKeys =
    R"((12, 1717171717, false, 'k-1', 'backup-script', 's-1', 'admin', 0),
       (0, 1717180000, true, 'k-2', 'monitoring', 's-2', 'operator', 4))";

struct MigrationOptions {
    std::string version = "1.7.2";  // the new installation's
    int generation = 2;             // the new stand-in's login generation
    // Rows of public.apikeys in the legacy database ("accessCount", "createTime", "isRevoked", key,
    // name, secret, username, "violationCount"); empty: none.
    std::string apiKeys = std::string(k_twoAPIKeys);
    std::vector<std::string> legacyFlags;  // added to the legacy stand-in's, e.g. "--generate", "..."
    std::vector<std::string> newFlags;     // added to the new stand-in's, e.g. "--quiet"
};

class MigrationSite {
public:
    explicit MigrationSite(MigrationOptions options = {})
        : options_(std::move(options)),
          legacy_(withFlags({"--role", "legacy", "--tls", "--quiet"}, options_.legacyFlags)),
          sorn_(withFlags({"--role", "new", "--tls", "--version-generation",
                           std::to_string(options_.generation), "--data-dir", serverData_.path().string()},
                          options_.newFlags)) {
        if (!set(legacyDb_.ok(), "legacy database: " + legacyDb_.error()) ||
            !set(newDb_.ok(), "new database: " + newDb_.error()) ||
            !set(legacy_.ok(), "legacy: " + legacy_.error()) ||
            !set(sorn_.ok(), "new server: " + sorn_.error()))
            return;
        if (!options_.apiKeys.empty()) {
            const auto keys = legacyDb_.Sql(R"(INSERT INTO public.apikeys ("accessCount", "createTime",
                "isRevoked", key, name, secret, username, "violationCount") VALUES )" +
                                            options_.apiKeys);
            if (!set(keys.status == 0 && keys.output.empty(), "API keys: " + keys.output)) return;
        }
        legacyInstall_.WriteVersion("3.2.13");
        legacyInstall_.WriteConfigs("127.0.0.1", legacyDb_.port(), "postgres", legacyDb_.password());
        exported_ = legacyInstall_.Run({"export", "all", "--source-scheme", "https", "--source-port",
                                        legacy_.port_text(), "--source-password", "pelk"});
        if (!set(exported_.status == 0, "export all: " + exported_.out + exported_.err)) return;
        install_.WriteVersion(options_.version);
        install_.WriteConfigs("127.0.0.1", newDb_.port(), "postgres", newDb_.password());
        std::filesystem::copy(legacyInstall_.bin() / "data", install_.bin() / "data",
                              std::filesystem::copy_options::recursive);
    }

    // Whole migrations need the databases of scripts/test.sh.
    static bool DatabaseAvailable() { return std::getenv("KMT_TEST_PG_PORT") != nullptr; }
    // The demo site the legacy stand-in serves by default.
    static nlohmann::json DemoSite() {
        return nlohmann::json::parse(
            ReadText(std::filesystem::path(KMT_SOURCE_DIR) / "standin/fixtures/site.json"));
    }

    bool ok() const { return error_.empty(); }
    // What went wrong in the set-up, the export's output included.
    const std::string& error() const { return error_; }

    // "import", the words given, then the new server's scheme, port and password.
    std::vector<std::string> ImportArgs(const std::vector<std::string>& words) const {
        std::vector<std::string> args{"import"};
        args.insert(args.end(), words.begin(), words.end());
        for (const std::string flag : {"--dest-scheme", "https", "--dest-port"}) args.push_back(flag);
        args.push_back(sorn_.port_text());
        args.push_back("--dest-password");
        args.push_back("pelk");
        return args;
    }
    // The environment of the new installation's runs.
    std::map<std::string, std::string> ImportEnv() const {
        return {{"TalvikPro_Data", serverData_.path().string()}};
    }
    RunOptions ImportOptions() const {
        RunOptions options;
        options.env = ImportEnv();
        options.limit = std::chrono::seconds(170);
        return options;
    }
    // Runs `KelvoMigrationTool import <words> ...` in the new installation.
    RunResult Import(const std::vector<std::string>& words) const {
        return install_.Run(ImportArgs(words), ImportOptions());
    }

    // The new installation's data directory and the files the runs keep in it.
    std::filesystem::path Data() const { return install_.bin() / "data"; }
    std::filesystem::path JournalFile() const { return Data() / "import-journal.jsonl"; }
    std::filesystem::path RejectsFile() const { return Data() / "import-rejects.jsonl"; }
    std::filesystem::path ImportSummaryFile() const { return Data() / "import-summary.json"; }
    std::filesystem::path ExportSummaryFile() const {
        return legacyInstall_.bin() / "data/export-summary.json";
    }
    nlohmann::json ImportSummary() const { return nlohmann::json::parse(ReadText(ImportSummaryFile())); }
    nlohmann::json VerifyReport() const {
        return nlohmann::json::parse(ReadText(Data() / "verify-report.json"));
    }

    PgCluster& legacyDb() { return legacyDb_; }
    PgCluster& newDb() { return newDb_; }
    const std::filesystem::path& serverData() const { return serverData_.path(); }
    const StandinProcess& legacy() const { return legacy_; }
    const StandinProcess& sorn() const { return sorn_; }
    const InstallTree& legacyInstall() const { return legacyInstall_; }
    const InstallTree& install() const { return install_; }
    const RunResult& exported() const { return exported_; }

private:
    static std::vector<std::string> withFlags(std::vector<std::string> flags,
                                              const std::vector<std::string>& more) {
        flags.insert(flags.end(), more.begin(), more.end());
        return flags;
    }
    bool set(bool fine, const std::string& why) {
        if (!fine && error_.empty()) error_ = why;
        return fine;
    }

    MigrationOptions options_;
    PgCluster legacyDb_, newDb_;
    TempDir serverData_;
    StandinProcess legacy_;
    StandinProcess sorn_;
    InstallTree legacyInstall_;
    InstallTree install_;
    RunResult exported_;
    std::string error_;
};

}  // namespace kmt::test
