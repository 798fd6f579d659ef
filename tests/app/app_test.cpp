/*
 * Runs the program with given arguments, environment and standard input, and judges it from
 * outside: by exit status, the text on both output streams, the migration log and the files left
 * behind. Each run gets a new InstallTree, so no case depends on what another wrote and the tables
 * can be reordered or extended freely. The tests go from the command tree and its help topics,
 * through a run without an installation, to the interactive menu shown when no arguments are
 * given.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/install_tree.hpp"

namespace kmt::app {
namespace {

using test::InstallTree;

// The colon after "version" sets this line apart from the answer to "--version", which has none.
// That is why exactly one occurrence can be expected even when the version itself was asked for.
const std::string k_versionLine = "KelvoMigrationTool version: v1.7.0";

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". An empty `part` would be found at every position, so callers pass a real text.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

TEST(RootCommand, AnswersOfTheCommandTree) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stdoutHas;  // besides the version line
        std::string stderrHas;
        // Says whether the run ends in a fatal record, which then must appear once in the log and
        // once on the console, with a short report on standard error.
        bool fatal;
    };
    // A bare group such as "export" answers with its help and status 0, and stray words after it
    // change nothing. An unknown word at the root, or an unknown or incomplete flag at either
    // level, is fatal.
    const Case cases[] = {
        {{"--version"}, 0, "KelvoMigrationTool version v1.7.0\n", "", false},
        {{"-v"}, 0, "KelvoMigrationTool version v1.7.0\n", "", false},
        {{"--help"}, 0, "import and migrate data to Talvik v1.1", "", false},
        {{"help"}, 0, "export data from Talvik", "", false},
        {{"help", "import"}, 0, "Talvik v1.1 use scheme ['http', 'https']]", "", false},
        {{"bogus"}, 1, "The following argument was not expected: bogus", "bogus", true},
        {{"--bogus"}, 1, "--bogus", "--bogus", true},
        {{"export"}, 0, "Talvik use scheme ['http', 'https']", "", false},
        {{"export", "nothing", "at", "all"}, 0, "Talvik use scheme ['http', 'https']", "", false},
        {{"import"}, 0, "Talvik v1.1 password", "", false},
        {{"import", "configCenter"}, 0, "Talvik v1.1 password", "", false},
        {{"export", "--source-port"}, 1, "--source-port", "--source-port", true},
        {{"import", "--dest-bogus", "1"}, 1, "--dest-bogus", "--dest-bogus", true},
        {{"export", "--help"}, 0, "--source-password", "", false},
    };
    for (const auto& c : cases) {
        // The cases share the assertions below, so a failure needs the arguments beside it to tell
        // which case it was.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        InstallTree tree;
        const auto run = tree.Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // The version line comes first, on the console and in the file.
        EXPECT_EQ(run.out.rfind("\x1b[36mINFO\x1b[0m[", 0), 0u) << run.out;
        EXPECT_EQ(countOf(run.out, k_versionLine), 1) << run.out;
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
        // An empty expected text is found in any output, so this line checks something only where
        // the case names a text.
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        const std::string log = tree.MigrateLog();
        // Searching backwards from position 0 can only hit at the very start, so a result of 0
        // means "begins with". The record must open the log, not merely occur in it.
        EXPECT_EQ(log.rfind("{\"level\":\"info\",\"msg\":\"" + k_versionLine + "\"", 0), 0u) << log;
        EXPECT_EQ(countOf(log, "\"level\":\"fatal\""), c.fatal ? 1 : 0) << log;
        EXPECT_EQ(countOf(run.out, "FATA"), c.fatal ? 1 : 0) << run.out;
        if (c.fatal) {
            // The parser's report on standard error: its one line and where the command's usage is,
            // not the whole help.
            EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
            // The command path between the program's name and "--help" may be empty for the root
            // or hold lower-case words such as " export". The leading line break makes the hint
            // start its own line.
            EXPECT_TRUE(
                std::regex_search(run.err, std::regex("\nRun 'KelvoMigrationTool[a-z ]* --help' for the "
                                                      "(flags|commands)\\.\n$")))
                << run.err;
            // Two line breaks leave room for the error line and the hint only, so a help text
            // printed between them fails here.
            EXPECT_EQ(countOf(run.err, "\n"), 2) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// The table has no separate flag for a fatal end: here a nonzero status stands for it, and the
// console must then show one fatal line. Failing cases look for their message on both streams.
TEST(RootCommand, HelpTopicsAndStrayWords) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stdoutHas;
        std::string stderrHas;
    };
    // In the last case the words after "--" would be a valid command without it; they must be
    // refused as arguments, with the "--" itself in the message.
    const Case cases[] = {
        // A subcommand's help, with its group's flags and the group's footer.
        {{"help", "export", "device"}, 0, "Usage: KelvoMigrationTool export device", ""},
        {{"help", "import", "all"}, 0, "--dest-password-file", ""},
        // A subcommand's footer: what it reads, writes and exits with.
        {{"import", "link", "--help"}, 0, "Exit status: 0 done, 1 failed.\n", ""},
        {{"import", "all", "--help"}, 0, "2 finished with problems", ""},
        // An unknown topic says so and points to the root's help; an error like an unknown command.
        {{"help", "foo"},
         1,
         "unknown help topic \"foo\"",
         "Error: unknown help topic \"foo\"\nRun 'KelvoMigrationTool --help' for the commands.\n"},
        {{"help", "export", "devices"},
         1,
         "unknown help topic \"export devices\"",
         "Run 'KelvoMigrationTool --help' for the commands."},
        {{"--", "export", "device"}, 1, "not expected: -- export device", "not expected: -- export device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        InstallTree tree;
        const auto run = tree.Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        EXPECT_EQ(countOf(run.out, "FATA"), c.status == 0 ? 0 : 1) << run.out;
    }
}

// Looks for level and message as one piece of the log, which ties the parser's text to the fatal
// record. The table of the command tree checks the two apart: the text on the console, the level
// in the file.
TEST(RootCommand, FatalLineCarriesTheParserErrorText) {
    InstallTree tree;
    const auto run = tree.Run({"bogus"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        tree.MigrateLog().find(R"("level":"fatal","msg":"The following argument was not expected: bogus")"),
        std::string::npos)
        << tree.MigrateLog();
}

TEST(RootCommand, OutsideAnyInstallationOnlyHelpAndVersionAnswerAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string says;  // on standard error ("" for an answer on standard output)
    };
    // Shared by the cases that name no installation of their own. Where a flag or the environment
    // variable does name one, the message must repeat that source and its path instead.
    const std::string refusal =
        "configs does not exist: the program is not in a server installation's bin/; "
        "name the installation with --installation DIR or KELVO_INSTALLATION=DIR";
    // Help, version and a bare group need no installation and succeed. Commands that do work fail
    // with status 1, and so does a start without arguments.
    const Case cases[] = {
        {{"--help"}, {}, 0, ""},
        {{"--version"}, {}, 0, ""},
        {{"export", "--help"}, {}, 0, ""},
        {{"import"}, {}, 0, ""},
        {{"export", "check"}, {}, 1, refusal},
        {{"import", "all", "--dest-port", "1"}, {}, 1, refusal},
        {{"import", "validate", "--installation", "/no/such/installation"},
         {},
         1,
         "/no/such/installation is not a directory; name with --installation /no/such/installation a server "
         "installation"},
        {{"export", "all"}, {{"KELVO_INSTALLATION", "/no/such"}}, 1, "name with KELVO_INSTALLATION=/no/such"},
        {{}, {}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        InstallTree tree;
        // Must come before the run: a missing configs directory is what makes the program's
        // location not count as an installation.
        std::filesystem::remove_all(tree.configs());
        // Standard input holds a line, so the failure of the run without arguments cannot be put
        // down to missing input.
        const auto run = tree.Run(c.args, {.env = c.env, .stdinText = std::string("1\n")});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The refusal has to come before the menu, so that nobody is asked for a choice that
        // cannot be carried out.
        if (c.args.empty()) {
            EXPECT_EQ(run.out.find("Choose the operation"), std::string::npos) << run.out;
        }
        // Nothing beside the program: no log, no lock, no data directory.
        std::vector<std::string> written;
        // Names are gathered instead of counted so that a failure lists the unexpected files.
        // Paths compare by spelling, so this relies on program() being written as bin() plus a
        // file name.
        for (const auto& entry : std::filesystem::directory_iterator(tree.bin()))
            if (entry.path() != tree.program()) written.push_back(entry.path().filename().string());
        EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
    }
}

// Each input is tried on a new tree with no arguments, which is what leads to the menu.
TEST(Wizard, WithoutArgumentsShowsTheMenuAndNoVersionLine) {
    struct Case {
        std::string input;
        std::string errorLine;  // "" when the menu was answered
    };
    // A choice is accepted by its full label or its number. "Export" is only the start of a label
    // and is refused, so a partial match must not be enough.
    const Case cases[] = {
        {"Export from Talvik\n", ""},
        {"2\n", ""},
        {"", "NewPrompt: ^D"},
        {"Export\n", "NewPrompt: invalid choice: Export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        InstallTree tree;
        const auto run = tree.Run({}, {.stdinText = c.input});
        // Holds for the failing inputs too: a bad or missing choice is reported as an error but
        // does not change the exit status.
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Choose the operation"), std::string::npos) << run.out;
        // The bare word is sought, not the whole version line, so no other mention of a version
        // may appear on the console or in the log either.
        EXPECT_EQ(run.out.find("version"), std::string::npos) << run.out;
        EXPECT_EQ(tree.MigrateLog().find("version"), std::string::npos);
        if (c.errorLine.empty()) {
            EXPECT_EQ(run.out.find("NewPrompt"), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.out.find(c.errorLine), std::string::npos) << run.out;
            // The closing quote is part of the searched text, so the logged message must end where
            // `errorLine` ends. The level is "error", not "fatal", in keeping with the status of
            // 0.
            EXPECT_NE(tree.MigrateLog().find(R"({"level":"error","msg":")" + c.errorLine + "\""),
                      std::string::npos)
                << tree.MigrateLog();
        }
    }
}

}  // namespace
}  // namespace kmt::app
