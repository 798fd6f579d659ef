// Each of an administrator's usual mistakes gets its one named cause, in `check`, in `all` and in
// the wizard alike, through the built program against the stand-ins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;

// How the program is asked: the read-only check, the whole run, or the wizard on plain lines.
enum class Front { Check, All, Wizard, OneKind };
// Names the front in a failing test's trace. OneKind has no test of its own here: it is what
// remains after the other three, so a new enumerator would also read "one kind" until it is given
// a branch.
const char* name(Front f) {
    return f == Front::Check ? "check" : f == Front::All ? "all" : f == Front::Wizard ? "wizard" : "one kind";
}

class Diagnoses : public ::testing::Test {
protected:
    // Nothing is asserted here, not even the status of the export. SetUp looks at the results
    // instead, so a server that did not start or an export that did not finish is reported by each
    // test.
    static void SetUpTestSuite() {
        legacy_ = std::make_unique<StandinProcess>(std::vector<std::string>{"--role", "legacy", "--quiet"});
        sorn_ = std::make_unique<StandinProcess>(
            std::vector<std::string>{"--role", "new", "--tls", "--version-generation", "2", "--quiet"});
        exported_ = std::make_unique<InstallTree>();
        const auto db = TestDatabase();
        // Without a database or a legacy server the export cannot be made, so exported_ stays an
        // empty tree. SetUp then skips or fails the test before Install would copy from it.
        if (!db || !legacy_->ok()) return;
        exported_->WriteVersion("3.2.13");
        exported_->WriteConfigs("127.0.0.1", db->port, "postgres", db->password);
        exported_->Run({"export", "all", "--source-port", legacy_->port_text(), "--source-password", "pelk"});
    }
    static void TearDownTestSuite() {
        exported_.reset();
        sorn_.reset();
        legacy_.reset();
    }
    // The order matters: the skip for a missing database comes first, because SetUpTestSuite makes
    // no export in that case and the check for SHA256SUMS would turn the skip into a failure.
    void SetUp() override {
        if (!TestDatabase()) GTEST_SKIP() << "KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD are not set";
        ASSERT_TRUE(legacy_->ok()) << legacy_->error();
        ASSERT_TRUE(sorn_->ok()) << sorn_->error();
        ASSERT_TRUE(fs::exists(exported_->bin() / "data" / "SHA256SUMS")) << "the suite's export";
    }

