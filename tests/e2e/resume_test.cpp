// An import that is killed half-way and run again: the journal lets the second run pass over what
// the first one created, so the new server ends with every object of the legacy site once; and a
// further run on the finished import creates nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "support/migration_site.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The program started in `tree`, killed with SIGKILL once `ready` holds; answers how it ended
// (128 + the signal when it was killed). `ready` is asked until the program ends on its own.
int RunUntil(const InstallTree& tree, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::function<bool()>& ready) {
    // The strings and pointer arrays are built before the fork, so the child allocates nothing and
    // makes only plain system calls until execve replaces it.
    std::vector<std::string> argv{tree.program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(env);
    auto argvC = CStrings(argv);
    auto envC = CStrings(envp);
    const std::string cwd = tree.bin().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // All three standard streams of the program go to /dev/null, so its output can neither mix
        // with the test's nor block on a full pipe.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // _exit, not exit, keeps the child from running the test process's exit handlers or
        // flushing its buffered output a second time. A failed chdir or execve comes back to the
        // caller as 126 or 127.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argvC[0], argvC.data(), envC.data());
        ::_exit(127);
    }
    int status = 0;
    // A safety net only: the program reaches its devices within seconds.
    const auto deadline = std::chrono::steady_clock::now() + 170s;
    // waitpid with WNOHANG gives 0 while the child runs. Once the child has ended, the call reaps
    // it and fills `status`, so the loop stops without asking `ready` again.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // The second waitpid blocks until the killed child is reaped, and only then does `status`
        // hold the signal. A kill at the deadline gives the same result as one after `ready`, so
        // the caller has to check how far the run got.
        if (ready() || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        // A short pause keeps down the number of further objects the program can create between
        // the moment `ready` becomes true and the kill.
        std::this_thread::sleep_for(10ms);
    }
    // SIGKILL is 9, so a killed run answers 137, while a normal exit answers its own code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Counts the lines that contain `text`, so two hits in one line count once. A missing file counts
// as 0, because RunUntil already polls the journal before the import has written it.
int CountLines(const fs::path& file, const std::string& text) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    std::istringstream in(ReadText(file));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
}

// The creations a journal records of a kind: its lines without the write ("op") that follows one,
// and without the intent ("phase") before each request.
int CountCreations(const fs::path& file, const std::string& kind) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    std::istringstream in(ReadText(file));
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("\"kind\":\"" + kind + "\"") != std::string::npos &&
             line.find("\"op\":") == std::string::npos && line.find("\"phase\"") == std::string::npos;
    return n;
}

// Each name of a list of the stand-in's state, with how often it is there.
std::map<std::string, int> Names(const json& list, const char* member = "name") {
    std::map<std::string, int> out;
    // A member that is not a string is counted under its JSON text. Each item must have the
    // member, since operator[] on a const json cannot add a missing key.
    for (const auto& item : list)
        ++out[item[member].is_string() ? item[member].get<std::string>() : item[member].dump()];
    return out;
}

// A kind without a row gives a null value. Looking up a member in that throws, so the calling test
// fails instead of comparing against nothing.
json SummaryRow(const json& summary, const std::string& kind) {
    for (const auto& row : summary["kinds"])
        if (row["kind"] == kind) return row;
    return json();
}

