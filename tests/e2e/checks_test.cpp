// The checks before a whole run's first write, the read-only commands that make them, the
// export's checksum list and the stop on SIGINT, against the stand-ins: one export of the
// realistic site, copied into a fresh new installation for each case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the new server holds, without the request counts.
json Held(const StandinProcess& server) {
    json state = StandinState(server);
    json held;
    for (const char* key : {"groups", "devices", "links", "actions", "users"}) held[key] = state[key];
    return held;
}

// Changes the first occurrence of `from` only, so a record picked this way is the first in the
// file to hold that text. The match is literal: the file's spacing after a colon has to be the
// same as in `from`.
void Replace(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = ReadText(file);
    const auto at = text.find(from);
    // ASSERT_NE returns from Replace alone. The calling test is marked failed but still runs its
    // command, against a file that was not spoiled, so read this failure before any later one.
    ASSERT_NE(at, std::string::npos) << file << " holds no " << from;
    text.replace(at, from.size(), to);
    WriteText(file, text);
}

// The two databases, the legacy server and the export are made once for the suite and shared
// through static members. Each test works on its own copy from NewInstall, because a change to the
// shared tree would reach the tests that run after it.
class Checks : public ::testing::Test {
protected:
    // Runs before the first test and asserts nothing itself. What went wrong is left in the static
    // members, and SetUp turns it into a skip or a failure for each test.
    static void SetUpTestSuite() {
        // Returning here leaves every pointer null; SetUp reads a null legacy_db_ as the sign to
        // skip.
        if (std::getenv("KMT_TEST_PG_PORT") == nullptr) return;
        legacy_db_ = std::make_unique<PgCluster>();
        new_db_ = std::make_unique<PgCluster>();
        legacy_ = std::make_unique<StandinProcess>(std::vector<std::string>{"--role", "legacy", "--quiet"});
        exported_ = std::make_unique<InstallTree>();
        // The configuration written below needs the port and password of a running cluster, and
        // the export needs the port of a running legacy server, so nothing is run unless all three
        // came up.
        if (!legacy_db_->ok() || !new_db_->ok() || !legacy_->ok()) return;
        exported_->WriteVersion("3.2.13");
        exported_->WriteConfigs("127.0.0.1", legacy_db_->port(), "postgres", legacy_db_->password());
        export_run_ = exported_->Run(
            {"export", "all", "--source-port", legacy_->port_text(), "--source-password", "pelk"});
    }
    // Static members would otherwise live until the process exits. Resetting them here ends
    // servers and clusters with the suite, the tree and the legacy server before the databases.
    // After a skipped suite the pointers are null and reset does nothing.
    static void TearDownTestSuite() {
        exported_.reset();
        legacy_.reset();
        new_db_.reset();
        legacy_db_.reset();
    }

    // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies may use
    // the shared members without checking them for null.
    void SetUp() override {
        if (!legacy_db_) GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        ASSERT_EQ(export_run_.status, 0) << export_run_.out << export_run_.err;
    }

    // A new installation holding a copy of the export, its database reachable unless `db_port` says.
    std::unique_ptr<InstallTree> NewInstall(int db_port = 0) const {
        // The caller owns the tree. A db_port of 0 stands for the new cluster's own port; a test
        // passes 1 to get a configuration whose database refuses the connection.
        auto tree = std::make_unique<InstallTree>();
        tree->WriteVersion("1.7.2");
        tree->WriteConfigs("127.0.0.1", db_port != 0 ? db_port : new_db_->port(), "postgres",
                           new_db_->password());
        // Without the recursive option the files in subdirectories such as dev_images would be
        // left behind. An existing file in the target makes the copy throw, so it has to come
        // before anything else fills data.
        fs::copy(exported_->bin() / "data", tree->bin() / "data", fs::copy_options::recursive);
        return tree;
    }

    static inline std::unique_ptr<PgCluster> legacy_db_, new_db_;
    static inline std::unique_ptr<StandinProcess> legacy_;
    static inline std::unique_ptr<InstallTree> exported_;
    // The result of the one shared export. SetUp checks its status before each test, so a failed
    // export is reported with its own output and not as a puzzling import failure.
    static inline RunResult export_run_;
};