    // A legacy installation, or a new one holding the suite's export in bin/data; readable by all.
    std::unique_ptr<InstallTree> Install(bool legacy, const std::string& db_password = "") const {
        // The database settings are read below without a test for their absence; that holds
        // because SetUp has already skipped the test when there are none.
        auto tree = std::make_unique<InstallTree>();
        const auto db = TestDatabase();
        // The version file decides which side the tree plays: 3.2.13 is one the export accepts,
        // 1.7.2 is that of the new server, which the export refuses.
        tree->WriteVersion(legacy ? "3.2.13" : "1.7.2");
        tree->WriteConfigs("127.0.0.1", db->port, "postgres",
                           db_password.empty() ? db->password : db_password);
        // A deep copy, so a case may delete or lock its data directory while the suite's export
        // stays whole for the next one.
        if (!legacy) fs::copy(exported_->bin() / "data", tree->bin() / "data", fs::copy_options::recursive);
        // This replaces the root's mode with 0755, so that a run as another user can pass through
        // it. Modes below the root are not touched; the tests that need others there set them
        // themselves.
        fs::permissions(tree->root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        return tree;
    }

    // Runs the group's `check` or `all`, or the wizard's half, against scheme and port.
    static RunResult Ask(const InstallTree& tree, Front front, bool exporting, const std::string& scheme,
                         const std::string& port, RunOptions options = {}) {
        const std::string prefix = exporting ? "--source-" : "--dest-";
        // The wizard takes no flags, so scheme and port go in as answers. Since options is taken
        // by value, the text and the signal added here do not reach the caller's copy.
        if (front == Front::Wizard) {
            // One line for each question, in the order asked: operation, scheme, port, user name,
            // password, confirmation. An export over http from port 8080 would send "Export from
            // Talvik", "http", "8080", "admin", "pelk" and "y". A question added to the wizard
            // shifts all later answers.
            options.stdinText = std::string(exporting ? "Export from Talvik" : "Import to Talvik Sorn") +
                                "\n" + scheme + "\n" + port + "\nadmin\npelk\ny\n";
            // The wizard waits for a signal at its end, after a failed run too. SIGTERM is sent
            // once that prompt shows; without it the run would not end by itself.
            options.signalOnOutput = std::make_pair(std::string("Press Ctrl+C to exit"), SIGTERM);
            return tree.Run({}, options);
        }
        // OneKind stands for a single subcommand of each group: "export device" or "import group".
        // With exporting true and Front::All the command line begins "export all --source-scheme".
        const char* sub = front == Front::Check ? "check"
                          : front == Front::All ? "all"
                          : exporting           ? "device"
                                                : "group";
        return tree.Run({exporting ? "export" : "import", sub, prefix + "scheme", scheme, prefix + "port",
                         port, prefix + "password", "pelk"},
                        options);
    }

    static inline std::unique_ptr<StandinProcess> legacy_, sorn_;
    static inline std::unique_ptr<InstallTree> exported_;
};

// The mistakes of the connection: the other server's port, https and http the wrong way round.
TEST_F(Diagnoses, AConnectionToTheWrongPortOrSchemeNamesTheCauseAndWhatToTry) {
    struct Case {
        const char* what;
        bool exporting;
        std::string scheme;
        std::function<std::string()> port;
        std::string cause;
        std::string flagNext;
        std::string wizardNext;
    };
    const Case cases[] = {
        {"http asked of the new server's https port", true, "http", [] { return sorn_->port_text(); },
         "speaks https, not http", "try https (--source-scheme https)",
         "try https (answer https to the scheme question)"},
        {"the legacy server's port given to the import", false, "http", [] { return legacy_->port_text(); },
         "this port answers, but not as the new server's interface: is it the legacy server's?",
         "give the new server's port (--dest-port)", "give the new server's port (the port question)"},
        {"https asked of the legacy server's plain port", false, "https", [] { return legacy_->port_text(); },
         "speaks plain http, not https", "try http (--dest-scheme http)",
         "try http (answer http to the scheme question)"},
        {"the new server's port given to the export", true, "https", [] { return sorn_->port_text(); },
         "not as the legacy server's interface: is it the new server's?", "(--source-port)",
         "(the port question)"},
    };
    for (const auto& c : cases) {
        for (const Front front : {Front::Check, Front::All, Front::Wizard, Front::OneKind}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name(front));
            auto tree = Install(c.exporting);
            RunOptions options;
            // The imports refuse a TalvikPro_Data that does not name an existing directory. Naming
            // the tree's own root meets that demand, so the connection is the only thing wrong.
            options.env = {{"TalvikPro_Data", tree->root().string()}};
            const auto run = Ask(*tree, front, c.exporting, c.scheme, c.port(), options);
            // The wizard ends with 0 even though its run failed, because it ends by the signal at
            // its last prompt. The other fronts report the failure in their status.
            EXPECT_EQ(run.status, front == Front::Wizard ? 0 : 1) << run.out << run.err;
            // A one-kind subcommand tells it in the parser's report, after the error's line.
            const std::string& said = front == Front::OneKind ? run.err : run.out;
            EXPECT_NE(said.find(c.cause), std::string::npos) << said;
            // The cause is worded alike everywhere, but the advice fits the front: a command line
            // is told "--source-scheme https", while the wizard's user, who typed no flag, is
            // pointed to the scheme question.
            EXPECT_NE(said.find(front == Front::Wizard ? c.wizardNext : c.flagNext), std::string::npos)
                << said;
        }
    }
}

