// What an administrator sees around a run: the progress line on a terminal and none in a pipe,
// passwords taken from files and the environment and never shown, and the debug and trace lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/pty.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"

namespace kmt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The legacy stand-in's admin password.
const std::string k_password = "pelk";

// The legacy server is started once and shared by the tests of this suite, which only export from
// it. The install tree is a member, so each test gets a new one with its own configs and log.
class AdminE2E : public ::testing::Test {
protected:
    // Group links answer 500: `export all` goes through the settings, groups and devices, then fails.
    static void SetUpTestSuite() {
        // The fault is good for 1000 answers, far more than the runs here ask for, so `export all`
        // ends with status 1 every time. `export device` does not go through the links and can
        // still end with 0.
        legacy_ = new test::StandinProcess(
            {"--role", "legacy", "--quiet", "--fault",
             R"({"path": "/api/links/group/{group}/site/{site}", "times": 1000, "status": 500, "body": "no links"})"});
    }
    static void TearDownTestSuite() {
        delete legacy_;
        legacy_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(legacy_->ok()) << legacy_->error();
        tree_.WriteVersion("3.2.13");
        // A database that answers, so the checks before the first write let the run start.
        const auto db = test::TestDatabase();
        // Skipping in SetUp keeps the test body from running, so without a database these tests
        // count as skipped, not failed.
        if (!db) GTEST_SKIP() << "KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD are not set";
        tree_.WriteConfigs("127.0.0.1", db->port, "postgres", db->password);
    }
    // Every call writes the same path, so a later call replaces both the text and the mode of the
    // earlier file. The mode is set by chmod after writing, which the umask has no say in.
    std::string passwordFile(const std::string& text, mode_t mode) {
        const auto path = tree_.root() / "password";
        test::WriteText(path, text);
        ::chmod(path.c_str(), mode);
        return path.string();
    }

    static test::StandinProcess* legacy_;
    test::InstallTree tree_;
};
test::StandinProcess* AdminE2E::legacy_ = nullptr;

TEST_F(AdminE2E, OnATerminalTheProgressLineRunsBelowTheLogLinesAndIsGoneWhenTheRunEnds) {
    test::Pty pty(tree_.program(), {"export", "all", "--source-port", legacy_->port_text()}, {}, tree_.bin());
    // Status 1 is the expected end: the links are refused.
    EXPECT_EQ(pty.Wait(std::chrono::seconds(60)), 1);
    const std::string& out = pty.Output();
    // The cut-off "0:0" accepts any elapsed time under ten seconds. On a terminal the bold part
    // takes in the count as well as the kind.
    EXPECT_THAT(out, HasSubstr("\rexport \x1b[1mdevices 21/21\x1b[0m  elapsed 0:0"));
    EXPECT_THAT(out, HasSubstr("\rexport \x1b[1mgroups\x1b[0m "));
    // The failure's log line starts on a line the progress line was cleared from.
    const auto failure = out.find("\x1b[31mERRO\x1b[0m");
    ASSERT_NE(failure, std::string::npos) << out;
    // The text just before the failure has to end in a return, blanks over the old line, and a
    // return; otherwise the log line would be mixed with what was left of the progress line.
    EXPECT_TRUE(std::regex_search(out.substr(0, failure), std::regex("\r +\r$"))) << out.substr(0, failure);
    // Nothing of it after the report.
    const auto report = out.find("Export fail");
    ASSERT_NE(report, std::string::npos);
    // rfind gives the last time the progress line was drawn, which has to lie before the report.
    EXPECT_LT(out.rfind("  elapsed "), report);
    EXPECT_THAT(out.substr(report), HasSubstr("the run ended at ExportLinks"));
}

