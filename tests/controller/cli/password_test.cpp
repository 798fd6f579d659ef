// Where a group's password comes from: its flag, the first line of its file, its environment
// variable, or the default, in that order; a file others may read is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "controller/cli/commands.hpp"
#include "support/test_support.hpp"

namespace kmt::controller::cli {
namespace {

// Sets an environment variable for the length of a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied into a string at once, since the pointer from getenv may become invalid when the
        // variable is changed below.
        if (const char* old = std::getenv(name)) saved_ = old;
        // An empty string and nullopt differ: the first sets the variable to an empty value, the
        // second removes it.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~ScopedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object.
    const char* name_;
    std::optional<std::string> saved_;
};

// Parses the words under a root holding the export and import groups, each with a subcommand
// "sub" recording its connection; the parser's error text, or "" on success.
struct Parsed {
    std::string error;
    serverOption option;
    // Starts at the same value that a parse without progress flags is expected to give.
    run::ProgressChoice progress = run::ProgressChoice::Auto;
};
// When the parse fails before an action runs, option and progress keep their initial values; the
// password test relies on this to show that the subcommand did not run.
Parsed parse(const std::vector<std::string>& words) {
    CLI::App root{"", "KelvoMigrationTool"};
    auto exportApp = GetExportCommand();
    auto importApp = GetImportCommand();
    root.add_subcommand(exportApp);
    root.add_subcommand(importApp);
    Parsed parsed;
    // Each record must point at its App before "sub" is attached through it. Both groups live
    // under one root, and the first word of a case selects between them.
    auto exportGroup = std::make_shared<ExportCommand>();
    exportGroup->command = exportApp.get();
    auto importGroup = std::make_shared<ImportCommand>();
    importGroup->command = importApp.get();
    // Both actions write to the same result, which is enough because a parse selects one group
    // only.
    AddExportSubcommand(*exportGroup, "sub", "", [&](ExportCommand& g) -> Result<void> {
        parsed.option = g.option;
        parsed.progress = g.progress;
        return Ok();
    });
    AddImportSubcommand(*importGroup, "sub", "", [&](ImportCommand& g) -> Result<void> {
        parsed.option = g.option;
        parsed.progress = g.progress;
        return Ok();
    });
    // CLI11's vector overload of parse reads the words from the back.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        root.parse(reversed);
    } catch (const CLI::Error& e) {
        parsed.error = e.what();
    }
    return parsed;
}