// The import's data directory: none, another directory, one this user may not read.
TEST_F(Diagnoses, AnUnusableDataDirectoryIsOneCauseNotALineForEachFile) {
    // Empty when the tests cannot switch users, which takes root. Only the case that needs it is
    // then passed over; the other two still run.
    const auto nobody = NobodyIds();
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> spoil;
        bool asNobody;
        std::string cause;
    };
    // The expected texts begin at the word "data", so what the message puts in front of it is not
    // compared. The last case also relies on the copied directory belonging to root, which it does
    // when the tests run as root.
    const Case cases[] = {
        {"no data directory", [](const fs::path& data) { fs::remove_all(data); }, false,
         "data does not exist; copy the export's data directory there"},
        {"another directory",
         [](const fs::path& data) {
             fs::remove_all(data);
             fs::create_directory(data);
             WriteText(data / "notes.txt", "holiday plans");
         },
         false, "data is not an export's data directory: it holds none of the files an export writes"},
        {"a data directory only root may read", [](const fs::path& data) { ::chmod(data.c_str(), 0700); },
         true, "data belongs to root:root (mode 0700) and this program runs as nobody; run it as root"},
    };
    for (const auto& c : cases) {
        if (c.asNobody && !nobody) continue;
        for (const Front front : {Front::Check, Front::All, Front::Wizard}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name(front));
            auto tree = Install(false);
            c.spoil(tree->bin() / "data");
            // The run's own files may be written by the user it runs as.
            if (c.asNobody) ::chmod(tree->bin().c_str(), 0777);
            RunOptions options;
            options.env = {{"TalvikPro_Data", tree->root().string()}};
            if (c.asNobody) options.runAs = nobody;
            const auto run = Ask(*tree, front, false, "https", sorn_->port_text(), options);
            EXPECT_NE(run.out.find(c.cause), std::string::npos) << run.out;
            // This is the line a single absent file gets. Seeing it here would mean the program
            // went on to list the files one by one after it had found the directory itself
            // unusable.
            EXPECT_EQ(run.out.find("missing: a whole export writes it"), std::string::npos) << run.out;
            if (c.asNobody) {
                // A directory that may not be read must not be reported as an empty one: "(none
                // yet)" would send the administrator looking for an export that is in fact there.
                EXPECT_EQ(run.out.find("(none yet)"), std::string::npos) << "not seen: " << run.out;
            }
        }
    }
}

