// The export run through the built program, in a throwaway installation, against the stand-in
// legacy server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/pty.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"

namespace kmt {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The expected files are read from the source tree, whose path is set when the tests are built, so
// the tests do not depend on the directory they are started in.
const fs::path k_golden = fs::path(KMT_SOURCE_DIR) / "tests/e2e/testdata/export";

const std::vector<std::string> k_preferenceFiles = {
    "access.json",         "background.json", "bottomLable.json",    "deviceAlias.json",
    "email.json",          "linkColors.json", "linkThresholds.json", "managementInterfaces.json",
    "passwordPolicy.json", "preference.json", "securityview.json",   "securityviewItem.json",
    "suppress.json",       "syslog.json",     "syslogStatus.json"};
// A user's name becomes part of a file name unchanged, so the list holds one with umlauts and one
// with angle brackets.
const std::vector<std::string> k_userFiles = {"users.json",         "pref_admin.json",
                                              "pref_operator.json", "pref_jürgen.müller.json",
                                              "pref_viewer.json",   "pref_svc<backup>.json"};
const std::vector<std::string> k_deviceFiles = {
    "devices.json", "deviceAccessSetting.json", "dev_images/{b51f0e3c-switch}.png",
    "dev_images/{c2a9d4e1-router}.gif", "dev_images/{d7e8f9a0-camera}.jpg"};
const std::vector<std::string> k_groupFiles = {"groups.json",
                                               "groupbackground.json",
                                               "{6c1f2b7a-halle1}.png",
                                               "{8d3e4c9b-halle2}.gif",
                                               "{9a7b1d2e-linieb}.png",
                                               "images/backgrounds/halle1-floorplan.jpg",
                                               "images/backgrounds/lager.png"};
const std::vector<std::string> k_linkFiles = {"links.json", "link_threshold_500.json",
                                              "link_threshold_504.json"};

// Returns a set because the tests compare it with what is on disk, where order means nothing. A
// name given in two lists counts once.
std::set<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::set<std::string> all;
    for (const auto& part : parts) all.insert(part.begin(), part.end());
    return all;
}

// The files under `dir`; none when it is missing.
std::set<std::string> filesIn(const fs::path& dir) {
    if (!fs::exists(dir)) return {};
    const auto names = test::FilesIn(dir);
    return {names.begin(), names.end()};
}

class ExportE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { legacy_ = new test::StandinProcess({"--role", "legacy", "--quiet"}); }
    static void TearDownTestSuite() {
        delete legacy_;
        legacy_ = nullptr;
        delete cluster_;
        cluster_ = nullptr;
    }
    // A cluster of these tests alone, so the API key table holds exactly their rows; started by the
    // first test that needs it. Null when it could not be started.
    static test::PgCluster* cluster() {
        // The attempt is noted before it is made, so a cluster that fails to start is tried once
        // and each later caller gets null at once.
        if (!cluster_tried_) {
            cluster_tried_ = true;
            cluster_ = new test::PgCluster();
            // Timestamps come back in the database's zone: pin it so the expected texts hold anywhere.
            if (!cluster_->ok() ||
                cluster_->Sql("ALTER DATABASE gateway SET timezone TO 'UTC'").status != 0) {
                // A cluster that started but refused the time zone is dropped as well: with
                // another zone the timestamps would not match the expected file.
                delete cluster_;
                cluster_ = nullptr;
            }
        }
        return cluster_;
    }
    void SetUp() override {
        ASSERT_TRUE(legacy_->ok()) << legacy_->error();
        tree_.WriteVersion("3.2.13");
        // Port 1 has no database behind it, so these settings serve only the exports that need
        // none. A test that exports API keys must write the cluster's settings over them first.
        tree_.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    }
    fs::path data() const { return tree_.bin() / "data"; }
    // Compares the whole text, so a change in spacing or key order fails as much as a changed
    // value. The trace names the file, since several are often checked in a row.
    void expectGolden(const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::ReadText(data() / name), test::ReadText(k_golden / name));
    }

    static test::StandinProcess* legacy_;
    static test::PgCluster* cluster_;
    static bool cluster_tried_;
    test::InstallTree tree_;
};
test::StandinProcess* ExportE2E::legacy_ = nullptr;
test::PgCluster* ExportE2E::cluster_ = nullptr;
bool ExportE2E::cluster_tried_ = false;