TEST(Password, FromTheFlagTheFileTheVariableOrTheDefault) {
    test::TempDir dir;
    // Writes first and changes the mode afterwards: a file that is already 0400 could not be
    // written by an ordinary owner. An explicit chmod also gives the exact mode whatever the umask
    // is.
    const auto file = [&](const std::string& name, const std::string& text, mode_t mode) {
        const auto path = dir.path() / name;
        test::WriteText(path, text);
        ::chmod(path.c_str(), mode);
        return path.string();
    };
    // Two lines, of which only "from file" may become the password.
    const std::string owner = file("owner", "from file\nsecond line\n", 0600);
    // Both the line feed and the carriage return must be dropped. Mode 0400 shows that the owner
    // does not need write permission.
    const std::string crlf = file("crlf", "windows line\r\n", 0400);
    const std::string bare = file("bare", "no newline", 0600);
    // This file and the next add a single read bit each, for the group (0640) and for others
    // (0604), so each bit is shown to be enough for a refusal.
    const std::string groupReadable = file("group", "x\n", 0640);
    const std::string worldReadable = file("world", "x\n", 0604);
    struct Case {
        std::vector<std::string> words;
        // Each row sets both variables or clears them, so a row such as "variable" with "other"
        // proves that a group reads its own variable and not its neighbour's.
        std::optional<std::string> sourceVariable;
        std::optional<std::string> destVariable;
        std::string password;  // when the parse succeeds
        std::string error;     // part of the error text; "" when none
    };
    // Rows that set several sources fix the precedence: with the variable present, the flag gives
    // "flag" and the file gives "from file". Giving the flag and the file together is an error,
    // not a matter of precedence. A missing file and a directory are errors too, with no fallback
    // to the default.
    const Case cases[] = {
        {{"export", "sub"}, std::nullopt, std::nullopt, KMT_DEFAULT_PASSWORD, ""},
        {{"export", "sub", "--source-password", "flag"}, "variable", std::nullopt, "flag", ""},
        {{"export", "sub", "--source-password-file", owner}, "variable", std::nullopt, "from file", ""},
        {{"export", "--source-password-file", crlf, "sub"}, std::nullopt, std::nullopt, "windows line", ""},
        {{"export", "sub", "--source-password-file", bare}, std::nullopt, std::nullopt, "no newline", ""},
        {{"export", "sub"}, "variable", "other", "variable", ""},
        // Set but empty: the run then fails on an empty password instead of trying the default.
        {{"export", "sub"}, "", std::nullopt, "", ""},
        {{"import", "sub"}, "other", "dest variable", "dest variable", ""},
        {{"import", "sub", "--dest-password-file", owner}, std::nullopt, "dest variable", "from file", ""},
        {{"import", "sub"}, std::nullopt, std::nullopt, KMT_DEFAULT_PASSWORD, ""},
        {{"export", "sub", "--source-password", "a", "--source-password-file", owner},
         std::nullopt,
         std::nullopt,
         "",
         "give either --source-password or --source-password-file, not both"},
        {{"export", "sub", "--source-password-file", groupReadable},
         std::nullopt,
         std::nullopt,
         "",
         "may be read by other users (mode 0640)"},
        {{"import", "sub", "--dest-password-file", worldReadable},
         std::nullopt,
         std::nullopt,
         "",
         "--dest-password-file: " + worldReadable + " may be read by other users (mode 0604)"},
        {{"import", "sub", "--dest-password-file", (dir.path() / "missing").string()},
         std::nullopt,
         std::nullopt,
         "",
         "missing"},
        {{"import", "sub", "--dest-password-file", dir.path().string()},
         std::nullopt,
         std::nullopt,
         "",
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Must exist before the parse, which is when the variables are read. With nullopt a value
        // from the surrounding environment is hidden, so the default can really be reached.
        ScopedVariable source(k_sourcePasswordVariable, c.sourceVariable);
        ScopedVariable dest(k_destPasswordVariable, c.destVariable);
        const auto parsed = parse(c.words);
        // The error column decides which checks apply. An empty password with an empty error means
        // a successful parse that yields an empty password.
        if (c.error.empty()) {
            EXPECT_EQ(parsed.error, "");
            EXPECT_EQ(parsed.option.password, c.password);
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
            // The subcommand never ran.
            EXPECT_EQ(parsed.option.password, "");
        }
    }
}

TEST(Progress, FlagsForceTheLineOnOrOff) {
    struct Case {
        std::vector<std::string> words;
        run::ProgressChoice choice;
        bool error;
    };
    // In the last row --no-progress comes before the subcommand and --progress after it, yet Off
    // is expected: the later flag does not override the earlier one.
    const Case cases[] = {
        {{"export", "sub"}, run::ProgressChoice::Auto, false},
        {{"export", "sub", "--progress"}, run::ProgressChoice::On, false},
        {{"export", "--no-progress", "sub"}, run::ProgressChoice::Off, false},
        {{"import", "sub", "--no-progress"}, run::ProgressChoice::Off, false},
        {{"import", "--progress", "sub"}, run::ProgressChoice::On, false},
        {{"import", "--no-progress", "sub", "--progress"}, run::ProgressChoice::Off, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto parsed = parse(c.words);
        // The message is printed on a mismatch, so an unexpected parse failure explains itself.
        EXPECT_EQ(!parsed.error.empty(), c.error) << parsed.error;
        EXPECT_EQ(parsed.progress, c.choice);
    }
}

TEST(Help, EachSubcommandListsTheGroupFlagsItUsesAndSaysWhatItReadsWritesAndExitsWith) {
    for (const bool exporting : {true, false}) {
        SCOPED_TRACE(exporting ? "export" : "import");
        auto app = exporting ? GetExportCommand() : GetImportCommand();
        const CLI::App* sub = app->get_subcommand(exporting ? "device" : "group");
        const CLI::App* all = app->get_subcommand("all");
        const std::string subHelp = sub->help();
        const std::string allHelp = all->help();
        const std::string groupHelp = app->help();
        const std::string prefix = exporting ? "--source-" : "--dest-";
        for (const std::string flag :
             {"scheme", "host", "port", "username", "password", "password-file", "cacert", "insecure"})
            EXPECT_NE(subHelp.find(prefix + flag), std::string::npos) << flag << "\n" << subHelp;
        for (const std::string text : {"--installation DIR", "Exit status: 0 done, 1 failed.", "migrate.log"})
            EXPECT_NE(subHelp.find(text), std::string::npos) << text << "\n" << subHelp;
        // A one-kind run draws no progress line and never ends with 2, 130 or 143.
        for (const std::string text : {"--progress", "130 interrupted", "finished with problems", "Example:"})
            EXPECT_EQ(subHelp.find(text), std::string::npos) << text << "\n" << subHelp;
        for (const std::string text :
             {"--progress", "--no-progress", "Exit status: 0 done, 1 failed or refused",
              "2 finished with problems", "130 interrupted", "143 terminated"})
            EXPECT_NE(allHelp.find(text), std::string::npos) << text << "\n" << allHelp;
        for (const std::string text :
             {"LOG_LEVEL", "LOG_FORMAT", "LOG_NEED_CALLER", "NO_COLOR", "KELVO_INSTALLATION", "Example:"})
            EXPECT_NE(groupHelp.find(text), std::string::npos) << text;
        EXPECT_NE(subHelp.find(prefix + "scheme SCHEME"), std::string::npos) << subHelp;
        EXPECT_NE(subHelp.find(exporting ? "(default: http)" : "(default: https)"), std::string::npos)
            << subHelp;
        EXPECT_NE(subHelp.find(exporting ? "Talvik use scheme ['http', 'https']"
                                         : "Talvik v1.1 use scheme ['http', 'https']]"),
                  std::string::npos);
        EXPECT_NE(groupHelp.find(exporting ? "KELVO_SOURCE_PASSWORD" : "KELVO_DEST_PASSWORD"),
                  std::string::npos);
        // The default password shows as a placeholder, never as itself.
        EXPECT_NE(subHelp.find("(default: <factory password>)"), std::string::npos) << subHelp;
        for (const auto& help : {subHelp, groupHelp}) {
            EXPECT_EQ(help.find(KMT_DEFAULT_PASSWORD + std::string(")")), std::string::npos);
            // No type names, no runs of blank lines, nothing beyond 80 columns.
            for (const std::string text : {"string", ":NONNEGATIVE", "file file", "\n\n\n"})
                EXPECT_EQ(help.find(text), std::string::npos) << text << "\n" << help;
            std::istringstream lines(help);
            for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        }
    }
    // The offline validation lists no network flags.
    auto app = GetImportCommand();
    const std::string validate = app->get_subcommand("validate")->help();
    EXPECT_EQ(validate.find("--dest-port"), std::string::npos) << validate;
    EXPECT_NE(validate.find("--accept-export-problems"), std::string::npos) << validate;
}

}  // namespace
}  // namespace kmt::controller::cli