TEST(Resume, AnImportKilledDuringDevicesEndsWithEveryObjectOnceAndARunAfterItCreatesNothing) {
    if (!MigrationSite::DatabaseAvailable())
        GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
    const json site = MigrationSite::DemoSite();
    MigrationSite migration({.apiKeys = "(1, 1717171717, false, 'k-1', 'backup-script', 's-1', 'admin', 0)"});
    ASSERT_TRUE(migration.ok()) << migration.error();
    PgCluster& new_db = migration.newDb();
    const auto& sorn = migration.sorn();
    const InstallTree& install = migration.install();
    const fs::path journal = migration.JournalFile();
    const std::vector<std::string> args = migration.ImportArgs({"all"});
    const std::map<std::string, std::string> env = migration.ImportEnv();

    // Killed once three devices are recorded: the groups are all there, the devices partly.
    const int killed = RunUntil(install, args, env, [&] { return CountCreations(journal, "devices") >= 3; });
    ASSERT_EQ(killed, 128 + SIGKILL);
    ASSERT_EQ(CountCreations(journal, "groups"), 6);
    const json before = StandinState(sorn);
    ASSERT_LT(before["devices"].size(), site["devices"].size());

    RunOptions options;
    options.env = env;
    options.limit = 170s;
    const auto resumed = install.Run(args, options);
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    {
        const json summary = migration.ImportSummary();
        // What the journal holds is not created again; what is sent again to it (an icon, a
        // background, a login account: no read shows them) makes it updated, not there.
        const json groups = SummaryRow(summary, "groups");
        EXPECT_EQ(groups["created"], 0);
        EXPECT_EQ(groups["skipped_exists"].get<int>() + groups["updated"].get<int>(), 6) << groups.dump();
        EXPECT_EQ(groups["skip_reasons"]["recorded in the import journal"], groups["skipped_exists"])
            << groups.dump();
        const json devices = SummaryRow(summary, "devices");
        EXPECT_GE(devices["skipped_exists"].get<int>() + devices["updated"].get<int>(), 3);
        EXPECT_EQ(devices["created"].get<int>() + devices["updated"].get<int>() +
                      devices["skipped_exists"].get<int>(),
                  static_cast<int>(site["devices"].size()));
        EXPECT_EQ(devices["failed"], 0);
    }

    const json state = StandinState(sorn);
    EXPECT_EQ(state["rejected"].size(), 0u) << "refused requests: " << state["rejected"].dump(1);
    const auto once = [](const std::map<std::string, int>& names) {
        for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << name;
    };
    const auto group_names = Names(state["groups"]);
    once(group_names);
    EXPECT_EQ(group_names.size(), site["groups"].size());  // the legacy root is the server's own
    once(Names(state["devices"], "ip"));
    EXPECT_EQ(state["devices"].size(), site["devices"].size());
    std::set<std::string> link_ends;
    for (const auto& link : state["links"])
        EXPECT_TRUE(link_ends
                        .insert(link["from_device"].dump() + ":" + link["from_port"].dump() + ">" +
                                link["to_device"].dump() + ":" + link["to_port"].dump())
                        .second);
    EXPECT_EQ(state["links"].size(), site["links"].size());
    EXPECT_EQ(state["link_thresholds"].size(), 2u);
    once(Names(state["custom_events"]));
    EXPECT_EQ(state["custom_events"].size(), site["custom_events"].size());
    once(Names(state["actions"]));
    EXPECT_EQ(state["actions"].size(), 2u);
    once(Names(state["notifications"]));
    EXPECT_EQ(state["notifications"].size(), 2u);
    once(Names(state["jobs"]));
    EXPECT_EQ(state["jobs"].size(), 1u);
    once(Names(state["users_v2"]));
    EXPECT_EQ(state["users_v2"].size(), site["users"].size());
    EXPECT_EQ(new_db.Sql("SELECT count(*) FROM public.apikeys").output, "1\n");
    // What stayed behind by design is in the reject file, one line each.
    const fs::path rejects = migration.RejectsFile();
    EXPECT_EQ(CountLines(rejects, R"("reason":"the root group is the new server's own")"), 1);
    EXPECT_EQ(CountLines(rejects, R"("reason":"job kind not migrated")"), 1);

    // The migration is complete: one more run creates nothing, changes nothing, and succeeds.
    const auto journal_lines = CountLines(journal, "\"kind\"");
    const auto again = install.Run(args, options);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const json summary = migration.ImportSummary();
    EXPECT_EQ(summary["exit_status"], 0);
    for (const char* kind : {"groups", "devices", "links", "link thresholds", "custom events", "actions",
                             "notifications", "jobs", "users", "API keys"}) {
        SCOPED_TRACE(kind);
        const json row = SummaryRow(summary, kind);
        EXPECT_EQ(row["created"], 0) << row.dump();
        EXPECT_EQ(row["failed"], 0) << row.dump();
    }
    EXPECT_EQ(CountLines(journal, "\"kind\""), journal_lines);
    const json after = StandinState(sorn);
    for (const char* list :
         {"groups", "devices", "links", "custom_events", "actions", "notifications", "jobs", "users_v2"})
        EXPECT_EQ(after[list].size(), state[list].size()) << list;
}

}  // namespace
}  // namespace kmt::test