TEST_F(Diagnoses, TheDatabaseRefusingThePasswordIsToldApartFromNoDatabaseAnswering) {
    struct Case {
        const char* what;
        std::function<void(InstallTree&)> spoil;
        std::string cause;
    };
    // Both texts stop after "in ", just before the name of the file to correct, since that differs
    // with each throwaway tree.
    const Case cases[] = {
        {"a wrong password",
         [](InstallTree& tree) {
             // Only the password is wrong, so a server does answer and refuses. The next case
             // keeps the address and moves to port 1, where nothing listens, and must get the
             // other cause.
             tree.WriteConfigs("127.0.0.1", TestDatabase()->port, "postgres", "not-the-password");
         },
         "refused the password of user postgres; correct db_username and db_password in "},
        {"nothing at that port",
         [](InstallTree& tree) { tree.WriteConfigs("127.0.0.1", 1, "postgres", "x"); },
         "no database answers at 127.0.0.1:1; start PostgreSQL there, or correct db_addr and db_port in "},
    };
    for (const auto& c : cases) {
        for (const Front front : {Front::Check, Front::All}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name(front));
            auto tree = Install(false);
            c.spoil(*tree);
            RunOptions options;
            options.env = {{"TalvikPro_Data", tree->root().string()}};
            const auto run = Ask(*tree, front, false, "https", sorn_->port_text(), options);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.out.find(c.cause), std::string::npos) << run.out;
        }
    }
    // The wizard makes no checks: its API keys step fails after the database's attempts, and one
    // more attempt tells why.
    auto tree = Install(true);
    // This overwrites the good settings Install wrote. The tree is a legacy one because the API
    // keys are read from the database during an export.
    tree->WriteConfigs("127.0.0.1", TestDatabase()->port, "postgres", "not-the-password");
    const auto run = Ask(*tree, Front::Wizard, true, "http", legacy_->port_text());
    EXPECT_NE(run.out.find("ExportAPIKeys: Postgres: connection attempts exceeded"), std::string::npos)
        << run.out;
    // Two messages are wanted from the step: that the attempts ran out, and why. The first alone
    // would not tell a wrong password from a server that is down.
    EXPECT_NE(run.out.find("ExportAPIKeys: the database at 127.0.0.1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("refused the password of user postgres"), std::string::npos) << run.out;
}

TEST_F(Diagnoses, ATalvikProDataThatNamesNothingIsRefusedAndTheWizardWarnsOfIt) {
    for (const Front front : {Front::Check, Front::All, Front::Wizard}) {
        SCOPED_TRACE(name(front));
        auto tree = Install(false);
        // A name below a tree made just now cannot exist, so the refusal does not depend on the
        // machine the test runs on.
        const std::string nowhere = (tree->root() / "no-such-data").string();
        const std::string cause = "TalvikPro_Data names " + nowhere + ", which does not exist";
        RunOptions options;
        options.env = {{"TalvikPro_Data", nowhere}};
        // The wizard warns before its run, which need go no further than its connection.
        const auto run =
            Ask(*tree, front, false, "https", front == Front::Wizard ? "1" : sorn_->port_text(), options);
        EXPECT_NE(run.out.find(cause), std::string::npos) << run.out;
        if (front == Front::Wizard) {
            // The wizard only warns, where the other fronts refuse, so the cause must be marked as
            // a warning in its output.
            EXPECT_NE(run.out.find("WARN"), std::string::npos) << run.out;
        }
    }
    // The one-kind import is refused as well, and writes nothing below the working directory.
    auto tree = Install(false);
    // No environment is given here, so the variable is unset rather than wrong, and the message
    // differs: "is not set" in place of "which does not exist".
    const auto run =
        tree->Run({"import", "configcenter", "--dest-port", sorn_->port_text(), "--dest-password", "pelk"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("TalvikPro_Data is not set: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tree->bin() / "nms-platform"));
}

// The mistake needs a bin directory owned by root with mode 0755 and a program running as nobody,
// who may enter and read it but not create a file in it.
TEST_F(Diagnoses, ABinDirectoryThatTakesNoFilesIsRefusedOnceBeforeAnything) {
    const auto nobody = NobodyIds();
    if (!nobody) GTEST_SKIP() << "needs root, to run the program as nobody";
    // Both %s stand for the bin directory's path and are filled in below, once for each tree,
    // since every tree has its own path.
    const std::string cause =
        "bin directory: %s (migrate.log, the lock): permission denied: %s belongs to root:root (mode 0755) "
        "and "
        "this program runs as nobody; run it as root";
    for (const Front front : {Front::Check, Front::All, Front::Wizard}) {
        SCOPED_TRACE(name(front));
        auto tree = Install(true);
        ::chmod(tree->bin().c_str(), 0755);
        RunOptions options;
        options.runAs = nobody;
        const auto run = Ask(*tree, front, true, "http", legacy_->port_text(), options);
        const std::string bin = tree->bin().string();
        std::string expected = cause;
        // Each call replaces the first %s still in the text, so two calls fill both places. It
        // works as long as the path itself holds no %s.
        expected.replace(expected.find("%s"), 2, bin);
        expected.replace(expected.find("%s"), 2, bin);
        // Unlike the other failures, this one ends the wizard with 1 as well: it is refused before
        // the menu, so it never reaches the prompt where a signal ends it with 0.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("cannot open log file"), std::string::npos) << run.err;
        // The search minds capitals: the expected line says "permission denied" in small letters,
        // while ": Permission denied" is the system's own wording, which must not show up beside
        // the named cause.
        EXPECT_EQ(run.out.find(": Permission denied"), std::string::npos) << run.out;
        if (front == Front::Wizard) {
            EXPECT_EQ(run.out.find("Choose the operation"), std::string::npos) << run.out;
        }
        // Said once: the whole run's refusal is its only line before "Export fail".
        if (front != Front::Check) {
            // The first and the last find give the same position only when the words occur once.
            // That they occur at all was settled by the search for the expected line.
            EXPECT_EQ(run.out.find("bin directory"), run.out.rfind("bin directory")) << run.out;
        }
        EXPECT_FALSE(fs::exists(tree->bin() / "migrate.log"));
    }
}

}  // namespace
}  // namespace kmt::test