// Each run must leave exactly the files of its own subcommand. Comparing whole sets catches a file
// too many as well as one too few, and files left by the case before.
TEST_F(ExportE2E, EachSubcommandWritesExactlyItsOwnFiles) {
    struct Case {
        std::vector<std::string> args;  // with the port flag placed before or after the subcommand
        std::set<std::string> files;
    };
    const std::string port = legacy_->port_text();
    // The rows also vary how the command is written: the port flag before or after the subcommand,
    // with a space or an equals sign, "configCenter" with a capital, and a stray word after
    // "link". Two subcommands write more than their name says: "preference" adds the users' files
    // and "link" the groups'.
    const Case cases[] = {
        {{"export", "device", "--source-port", port}, join({k_deviceFiles})},
        {{"export", "--source-port", port, "preference"}, join({k_preferenceFiles, k_userFiles})},
        {{"export", "group", "--source-port=" + port}, join({k_groupFiles})},
        {{"export", "--source-port=" + port, "link", "ignored-word"}, join({k_groupFiles, k_linkFiles})},
        {{"export", "configCenter", "--source-port", port}, {"configcenter.json"}},
        {{"export", "customevent", "--source-port", port}, {"customevent.json"}},
        {{"export", "--source-port", port, "action"}, {"actions.json"}},
        {{"export", "notification", "--source-port", port}, {"notification.json"}},
        {{"export", "job", "--source-port", port, "--source-username", "admin", "--source-password", "pelk"},
         {"job.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Whatever an earlier run left is gone afterwards.
        test::WriteText(data() / "stale.json", "[]");
        // A file in nested directories, so that clearing only the top level of the data directory
        // would be noticed.
        test::WriteText(data() / "old/images/x.png", "x");
        const auto run = tree_.Run(c.args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(filesIn(data()), c.files);
        // The data directory must be open to its owner alone, mode 0700. The mask leaves only the
        // nine permission bits to compare.
        EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // The last run left the group, link and job files of their subcommands; compare a few byte for byte.
    const auto run = tree_.Run({"export", "preference", "--source-port", port});
    // The loop ended with "job", whose run cleared the preference files, so they are exported anew
    // before they are compared.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const auto* name :
         {"preference.json", "access.json", "syslog.json", "users.json", "pref_operator.json"})
        expectGolden(name);
    EXPECT_THAT(tree_.MigrateLog(), HasSubstr("write file pref_jürgen.müller.json success"));
}

// The device files are compared before the second run, because "export link" empties the data
// directory and they would be gone afterwards.
TEST_F(ExportE2E, DevicesAndLinksMatchTheirExpectedFiles) {
    const std::string port = legacy_->port_text();
    auto run = tree_.Run({"export", "device", "--source-port", port});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    expectGolden("devices.json");
    expectGolden("deviceAccessSetting.json");
    run = tree_.Run({"export", "link", "--source-port", port});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const auto& name : k_linkFiles) expectGolden(name);
    expectGolden("groups.json");
    expectGolden("groupbackground.json");
}

// The version is matched as a whole and exactly. 3.2.10 lies between two supported versions and is
// still refused, as are a supported number with a "v" before it or a space behind it, and the new
// server's 1.7.2.
TEST_F(ExportE2E, AnUnsupportedVersionLeavesTheDataDirectoryUntouched) {
    for (const std::string version : {"3.2.10", "v3.2.8", "3.2.8 ", "1.7.2"}) {
        SCOPED_TRACE(version);
        tree_.WriteVersion(version);
        test::WriteText(data() / "devices.json", "kept");
        const auto run = tree_.Run({"export", "device", "--source-port", legacy_->port_text()});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out + run.err,
                    HasSubstr("current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13"));
        // The refusal must come before the data directory is prepared, as preparing it deletes
        // what is there. The old content and the lack of any new file show that together.
        EXPECT_EQ(test::ReadText(data() / "devices.json"), "kept");
        EXPECT_EQ(filesIn(data()), std::set<std::string>{"devices.json"});
    }
}

TEST_F(ExportE2E, AFailingAccessReadWritesNoDeviceFileAndEndsWithStatusOne) {
    // The fault hits the second access read, once, with status 500. One device has been read
    // properly by then, so the test shows that a partial result is not written.
    test::StandinProcess faulty(
        {"--role", "legacy", "--quiet", "--fault",
         R"({"path": "/api/devices/ip/{ip}/access/site/{site}", "nth": 2, "times": 1, "status": 500, "body": "<html>oops</html>"})"});
    ASSERT_TRUE(faulty.ok()) << faulty.error();
    const auto run = tree_.Run({"export", "device", "--source-port", faulty.port_text()});
    EXPECT_EQ(run.status, 1);
    // The server's own answer has to reach the output, even when it is HTML and not the JSON an
    // interface would send.
    EXPECT_THAT(run.out, HasSubstr("<html>oops</html>"));
    EXPECT_FALSE(fs::exists(data() / "devices.json"));
    EXPECT_FALSE(fs::exists(data() / "deviceAccessSetting.json"));
}

// The login comes before the data directory is cleared, so a mistyped password does not cost the
// administrator an earlier export.
TEST_F(ExportE2E, AWrongPasswordEndsWithAFatalLineBeforeAnythingIsPrepared) {
    test::WriteText(data() / "job.json", "kept");
    const auto run =
        tree_.Run({"export", "job", "--source-port", legacy_->port_text(), "--source-password", "nope"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out + run.err, HasSubstr("login fail: 401"));
    EXPECT_EQ(test::ReadText(data() / "job.json"), "kept");
}

// The wizard on a terminal: the whole export, API keys included, then the wait for a signal.
TEST_F(ExportE2E, TheWizardExportsTheWholeSite) {
    test::PgCluster* pg = cluster();
    if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL cluster could be started";
    // The table is emptied first because the cluster is shared and another test may have left
    // rows. The values are chosen to be awkward: 10:20:30.5+02 must come back as 08:20:30.5 in
    // UTC, one time has microseconds, one revokedAt is NULL, and the texts hold an ampersand and
    // angle brackets.
    const auto filled = pg->Sql(R"(DELETE FROM public.apikeys;
                          INSERT INTO public.apikeys ("accessCount", "createdAt", "createTime", "isRevoked", "key",
                            "name", "secret", "updatedAt", "username", "violationCount", "revokedAt") VALUES
                          (7, '2024-05-01 10:20:30.5+02', 1714551630, false, 'key-1', 'backup job', 's3cr&t',
                           '2024-05-02 00:00:00+00', 'operator', 0, 1234),
                          (0, '2023-01-01 00:00:00+00', 1672531200, true, 'key-2', 'old <tool>', 'x',
                           '2023-06-01 12:00:00.000001+00', 'admin', 5, NULL))");
    ASSERT_EQ(filled.status, 0) << filled.output;
    tree_.WriteConfigs("127.0.0.1", pg->port(), "postgres", pg->password());
    test::WriteText(data() / "leftover/from-import.json", "{}");

    // Started without arguments the program is the wizard. Each answer below is sent only after
    // its question has appeared, so no key is typed ahead of the prompt it belongs to.
    test::Pty pty(tree_.program(), {}, {{"LOG_LEVEL", "info"}}, tree_.bin());
    ASSERT_TRUE(pty.WaitFor("Choose the operation"));
    // Enter alone takes the preselected entry, which is the export; the scheme question is
    // answered by its default in the same way.
    pty.Send(test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Existing Talvik Scheme"));
    pty.Send(test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Existing Talvik Service Port"));
    pty.Send(legacy_->port_text() + test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Existing Talvik Username"));
    pty.Send(std::string("admin") + test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Existing Talvik Password"));
    pty.Send(std::string("pelk") + test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Confirm"));
    EXPECT_THAT(pty.Output(), HasSubstr("Export Password: ****"));
    // Looks at everything shown so far, so the password may appear neither as it is typed nor in
    // the summary before the confirmation.
    EXPECT_THAT(pty.Output(), Not(HasSubstr("pelk")));
    pty.Send(std::string("y") + test::k_enter);
    // The whole export runs between the confirmation and this prompt, hence the longer limit of 60
    // seconds.
    ASSERT_TRUE(pty.WaitFor("Press Ctrl+C to exit", 0, std::chrono::seconds(60))) << pty.Output();
    EXPECT_THAT(pty.Output(), HasSubstr("Export success"));
    pty.Signal(SIGTERM);
    EXPECT_EQ(pty.Wait(), 0);

    // Besides the files of all the subcommands, a whole export writes api_keys.json,
    // export-summary.json and SHA256SUMS. The leftover file is not in the list, so the comparison
    // also proves it was removed.
    auto expected = join({k_preferenceFiles,
                          k_userFiles,
                          k_deviceFiles,
                          k_groupFiles,
                          k_linkFiles,
                          {"configcenter.json", "customevent.json", "actions.json", "notification.json",
                           "job.json", "api_keys.json", "export-summary.json", "SHA256SUMS"}});
    EXPECT_EQ(filesIn(data()), expected);
    // The wizard's copy is checked on the new host as that of `export all`.
    const auto checked = test::RunProgram("/usr/bin/sha256sum", {"-c", "--quiet", "SHA256SUMS"}, {}, data());
    // The sums are checked from inside the data directory, as the names in the list are relative
    // to it. A listed file that is missing or altered gives a status other than 0.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    expectGolden("api_keys.json");
    expectGolden("devices.json");
    expectGolden("configcenter.json");
}

// Three runs on one tree, each building on the last: a declined one that must create nothing, one
// with an empty key table, and one with a row that cannot be read.
TEST_F(ExportE2E, TheWizardDecliningEmptyKeysAndAnUnreadableKey) {
    test::PgCluster* pg = cluster();
    if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL cluster could be started";
    // The rows go first, so the column can be made NOT NULL whatever they held. The last part
    // lifts the constraint again to store its NULL.
    const auto emptied = pg->Sql(
        "DELETE FROM public.apikeys; ALTER TABLE public.apikeys ALTER COLUMN \"secret\" SET NOT NULL");
    ASSERT_EQ(emptied.status, 0) << emptied.output;
    tree_.WriteConfigs("127.0.0.1", pg->port(), "postgres", pg->password());
    // Scripted answers: no terminal, one line per question.
    auto run = tree_.Run(
        {}, {.stdinText = "Export from Talvik\nhttp\n" + legacy_->port_text() + "\nadmin\npelk\nn\n"});
    // Declining is no failure: the status is 0, there is no "Export fail", and the program ends by
    // itself without waiting for a signal.
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, Not(HasSubstr("Export fail")));
    EXPECT_THAT(run.out, Not(HasSubstr("Press Ctrl+C")));
    EXPECT_FALSE(fs::exists(data()));

    // Answers every question on a terminal, ends the final wait with Ctrl+C; the screen's text.
    auto wizard = [&]() -> std::string {
        // Returns text instead of asserting, since gtest's fatal assertions need a function that
        // returns void. A step that goes wrong yields a text such as "no menu: ...", which then
        // fails the caller's search for the expected words and shows the screen.
        test::Pty pty(tree_.program(), {}, {}, tree_.bin());
        if (!pty.WaitFor("Choose the operation")) return "no menu: " + pty.Output();
        pty.Send(test::k_enter);
        const std::pair<std::string, std::string> questions[] = {
            {"Existing Talvik Scheme", ""},
            {"Existing Talvik Service Port", legacy_->port_text()},
            {"Existing Talvik Username", "admin"},
            {"Existing Talvik Password", "pelk"}};
        // The empty answer to the scheme question sends Enter alone and so takes the default.
        for (const auto& [label, answer] : questions) {
            if (!pty.WaitFor(label)) return "no question " + label + ": " + pty.Output();
            pty.Send(answer + test::k_enter);
        }
        if (!pty.WaitFor("Confirm")) return "no confirmation: " + pty.Output();
        // A capital Y confirms as well; the other terminal test answers with a small one.
        pty.Send(std::string("Y") + test::k_enter);
        if (!pty.WaitFor("Press Ctrl+C to exit", 0, std::chrono::seconds(60)))
            return "no end: " + pty.Output();
        // Ctrl+C is typed at the terminal here, where the other test sends SIGTERM to the process.
        // Both must end the wait with status 0.
        pty.Send(test::k_ctrlC);
        const int status = pty.Wait();
        return pty.Output() + "\nstatus " + std::to_string(status);
    };
    auto screen = wizard();
    EXPECT_THAT(screen, HasSubstr("Export success"));
    EXPECT_THAT(screen, HasSubstr("\nstatus 0"));
    EXPECT_TRUE(fs::exists(data() / "job.json"));
    // An empty key table is a success without a file, not a file with an empty list. A reader of
    // the export must therefore accept that api_keys.json is absent.
    EXPECT_FALSE(fs::exists(data() / "api_keys.json"));

    // A key row the record cannot hold (a NULL) fails the last step, after everything else was written.
    const auto unreadable = pg->Sql(R"(ALTER TABLE public.apikeys ALTER COLUMN "secret" DROP NOT NULL;
                          INSERT INTO public.apikeys ("key", "name", "secret", "username") VALUES ('k', 'n', NULL, 'u'))");
    ASSERT_EQ(unreadable.status, 0) << unreadable.output;
    screen = wizard();
    EXPECT_THAT(screen, HasSubstr("ExportAPIKeys: "));
    // The message has to name the column that could not be read, so the administrator can find the
    // row.
    EXPECT_THAT(screen, HasSubstr("secret"));
    EXPECT_THAT(screen, HasSubstr("Export fail"));
    // The failed run still ends with 0, because the wizard reports the failure on the screen and
    // then waits for Ctrl+C as usual. Only the text tells the two outcomes apart.
    EXPECT_THAT(screen, HasSubstr("\nstatus 0"));
    // The API keys come last, so the files of the earlier steps stay in place when that step
    // fails; the key file itself must not be left half written.
    EXPECT_TRUE(fs::exists(data() / "users.json"));
    EXPECT_FALSE(fs::exists(data() / "api_keys.json"));
}

}  // namespace
}  // namespace kmt
