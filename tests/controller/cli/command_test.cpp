/*
 * Drives the command-line groups through real parses, with test subcommands in place of real
 * operations. Each test builds a tree, links a group record to the tree's App, attaches a
 * subcommand whose action records what it received, and then parses a list of words. Actions run
 * inside the parse, so their effects and their errors can be checked as soon as it returns.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "controller/cli/commands.hpp"
#include "controller/cli/group.hpp"

namespace kmt::controller::cli {
namespace {

// A root with one group whose test subcommands record the options they were run with.
struct Tree {
    CLI::App root{"", "KelvoMigrationTool"};
    std::vector<std::pair<std::string, serverOption>> runs;
    std::shared_ptr<CLI::App> group;

    // Only one of the two groups is attached, so a case's first word must name that group. The
    // shared pointer is kept as well, because the tests need the App to attach subcommands to it.
    explicit Tree(bool exportGroup) {
        root.require_subcommand(0, 1);
        group = exportGroup ? GetExportCommand() : GetImportCommand();
        root.add_subcommand(group);
    }

    // Parses the words after the program's name; the parser error's text, or "" on success.
    std::string Parse(std::vector<std::string> words) {
        // CLI11's vector overload of parse takes the arguments in reverse order, as it consumes
        // them from the back.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        try {
            root.parse(reversed);
        } catch (const CLI::Error& e) {
            // Errors returned by an action arrive here as well as the parser's own, so a caller
            // sees both as text.
            return e.what();
        }
        return "";
    }
};

// Captures standard output for the group's help.
struct CoutCapture {
    std::ostringstream text;
    // Declared after text because its initializer already uses text's buffer; members are
    // initialized in declaration order.
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    // The old buffer goes back before text is destroyed; otherwise std::cout would keep writing to
    // a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(saved); }
};

TEST(ExportCommand, FlagsReachTheSubcommandBeforeOrAfterItsName) {
    struct Case {
        std::vector<std::string> words;
        serverOption expected;
    };
    // Expected values are listed as scheme, host, port, username, password. The port does not
    // follow the scheme: with https and no port flag it stays 80.
    const Case cases[] = {
        {{"export", "sub"}, {"http", "127.0.0.1", "80", "admin", KMT_DEFAULT_PASSWORD}},
        {{"export", "sub", "--source-port", "8080"},
         {"http", "127.0.0.1", "8080", "admin", KMT_DEFAULT_PASSWORD}},
        {{"export", "--source-port", "8080", "sub"},
         {"http", "127.0.0.1", "8080", "admin", KMT_DEFAULT_PASSWORD}},
        {{"export", "--source-scheme=https", "sub", "--source-host", "10.1.1.1", "--source-username", "root",
          "--source-password", "s3cret"},
         {"https", "10.1.1.1", "80", "root", "s3cret"}},
        {{"export", "sub", "stray", "words", "--source-port", "81"},
         {"http", "127.0.0.1", "81", "admin", KMT_DEFAULT_PASSWORD}},
        // A second subcommand name is only a stray word.
        {{"export", "sub", "sibling"}, {"http", "127.0.0.1", "80", "admin", KMT_DEFAULT_PASSWORD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Built anew for each case, so flags parsed for one row cannot show up in the next.
        Tree tree(true);
        ExportCommand* seen = nullptr;
        serverOption got;
        int calls = 0;
        int siblingCalls = 0;
        // Gives the group a second real subcommand, so the row "export sub sibling" can prove that
        // a later word which happens to be a subcommand name does not start it.
        AddSubcommand(*tree.group, "sibling", "", [&] {
            ++siblingCalls;
            return Ok();
        });
        auto group = std::make_shared<ExportCommand>();
        // AddExportSubcommand below receives only the record, so the record has to point at the
        // tree's App before that call.
        group->command = tree.group.get();
        AddExportSubcommand(*group, "sub", "test subcommand", [&](ExportCommand& g) -> Result<void> {
            seen = &g;
            // Copied during the run, so the checks after the parse compare what the action itself
            // saw.
            got = g.option;
            ++calls;
            return Ok();
        });
        EXPECT_EQ(tree.Parse(c.words), "");
        // Exactly one run is expected, also when flags stand before the subcommand's name or stray
        // words follow it.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(siblingCalls, 0);
        // The group record is reached through the action's argument.
        EXPECT_EQ(seen, group.get());
        EXPECT_EQ(got.scheme, c.expected.scheme);
        EXPECT_EQ(got.host, c.expected.host);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.username, c.expected.username);
        EXPECT_EQ(got.password, c.expected.password);
    }
}

TEST(ImportCommand, DefaultsAndFlagsReachTheSubcommand) {
    struct Case {
        std::vector<std::string> words;
        serverOption expected;
    };
    // The destination defaults are https and 443. As on the export side the port is independent of
    // the scheme, so the last row expects http together with 443.
    const Case cases[] = {
        {{"import", "sub"}, {"https", "127.0.0.1", "443", "admin", KMT_DEFAULT_PASSWORD}},
        {{"import", "sub", "--dest-port", "8443"},
         {"https", "127.0.0.1", "8443", "admin", KMT_DEFAULT_PASSWORD}},
        {{"import", "--dest-port", "8443", "sub"},
         {"https", "127.0.0.1", "8443", "admin", KMT_DEFAULT_PASSWORD}},
        {{"import", "--dest-scheme", "http", "sub", "--dest-host", "h", "--dest-username", "u",
          "--dest-password", "p"},
         {"http", "h", "443", "u", "p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Tree tree(false);
        auto group = std::make_shared<ImportCommand>();
        group->command = tree.group.get();
        serverOption got;
        AddImportSubcommand(*group, "sub", "test subcommand", [&](ImportCommand& g) -> Result<void> {
            got = g.option;
            return Ok();
        });
        EXPECT_EQ(tree.Parse(c.words), "");
        EXPECT_EQ(got.scheme, c.expected.scheme);
        EXPECT_EQ(got.host, c.expected.host);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.username, c.expected.username);
        EXPECT_EQ(got.password, c.expected.password);
    }
}

TEST(CommandGroup, WithoutAKnownSubcommandPrintsItsHelpAndRunsNothing) {
    // Three ways to name no subcommand: no word at all, an unknown word, and "Sub", which differs
    // from "sub" only in case. The parse must still succeed in each.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"export"},
                                                  {"export", "nothing"},
                                                  {"export", "--source-port", "1", "Sub"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        Tree tree(true);
        auto group = std::make_shared<ExportCommand>();
        group->command = tree.group.get();
        int calls = 0;
        AddExportSubcommand(*group, "sub", "test subcommand", [&](ExportCommand&) -> Result<void> {
            ++calls;
            return Ok();
        });
        // Has to be in place before the parse, since the group prints its help while the parse is
        // running.
        CoutCapture out;
        EXPECT_EQ(tree.Parse(words), "");
        EXPECT_EQ(calls, 0);
        EXPECT_NE(out.text.str().find("export data from Talvik"), std::string::npos) << out.text.str();
        EXPECT_NE(out.text.str().find("--source-password"), std::string::npos);
    }
}

TEST(CommandGroup, ParserErrorsAndActionErrorsReachTheCaller) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The action always fails here, so the first three rows also show that a parser error wins
    // over it: the expected text would be absent if the action's error had been reported.
    const Case cases[] = {
        {{"import", "--bogus"}, "bogus"},
        {{"import", "sub", "--bogus"}, "bogus"},
        {{"import", "sub", "--dest-port"}, "--dest-port"},
        {{"import", "sub"}, "NewSorn: login fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Tree tree(false);
        auto group = std::make_shared<ImportCommand>();
        group->command = tree.group.get();
        AddImportSubcommand(*group, "sub", "",
                            [](ImportCommand&) -> Result<void> { return Error{"NewSorn: login fail"}; });
        const auto error = tree.Parse(c.words);
        // Searches for a fragment instead of comparing the whole message, because the wording
        // around the flag's name belongs to the parser.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(CommandGroup, HelpTextsOfTheFlags) {
    CoutCapture out;
    Tree exportTree(true);
    Tree importTree(false);
    // Joining both helps lets one list cover them. The texts stay distinct: "Talvik host" does not
    // occur inside "Talvik v1.1 host", so the import help cannot satisfy an export entry.
    const std::string help = exportTree.group->help() + importTree.group->help();
    // A default password set at build time is never printed.
    EXPECT_EQ(help.find(std::string("=") + KMT_DEFAULT_PASSWORD), std::string::npos) << help;
    for (const char* text : {"Talvik use scheme ['http', 'https']", "Talvik host", "Talvik port",
                             "Talvik user", "Talvik password", "import and migrate data to Talvik v1.1",
                             "Talvik v1.1 use scheme ['http', 'https']]", "Talvik v1.1 host",
                             "Talvik v1.1 port", "Talvik v1.1 user", "Talvik v1.1 password"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kmt::controller::cli