TEST_F(Checks,
       ExportAllEndsWithAChecksumListThatSha256sumAcceptsAndExportCheckPassesWithoutShowingThePassword) {
    const fs::path data = exported_->bin() / "data";
    const std::string list = ReadText(data / "SHA256SUMS");
    // A line of the list is a digest, two spaces and a name. Matching the spaces and the newline
    // as well pins the whole name: `old-devices.json` would not pass for `devices.json`.
    EXPECT_NE(list.find("  export-summary.json\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  devices.json\n"), std::string::npos) << list;
    RunOptions in_data;
    // The list names its files relative to the data directory, so sha256sum has to run from there.
    in_data.cwd = data;
    // Status 0 needs every listed file to be present and to match its digest; with --quiet only
    // the mismatches are printed, which keeps the failure message short.
    const auto checked = RunProgram("/usr/bin/sha256sum", {"-c", "--quiet", "SHA256SUMS"}, in_data, data);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

    // Runs in the tree that already holds the finished export, with the legacy server still up, so
    // each check has something real to find.
    const auto check = exported_->Run(
        {"export", "check", "--source-port", legacy_->port_text(), "--source-password", "pelk"});
    EXPECT_EQ(check.status, 0) << check.out;
    // The expected texts stop where a port or a path begins, since those differ from run to run.
    for (const char* line : {"OK   installed version: 3.2.13", "OK   database: 127.0.0.1:",
                             "OK   data directory: ", "OK   login: http://127.0.0.1:"})
        EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
    EXPECT_EQ(check.out.find("pelk"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find(legacy_db_->password()), std::string::npos) << check.out;
}

TEST_F(Checks, ImportValidateNamesTheFileAndTheRecordOfEachProblem) {
    struct Case {
        std::string name;
        // Called with the data directory of a fresh copy, before the command runs. An ASSERT
        // inside it ends the lambda only, not the loop over the cases.
        std::function<void(const fs::path& data)> spoil;
        std::vector<std::string> flags;
        int status;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"as exported",
         [](const fs::path&) {},
         {},
         0,
         {"OK: no problems", "devices              21", "exported from http://127.0.0.1:"}},
        {"a link to a device that is not in devices.json",
         [](const fs::path& data) {
             // With the checksum list in place the edit below would also be a mismatch. Removing
             // the list leaves the link check to account for status 1; the cases below that drop
             // the list do so for the same reason.
             fs::remove(data / "SHA256SUMS");
             // The text is inserted in front of the id's own digits, so a device 5 becomes 99995:
             // still a valid number, but no device has it. Being the first match, it lands in
             // record 1.
             Replace(data / "links.json", "\"from_device\": ", "\"from_device\": 9999");
         },
         {},
         1,
         {"PROBLEM links.json record 1 ", "is not in devices.json"}},
        {"a file changed after the export",
         [](const fs::path& data) { Replace(data / "groups.json", "[", "[ "); },
         {},
         1,
         {"PROBLEM groups.json: checksum does not match SHA256SUMS"}},
        {"an export that failed",
         [](const fs::path& data) {
             fs::remove(data / "SHA256SUMS");
             Replace(data / "export-summary.json", "\"result\": \"success\"", "\"result\": \"fail\"");
         },
         {},
         1,
         {"PROBLEM export-summary.json: the export that wrote this directory did not succeed"}},
        {"an error answer kept as data",
         [](const fs::path& data) {
             fs::remove(data / "SHA256SUMS");
             // The replacement ends with the key it replaced, so the new member slides in before
             // "kinds" and the summary stays valid JSON.
             Replace(
                 data / "export-summary.json", "\"kinds\":",
                 R"("problems": [{"kind": "config-center files", "file": "configcenter.json", "status": 401}], "kinds":)");
         },
         {},
         1,
         {"PROBLEM configcenter.json: config-center files: the export's request was answered with HTTP 401"}},
        {"an error answer accepted",
         [](const fs::path& data) {
             // The same edit as in the case before, so the flag alone turns status 1 into 0. That
             // 0 also shows that a missing checksum list is not counted as a problem.
             fs::remove(data / "SHA256SUMS");
             Replace(
                 data / "export-summary.json", "\"kinds\":",
                 R"("problems": [{"kind": "config-center files", "file": "configcenter.json", "status": 401}], "kinds":)");
         },
         {"--accept-export-problems"},
         0,
         {"ACCEPTED configcenter.json"}},
        {"a data file of 64 GiB, sparse",
         [](const fs::path& data) { fs::resize_file(data / "devices.json", std::uint64_t{64} << 30); },
         {},
         1,
         {"PROBLEM devices.json: too large to read: 68719476736 bytes, more than the 1 GiB a file read whole "
          "may "
          "hold",
          "devices.json: does not decode: "}},
        {"a checksum list of 64 GiB, sparse",
         [](const fs::path& data) { fs::resize_file(data / "SHA256SUMS", std::uint64_t{64} << 30); },
         {},
         1,
         {"PROBLEM SHA256SUMS: ",
          "SHA256SUMS is too large to read: 68719476736 bytes, more than the 64 MiB"}},
        {"two API keys of one name",
         [](const fs::path& data) {
             fs::remove(data / "SHA256SUMS");
             // The keys differ and only the names clash. Records are counted from 1, so the second
             // entry is the one reported, as record 2.
             WriteText(data / "api_keys.json",
                       R"([{"key": "k1", "name": "backup"}, {"key": "k2", "name": "backup"}])");
         },
         {},
         1,
         {"PROBLEM api_keys.json record 2 (backup): its name is also that of record 1, and the new server's "
          "table "
          "takes each name once"}},
        {"a file that is not UTF-8",
         [](const fs::path& data) {
             fs::remove(data / "SHA256SUMS");
             // The byte 0xFF occurs nowhere in valid UTF-8, so the file is wrong whatever follows
             // it.
             Replace(data / "groups.json", "\"name\": \"", "\"name\": \"\xff");
         },
         {},
         1,
         {"PROBLEM groups.json: not valid UTF-8"}},
        {"a data directory other users may write to",
         [](const fs::path& data) { fs::permissions(data, fs::perms::all); },
         {},
         1,
         {"PROBLEM data: is writable by other users (mode 0777, owner root): chmod go-w data"}},
        {"a users directory other users may write to",
         [](const fs::path& data) {
             fs::create_directory(data.parent_path() / "users");
             // The mode is set outright, so the umask that applied when the directory was made
             // does not matter and the message can be expected to say 0777. The owner it names is
             // the user running the tests, hence root.
             fs::permissions(data.parent_path() / "users", fs::perms::all);
         },
         {},
         1,
         {"PROBLEM users: is writable by other users (mode 0777, owner root): chmod go-w users"}},
        {"a data directory of another user",
         [](const fs::path& data) { ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0); },
         {},
         1,
         {"PROBLEM data: belongs to ", "(uid 65534), not to root, who runs this program: chown root data"}},
        {"an icon that is a link",
         [](const fs::path& data) {
             const fs::path icon = data / "dev_images" / "{b51f0e3c-switch}.png";
             fs::remove(icon);
             // The link leads from data up two levels to a configuration file that exists. The
             // refusal therefore has to rest on the icon being a link, not on a file that cannot
             // be opened.
             fs::create_symlink(data.parent_path().parent_path() / "configs" / "config.json", icon);
         },
         {},
         1,
         {"its icon dev_images/{b51f0e3c-switch}.png is a symbolic link: put the file itself in the data "
          "directory"}},
        {"icons behind a linked directory",
         [](const fs::path& data) {
             // Here the icon itself stays a regular file and only its parent directory is a link,
             // so a look at the last part of the path alone would miss it.
             fs::rename(data / "dev_images", data.parent_path() / "elsewhere");
             fs::create_directory_symlink(data.parent_path() / "elsewhere", data / "dev_images");
         },
         {},
         1,
         {"its icon dev_images/{b51f0e3c-switch}.png lies behind the symbolic link dev_images: put the "
          "directory itself in the data directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps one case's damage out of the next.
        auto tree = NewInstall();
        c.spoil(tree->bin() / "data");
        std::vector<std::string> args = {"import", "validate"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto run = tree->Run(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const auto& text : c.says)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

TEST_F(Checks, ImportAllRefusedByItsChecksWritesNothingOnTheNewServer) {
    struct Case {
        std::string name;
        int db_port;  // 0: the reachable one
        std::function<void(const fs::path& data)> spoil;
        std::string says;
    };
    const Case cases[] = {
        {"a database that cannot be reached", 1, [](const fs::path&) {}, "Checks: database: 127.0.0.1:1"},
        {"a file changed after the export", 0,
         [](const fs::path& data) { Replace(data / "devices.json", "[", "[ "); }, "Checks: data directory: "},
        {"an export that failed", 0,
         [](const fs::path& data) {
             // Unlike the same case under `import validate`, the checksum list stays in place; the
             // text looked for is the one about the failed export.
             Replace(data / "export-summary.json", "\"result\": \"success\"", "\"result\": \"fail\"");
         },
         "export-summary.json: the export that wrote this directory did not succeed"},
        {"a journal line that cannot be read", 0,
         [](const fs::path& data) { WriteText(data / "import-journal.jsonl", "{\"time\":\n"); },
         "import-journal.jsonl line 1"},
        {"a journal of 64 GiB, sparse", 0,
         [](const fs::path& data) {
             WriteText(data / "import-journal.jsonl", "");
             // resize_file needs an existing file, hence the empty one written first. Growing it
             // leaves a hole that takes almost no disk space. The shift is done in 64 bits because
             // 64 << 30 is 68719476736, beyond a 32-bit int.
             fs::resize_file(data / "import-journal.jsonl", std::uint64_t{64} << 30);
         },
         "import-journal.jsonl is too large to read: 68719476736 bytes, more than the 1 GiB"},
        {"two API keys of one name", 0,
         [](const fs::path& data) {
             fs::remove(data / "SHA256SUMS");
             WriteText(data / "api_keys.json",
                       R"([{"key": "k1", "name": "backup"}, {"key": "k2", "name": "backup"}])");
         },
         "api_keys.json record 2 (backup): its name is also that of record 1"},
        {"a data directory other users may write to", 0,
         [](const fs::path& data) { fs::permissions(data, fs::perms::all); },
         "data: is writable by other users (mode 0777, owner root); chmod go-w data"},
        {"a journal that is a dangling link", 0,
         [](const fs::path& data) {
             // The target does not exist, so opening the journal for writing through this link
             // would create planted.jsonl in bin; the end of the loop checks that it did not
             // appear.
             fs::create_symlink(data.parent_path() / "planted.jsonl", data / "import-journal.jsonl");
         },
         "import-journal.jsonl: it is a symbolic link; put the journal itself in its place"},
        {"an icon that is a link", 0,
         [](const fs::path& data) {
             // Without the list, replacing the icon cannot be refused as a checksum mismatch, so
             // the message has to come from the link check.
             fs::remove(data / "SHA256SUMS");
             const fs::path icon = data / "dev_images" / "{b51f0e3c-switch}.png";
             fs::remove(icon);
             fs::create_symlink(data.parent_path().parent_path() / "configs" / "config.json", icon);
         },
         "is a symbolic link: put the file itself in the data directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, so its login count starts at zero and a write made in one case
        // cannot hide in the snapshot of another.
        StandinProcess sorn({"--role", "new", "--tls", "--version-generation", "2", "--quiet"});
        ASSERT_TRUE(sorn.ok()) << sorn.error();
        const json before = Held(sorn);
        auto tree = NewInstall(c.db_port);
        c.spoil(tree->bin() / "data");
        const auto run =
            tree->Run({"import", "all", "--dest-port", sorn.port_text(), "--dest-password", "pelk"});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Postgres trying connect"), std::string::npos)
            << "one quick attempt, no countdown";
        EXPECT_EQ(Held(sorn), before);
        // Held has read the state twice by now, so this also relies on those reads not counting as
        // logins.
        EXPECT_EQ(StandinState(sorn)["logins"], 0) << "not even a login";
        EXPECT_FALSE(fs::exists(tree->bin() / "planted.jsonl")) << "nothing made where a link points";
    }
}

TEST_F(Checks, ARejectFilePlantedAsALinkIsReplacedNeverWrittenThrough) {
    StandinProcess sorn({"--role", "new", "--tls", "--version-generation", "2", "--quiet"});
    ASSERT_TRUE(sorn.ok()) << sorn.error();
    // Both rounds use one server, so the second finds the actions of the first already there. The
    // script action goes to the reject file either way, which is what the last check needs.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to the installation's configuration");
        auto tree = NewInstall();
        const fs::path config = tree->root() / "configs" / "config.json";
        // Read before the run: in the first round the reject file's link points at this very file,
        // and a write through it would show as a difference.
        const std::string precious = ReadText(config);
        const fs::path rejects = tree->bin() / "data" / "import-rejects.jsonl";
        fs::create_symlink(dangling ? tree->bin() / "planted.jsonl" : config, rejects);
        // The actions alone: the script action stays behind by design, a line of the reject file.
        const auto run =
            tree->Run({"import", "action", "--dest-port", sorn.port_text(), "--dest-password", "pelk"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ReadText(config), precious) << "the installation's configuration is untouched";
        EXPECT_FALSE(fs::exists(tree->bin() / "planted.jsonl"))
            << "nothing made where a dangling link points";
        // is_symlink looks at the entry itself, whereas ReadText follows links. Without this check
        // the text found next could have been read through a link that was still there.
        EXPECT_FALSE(fs::is_symlink(rejects)) << "the link itself was replaced";
        EXPECT_NE(ReadText(rejects).find("Run script"), std::string::npos) << ReadText(rejects);
    }
}

TEST_F(Checks, ImportCheckPrintsEveryCheckWithItsValue) {
    StandinProcess sorn({"--role", "new", "--tls", "--version-generation", "2", "--quiet"});
    ASSERT_TRUE(sorn.ok()) << sorn.error();
    const json before = Held(sorn);
    auto tree = NewInstall();
    RunOptions options;
    // The config-center target is taken from this variable, and the check fails when it is unset,
    // as the second run below shows.
    options.env = {{"TalvikPro_Data", tree->root().string()}};
    const auto run =
        tree->Run({"import", "check", "--dest-port", sorn.port_text(), "--dest-password", "pelk"}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"OK   installed version: 1.7.2", "OK   database settings: ",
                             "OK   database: 127.0.0.1:", "OK   data directory: ", "21 devices",
                             "OK   config-center target: TalvikPro_Data=", "OK   login: https://127.0.0.1:"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    EXPECT_EQ(run.out.find("pelk"), std::string::npos) << run.out;

    // The same tree and server without the options: the missing variable is the only difference,
    // so it alone accounts for status 1.
    const auto unset =
        tree->Run({"import", "check", "--dest-port", sorn.port_text(), "--dest-password", "pelk"});
    EXPECT_EQ(unset.status, 1) << unset.out;
    EXPECT_NE(unset.out.find("FAIL config-center target: TalvikPro_Data is not set"), std::string::npos)
        << unset.out;
    EXPECT_EQ(Held(sorn), before) << "read-only";
    // Compared with each other and not with a fixed number, since two check runs have logged in by
    // now and only the balance matters.
    EXPECT_EQ(StandinState(sorn)["logouts"], StandinState(sorn)["logins"]) << "each login logged out";
}

// The journal text has no newline at its end, which marks it as an append that was cut off. The
// unreadable line that makes `import all` refuse does end in a newline, so it counts as a finished
// line and stops the run.
TEST_F(Checks, AnUnfinishedLastJournalLineIsToldAndStopsNothing) {
    StandinProcess sorn({"--role", "new", "--tls", "--version-generation", "2", "--quiet"});
    ASSERT_TRUE(sorn.ok()) << sorn.error();
    auto tree = NewInstall();
    // What a power loss during the first append of a journal can leave.
    WriteText(tree->bin() / "data/import-journal.jsonl", R"({"format":1,"time":"2024-05-06T09:0)");
    RunOptions options;
    options.env = {{"TalvikPro_Data", tree->root().string()}};
    const auto run =
        tree->Run({"import", "check", "--dest-port", sorn.port_text(), "--dest-password", "pelk"}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Status 0 alone would also fit a journal that was ignored; these lines show that the run
    // looked at it, counted no entry and said why.
    EXPECT_NE(run.out.find("OK   import journal: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("import-journal.jsonl (none yet; its unfinished last line is not counted)"),
              std::string::npos)
        << run.out;
}

TEST_F(Checks, SigintDuringGroupsLetsTheRequestFinishLogsOutAndEndsWith130AndAnInterruptedSummary) {
    // The first group creation is held a while, so the signal arrives while it is in flight.
    StandinProcess sorn(
        {"--role", "new", "--tls", "--version-generation", "2", "--quiet", "--fault",
         R"({"path": "/api/groups/site/{site}", "method": "POST", "nth": 1, "times": 1, "delay_ms": 3000})"});
    ASSERT_TRUE(sorn.ok()) << sorn.error();
    auto tree = NewInstall();
    RunOptions options;
    options.env = {{"TalvikPro_Data", tree->root().string()}};
    // The signal goes out once this text appears in the output. The first group request is held
    // for 3000 ms, which is the window in which the signal has to arrive.
    options.signalOnOutput = std::make_pair(std::string("import group, total:"), SIGINT);
    const auto run =
        tree->Run({"import", "all", "--dest-port", sorn.port_text(), "--dest-password", "pelk"}, options);
    // The shell convention of 128 plus the signal number: SIGINT is 2, so 130.
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.out.find("SIGINT received: the run stops before its next write"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("interrupted by SIGINT"), std::string::npos) << run.err;
    const json summary = json::parse(ReadText(tree->bin() / "data/import-summary.json"));
    EXPECT_EQ(summary["interrupted"], "SIGINT");
    EXPECT_EQ(summary["exit_status"], 130);
    EXPECT_EQ(summary["result"], "fail");
    const json state = StandinState(sorn);
    EXPECT_TRUE(state["devices"].empty()) << "no device after the stop";
    // An upper bound and not an exact count, because the request in flight is allowed to finish
    // and may have made its group.
    EXPECT_LT(state["groups"].size(), 7u) << state["groups"].dump();
    EXPECT_EQ(state["logouts"], 1) << "logged out";

    // Run again, the import finishes what the interrupted one began, creating nothing twice.
    options.signalOnOutput.reset();
    // Uses the same tree and the same server, so the journal and the groups of the interrupted run
    // are both there to be picked up.
    const auto resumed =
        tree->Run({"import", "all", "--dest-port", sorn.port_text(), "--dest-password", "pelk"}, options);
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    const json site = json::parse(ReadText(fs::path(KMT_SOURCE_DIR) / "standin/fixtures/site.json"));
    const json done = StandinState(sorn);
    // Covers both runs: a creation sent twice and refused by the server would show up here even if
    // the lists below came out right.
    EXPECT_EQ(done["rejected"].size(), 0u) << "refused requests: " << done["rejected"].dump(1);
    // Needs both checks. With a, a, b where a, b, c is wanted, the size of 3 is right and only the
    // count of 2 for a fails; with a, b the counts are right and only the size fails.
    const auto once = [&](const char* list, const char* member, std::size_t want) {
        std::map<std::string, int> seen;
        for (const auto& item : done[list]) ++seen[item[member].dump()];
        for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << list << " " << name;
        EXPECT_EQ(done[list].size(), want) << list;
    };
    once("groups", "name", site["groups"].size());  // the legacy root is the server's own
    once("devices", "ip", site["devices"].size());
    once("custom_events", "name", site["custom_events"].size());
    // The script action is left behind by design, so it is not among the two expected here.
    once("actions", "name", 2);
    once("notifications", "name", 2);
    once("jobs", "name", 1);
    once("users_v2", "name", site["users"].size());
    // A link has no name to count, so its four ends form the key: device 4 port 1 to device 9 port
    // 2 gives `4:1>9:2`. Direction is part of the key, and a repeat makes insert return false.
    std::set<std::string> link_ends;
    for (const auto& link : done["links"])
        EXPECT_TRUE(link_ends
                        .insert(link["from_device"].dump() + ":" + link["from_port"].dump() + ">" +
                                link["to_device"].dump() + ":" + link["to_port"].dump())
                        .second)
            << link.dump();
    EXPECT_EQ(done["links"].size(), site["links"].size());
    // A report planted as a dangling link is replaced by the report, not written where it points.
    fs::create_symlink(tree->bin() / "planted.json", tree->bin() / "data" / "verify-report.json");
    // Runs after the resumed import, so it compares the export with a server that should hold all
    // of it; no line of the output may carry the `!!` mark.
    const auto verified =
        tree->Run({"import", "verify", "--dest-port", sorn.port_text(), "--dest-password", "pelk"}, options);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out.find("!!"), std::string::npos) << verified.out;
    EXPECT_FALSE(fs::exists(tree->bin() / "planted.json"));
    // is_regular_file follows links, so the next line alone would accept a link to a regular file.
    // Together the two show that the report took the link's place.
    EXPECT_FALSE(fs::is_symlink(tree->bin() / "data" / "verify-report.json"));
    EXPECT_TRUE(fs::is_regular_file(tree->bin() / "data" / "verify-report.json"));
}

}  // namespace
}  // namespace kmt::test