TEST_F(AdminE2E, InAPipeThereIsNoProgressUnlessForcedAndNeverAnyColour) {
    struct Case {
        std::vector<std::string> flags;
        std::map<std::string, std::string> env;
        bool progress;
    };
    // The last case gives both flags, with --progress second: --no-progress wins whatever the
    // order suggests.
    const Case cases[] = {
        {{}, {}, false},
        {{"--progress"}, {}, true},
        {{"--progress"}, {{"NO_COLOR", "1"}}, true},
        {{"--no-progress"}, {}, false},
        {{"--no-progress", "--progress"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        std::vector<std::string> args{"export", "all", "--source-port", legacy_->port_text()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto env = c.env;
        // Every run is given a NO_COLOR of its own, so the one in the tester's shell plays no
        // part.
        if (!env.count("NO_COLOR")) env["NO_COLOR"] = "";
        const auto run = tree_.Run(args, {.env = env});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The return character is the mark of the progress line: it is found on standard error
        // exactly when the line was wanted.
        EXPECT_EQ(run.err.find("\r") != std::string::npos, c.progress) << run.err;
        // The same text as on the terminal, but without the bold codes inside it.
        EXPECT_EQ(run.err.find("\rexport devices 21/21  elapsed ") != std::string::npos, c.progress);
        // A pipe is no terminal: the progress line, when forced, stays plain.
        EXPECT_EQ(run.err.find("\x1b["), std::string::npos) << run.err;
        // The summary table follows whatever happened.
        EXPECT_THAT(run.err, HasSubstr("the run ended at ExportLinks"));
    }
}

TEST_F(AdminE2E, PasswordsComeFromFilesOrTheEnvironmentAndAreNeverShown) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        std::map<std::string, std::string> env;
        int status;
        std::string says;
    };
    // The file ends in a newline, as an editor would leave it, and the login still has to succeed:
    // the newline must not count as part of the password.
    const std::string owner = passwordFile(k_password + "\n", 0600);
    // Where two sources are given, the variable holds a wrong password, so status 0 proves that
    // the file or the flag went before it. "wrong variable" proves the reverse, that the variable
    // is really used when it stands alone.
    const Case cases[] = {
        {"file", {"--source-password-file", owner}, {{"KELVO_SOURCE_PASSWORD", "wrong"}}, 0, "devices.json"},
        {"variable", {}, {{"KELVO_SOURCE_PASSWORD", k_password}}, 0, "devices.json"},
        {"wrong variable", {}, {{"KELVO_SOURCE_PASSWORD", "wrong"}}, 1, "login fail: 401"},
        {"flag over variable",
         {"--source-password", k_password},
         {{"KELVO_SOURCE_PASSWORD", "wrong"}},
         0,
         "devices.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"export", "device", "--source-port", legacy_->port_text()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto env = c.env;
        // The most talkative level, so that the search for passwords below covers the request and
        // pause lines too.
        env["LOG_LEVEL"] = "trace";
        const auto run = tree_.Run(args, {.env = env});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
        const std::string log = tree_.MigrateLog();
        // Standard output, standard error and the log file are searched together. The rejected
        // password is looked for as well, so no message of these runs may contain the word
        // "wrong".
        EXPECT_THAT(run.out + run.err + log, Not(HasSubstr(k_password)));
        EXPECT_THAT(run.out + run.err + log, Not(HasSubstr("wrong")));
    }
    // A file others may read is refused before anything is asked of the server.
    const auto run = tree_.Run({"export", "device", "--source-port", legacy_->port_text(),
                                "--source-password-file", passwordFile(k_password + "\n", 0644)});
    EXPECT_EQ(run.status, 1);
    // The message has to give the mode found and the command that mends it. The file is the one
    // used above, now rewritten with mode 0644.
    EXPECT_THAT(run.out,
                HasSubstr("may be read by other users (mode 0644): allow its owner only (chmod 600)"));
    EXPECT_THAT(run.out, Not(HasSubstr("request ")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(k_password)));
}

TEST_F(AdminE2E, DebugShowsEachRequestAndTraceEachPause) {
    struct Case {
        std::string level;
        bool requests;
    };
    // Trace includes what debug shows, so the requests are expected at both levels and at info not
    // at all.
    for (const Case& c : {Case{"info", false}, Case{"debug", true}, Case{"trace", true}}) {
        SCOPED_TRACE(c.level);
        const auto run = tree_.Run({"export", "device", "--source-port", legacy_->port_text()},
                                   {.env = {{"LOG_LEVEL", c.level}}});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::regex line(
            "DEBU\x1b\\[0m\\[[^\\]]+\\] request GET /api/devices/ip/[0-9.]+/access/site/[^ ]+ 200 [0-9]+ ms");
        EXPECT_EQ(std::regex_search(run.out, line), c.requests) << run.out;
        EXPECT_EQ(run.out.find("request POST /login 200") != std::string::npos, c.requests) << run.out;
        // The log file follows the same level, but holds JSON, so the message is looked for next
        // to its level field.
        EXPECT_EQ(tree_.MigrateLog().find("\"level\":\"debug\",\"msg\":\"request GET /api/devices ") !=
                      std::string::npos,
                  c.requests);
    }
}

// Stands apart from the fixture since it needs a server in the new role and no database: the
// config names port 1 and a password "unused", and the imports still have to end with 0.
TEST(AdminImportE2E, TraceShowsThePausesBetweenCreations) {
    test::StandinProcess server({"--role", "new", "--quiet", "--version-generation", "2"});
    ASSERT_TRUE(server.ok()) << server.error();
    test::InstallTree tree;
    tree.WriteVersion("1.7.0");
    tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    // A single action is enough, as the pause goes with the record created and does not need a
    // second one to come between.
    test::WriteText(tree.bin() / "data" / "actions.json",
                    R"([{"id":5,"type":1,"name":"mail","email":"ops@mail.example","site_id":"s"}])");
    for (const std::string level : {"debug", "trace"}) {
        SCOPED_TRACE(level);
        const auto run =
            tree.Run({"import", "action", "--dest-scheme", "http", "--dest-port", server.port_text()},
                     {.env = {{"LOG_LEVEL", level}}});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("TRAC\x1b[0m") != std::string::npos, level == "trace") << run.out;
        // 1000 ms is the import's pause for an action, the same figure PausePerRecord gives for
        // Kind::Actions. It has to be in the file at trace and missing from it at debug.
        EXPECT_EQ(tree.MigrateLog().find(R"("level":"trace","msg":"pause 1000 ms")") != std::string::npos,
                  level == "trace");
        // The path has to begin with /api/, so a POST to /login would not satisfy this.
        EXPECT_THAT(run.out, HasSubstr("request POST /api/"));
    }
    // The new server's client pauses before each group it creates, through the same watch.
    test::WriteText(tree.bin() / "data" / "groups.json",
                    R"([{"id":2,"name":"Plant","description":"","x":0,"y":0,"parent_id":0,"site_id":"s"}])");
    // An empty list, so the one group comes with no background entry.
    test::WriteText(tree.bin() / "data" / "groupbackground.json", "[]");
    const auto groups =
        tree.Run({"import", "group", "--dest-scheme", "http", "--dest-port", server.port_text()},
                 {.env = {{"LOG_LEVEL", "trace"}}});
    ASSERT_EQ(groups.status, 0) << groups.out << groups.err;
    // The run is made at trace because the pause is not shown at debug, as the loop above has
    // checked.
    EXPECT_THAT(groups.out, HasSubstr("pause 1000 ms"));
    EXPECT_THAT(groups.out, HasSubstr("request POST /api/groups"));
}

}  // namespace
}  // namespace kmt
