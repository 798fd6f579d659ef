/*
 * Tests logging at three depths: how environment variables become a Config, what a Log object
 * writes, and what the whole program prints and stores when run through InstallTree. The Log tests
 * mostly build a Config with withLevel, hand it to a Fixture, log a few lines and then compare the
 * captured console with migrate.log. Whole lines are matched as regular expressions because each
 * carries the current time. The environment tests pass a lookup function in place of the real
 * environment, so they leave the process's own variables alone.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/install_tree.hpp"

namespace kmt::log {
namespace {

using test::InstallTree;
using test::ReadText;
using test::TempDir;

// A regular expression fragment that checks only the shape of the time stamp, which keeps the
// tests independent of the clock. Text joined to it must be escaped as a pattern too.
const std::string k_time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// Stands in for getenv: a null pointer means unset, while a variable set to "" gives a pointer to
// an empty string, a difference the boolean tests rely on. The lambda owns the map, so returned
// pointers last only as long as that function object.
Getenv fakeEnv(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Levels and formats are matched exactly, in lower case: "DEBUG", "warning" and "JSON" quietly
// fall back to info and text. The caller flag accepts several spellings of a boolean, such as "T",
// "1" and "False".
TEST(LogEnvironment, ChoosesLevelFormatAndCallerAndFallsBack) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string level;
        std::string format;
        bool needCaller;
    };
    const Case cases[] = {
        {{}, "info", "text", false},
        {{{"LOG_LEVEL", "debug"}}, "debug", "text", false},
        {{{"LOG_LEVEL", "DEBUG"}}, "info", "text", false},
        {{{"LOG_LEVEL", "warning"}}, "info", "text", false},
        {{{"LOG_LEVEL", "trace"}, {"LOG_FORMAT", "json"}}, "trace", "json", false},
        {{{"LOG_FORMAT", "JSON"}}, "info", "text", false},
        {{{"LOG_NEED_CALLER", "true"}}, "info", "text", true},
        {{{"LOG_NEED_CALLER", "T"}}, "info", "text", true},
        {{{"LOG_NEED_CALLER", "1"}}, "info", "text", true},
        {{{"LOG_NEED_CALLER", "False"}}, "info", "text", false},
    };
    for (const auto& c : cases) {
        // Prints the variables of the current row, since the assertions below look the same for
        // every row.
        SCOPED_TRACE(::testing::PrintToString(c.vars));
        auto env = readEnv(fakeEnv(c.vars));
        ASSERT_TRUE(env.has_value());
        const Config config = ConfigFromEnv(*env);
        EXPECT_EQ(config.level.String(), c.level);
        EXPECT_EQ(config.format, c.format);
        EXPECT_EQ(config.needCaller, c.needCaller);
    }
}

// A bad caller flag is an error and not a fallback, unlike a bad level or format. The empty value
// is refused as well, although an unset variable is accepted, and "tRUE" shows that not every mix
// of cases passes.
TEST(LogEnvironment, RefusesANeedCallerThatIsNoBoolean) {
    for (const char* value : {"", "yes", "on", "tRUE", "2"}) {
        auto env = readEnv(fakeEnv({{"LOG_NEED_CALLER", value}}));
        ASSERT_FALSE(env.has_value()) << value;
        EXPECT_NE(env.error().message.find("LOG_NEED_CALLER"), std::string::npos);
        // The message must quote the offending value, so that even an empty one shows up, as a
        // pair of quotes.
        EXPECT_NE(env.error().message.find(std::string("\"") + value + "\""), std::string::npos);
    }
}

// Numbers grow with detail, from panic at 0 to trace at 6. Unknown texts count as info: "warn" is
// 3, but "warning" gives 4.
TEST(LogLevel, NumbersAndUnknownTexts) {
    const std::pair<const char*, int> cases[] = {{"panic", 0},   {"fatal", 1}, {"error", 2}, {"warn", 3},
                                                 {"info", 4},    {"debug", 5}, {"trace", 6}, {"Info", 4},
                                                 {"warning", 4}, {"", 4}};
    for (const auto& [text, number] : cases) EXPECT_EQ(Level(text).Number(), number) << text;
}

// A logger writing to a string and to migrate.log in a temporary directory.
struct Fixture {
    // Must stay declared before log: members are built in this order, and the constructor takes
    // the log's directory from dir. Destruction runs the other way, so the log goes before its
    // stream and directory.
    TempDir dir;
    std::ostringstream console;
    Log log;
    // An empty base puts migrate.log into dir, which is the place File() reads from.
    explicit Fixture(Config config, std::filesystem::path base = {})
        : log(std::move(config), base.empty() ? dir.path() : base) {
        log.SetOutput(&console);
    }
    std::string File() const { return ReadText(dir.path() / "migrate.log"); }
};

Config withLevel(const char* level, const char* format = "text", bool caller = false) {
    Config c;
    c.level = Level(level);
    c.format = format;
    c.needCaller = caller;
    return c;
}

TEST(Log, TextConsoleAndJSONFileForEveryLevel) {
    Fixture f(withLevel("trace"));
    f.log.Errorf("ExportDevices: %s", "boom");
    f.log.Warn("careful");
    f.log.Infof("count %d", 3);
    // The trailing line break is deliberate: the console drops it before padding, while the JSON
    // file keeps it as an escaped \n.
    f.log.Debug("details\n");
    f.log.Tracef("deep");

    const std::string console = f.console.str();
    // Each count in braces is the number of blanks after the message. Messages are padded to 44
    // characters and one more blank follows: "ExportDevices: boom" has 19, so 25 + 1 = 26, and
    // "deep" has 4, so 40 + 1 = 41. The number before each level name is its terminal colour.
    const std::string expected = "\x1b\\[31mERRO\x1b\\[0m\\[" + k_time +
                                 "\\] ExportDevices: boom {26}\n"
                                 "\x1b\\[33mWARN\x1b\\[0m\\[" +
                                 k_time +
                                 "\\] careful {38}\n"
                                 "\x1b\\[36mINFO\x1b\\[0m\\[" +
                                 k_time +
                                 "\\] count 3 {38}\n"
                                 "\x1b\\[37mDEBU\x1b\\[0m\\[" +
                                 k_time +
                                 "\\] details {38}\n"
                                 "\x1b\\[37mTRAC\x1b\\[0m\\[" +
                                 k_time + "\\] deep {41}\n";
    EXPECT_TRUE(std::regex_match(console, std::regex(expected))) << console;

    const std::string file = f.File();
    // Keys come in alphabetical order, and the level is spelled out, so WARN on the console is
    // "warning" here. The line breaks inside the raw strings are part of the pattern and match the
    // ends of the log lines.
    const std::string json = R"(\{"level":"error","msg":"ExportDevices: boom","time":")" + k_time + R"("\}
\{"level":"warning","msg":"careful","time":")" +
                             k_time + R"("\}
\{"level":"info","msg":"count 3","time":")" +
                             k_time + R"("\}
\{"level":"debug","msg":"details\\n","time":")" +
                             k_time + R"("\}
\{"level":"trace","msg":"deep","time":")" +
                             k_time + R"("\}
)";
    EXPECT_TRUE(std::regex_match(file, std::regex(json))) << file;
}

TEST(Log, LongMessagesAreNotCutAndPaddingCountsCharacters) {
    // Longer than the 44 columns of padding, so the message gets no fill, only the one closing
    // blank.
    const std::string longText(60, 'x');
    Fixture f(withLevel("info"));
    f.log.Info(longText);
    f.log.Info("\xC3\xA9t\xC3\xA9");  // three characters in five bytes
    const std::string console = f.console.str();
    EXPECT_NE(console.find("] " + longText + " \n"), std::string::npos);
    // Three characters need 41 blanks to reach 44, then the closing one. Counting the five bytes
    // instead would give 39.
    EXPECT_NE(console.find("] \xC3\xA9t\xC3\xA9" + std::string(41, ' ') + " \n"), std::string::npos)
        << console;
}

// When formatting fails, the raw format text is logged with a note, so the event is not lost. One
// call has an argument of the wrong type, the other lacks an argument.
TEST(Log, AFormatThatDoesNotFitItsArgumentsIsStillLogged) {
    Fixture f(withLevel("info"));
    f.log.Infof("%d devices", "many");
    f.log.Infof("%s and %s", "one");
    EXPECT_NE(f.console.str().find("%d devices (bad log format"), std::string::npos) << f.console.str();
    EXPECT_NE(f.File().find("%s and %s (bad log format"), std::string::npos) << f.File();
}

// With the limit at warn (3), info (4) and debug (5) are dropped while warn and error (2) pass.
// The same limit applies to the console and the file.
TEST(Log, LevelFiltersBothOutputs) {
    Fixture f(withLevel("warn"));
    f.log.Info("dropped");
    f.log.Debugf("dropped %d", 1);
    f.log.Warnf("kept %s", "w");
    f.log.Error("kept e");
    EXPECT_EQ(f.console.str().find("dropped"), std::string::npos);
    EXPECT_EQ(f.File().find("dropped"), std::string::npos);
    EXPECT_NE(f.console.str().find("kept w"), std::string::npos);
    EXPECT_NE(f.File().find("kept e"), std::string::npos);
}

TEST(Log, JSONLinesKeepMarkupAndEscapeWhatJSONNeeds) {
    Fixture f(withLevel("info", "json"));
    f.log.Info("<a href=\"x\">&amp;</a>\\\ttab\x01");
    const std::string expectedMsg = R"("msg":"<a href=\"x\">&amp;</a>\\\ttab\u0001")";
    EXPECT_NE(f.console.str().find(expectedMsg), std::string::npos) << f.console.str();
    EXPECT_NE(f.File().find(expectedMsg), std::string::npos) << f.File();
    // The console in JSON form carries exactly the file's line.
    EXPECT_EQ(f.console.str(), f.File());
}

TEST(Log, CallerPositionWithoutTheProgramDirectory) {
    // The program's directory is this test's folder, so the position is the bare file name.
    const std::filesystem::path base = std::filesystem::path(__FILE__).parent_path();
    Config config = withLevel("info", "text", true);
    std::ostringstream console;
    TempDir dir;
    Log log(config, base);
    log.SetOutput(&console);
    // Moves the file into the temporary directory. Since base is the source folder here,
    // migrate.log would otherwise be written beside this test.
    log.SetFilePath((dir.path() / "migrate.log").string());
    // The logging call must stay on the very next line, or the expected position no longer
    // matches.
    const int line = __LINE__ + 1;
    log.Infof("with %s", "caller");
    const std::string where = "log_test.cpp:" + std::to_string(line);
    EXPECT_TRUE(std::regex_match(console.str(), std::regex("\x1b\\[36mINFO\x1b\\[0m\\[" + k_time + "\\]\\[" +
                                                           where + "\\] with caller {34}\n")))
        << console.str();
    const std::string file = ReadText(dir.path() / "migrate.log");
    EXPECT_TRUE(std::regex_match(
        file, std::regex(R"(\{"func":")" + where + R"(","level":"info","msg":"with caller","time":")" +
                         k_time + "\"\\}\n")))
        << file;
}

// Checks, at each console write, that the file already holds the line.
class FileFirst : public std::stringbuf {
public:
    explicit FileFirst(std::filesystem::path file) : file_(std::move(file)) {}
    bool sawLineInFile = false;
    int writes = 0;

protected:
    // Hooks the block writes that a stream uses for strings. The file is read again at each write,
    // so the result reflects the last write, and the line counts only once it has left the
    // logger's own buffers.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        ++writes;
        sawLineInFile = ReadText(file_).find("ordered") != std::string::npos;
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::filesystem::path file_;
};

TEST(Log, FileGetsTheLineBeforeTheConsole) {
    Fixture f(withLevel("info"));
    FileFirst buf(f.dir.path() / "migrate.log");
    std::ostream console(&buf);
    f.log.SetOutput(&console);
    f.log.Info("ordered");
    // Shows that the hook was reached at all, which tells a silent console apart from a wrong
    // order.
    EXPECT_GT(buf.writes, 0);
    EXPECT_TRUE(buf.sawLineInFile);
}

TEST(Log, UnopenableFileIsReportedAndTheConsoleStillWritten) {
    TempDir dir;
    test::WriteText(dir.path() / "plain", "a file, not a directory");
    std::ostringstream console;
    // The base is a regular file, so no migrate.log can be created below it, whatever rights the
    // test runs with.
    Log log(withLevel("info"), dir.path() / "plain");
    log.SetOutput(&console);
    ::testing::internal::CaptureStderr();
    // Capturing starts after the logger is built, so the complaint about the file has to come from
    // this call.
    log.Info("still shown");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find((dir.path() / "plain" / "migrate.log").string()), std::string::npos) << err;
    EXPECT_NE(console.str().find("still shown"), std::string::npos);
}

TEST(Log, FileAndItsDirectoryAreCreatedAndAppended) {
    TempDir dir;
    const auto base = dir.path() / "missing" / "bin";
    std::ostringstream console;
    {
        // The inner scope ends the first logger before the second one starts, as two runs of a
        // program would.
        Log first(withLevel("info"), base);
        first.SetOutput(&console);
        first.Info("one");
    }
    Log second(withLevel("info"), base);
    second.SetOutput(&console);
    second.Info("two");
    const std::string file = ReadText(base / "migrate.log");
    EXPECT_LT(file.find("\"one\""), file.find("\"two\""));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

TEST(LogProgram, TwoRunsAppendToMigrateLogBesideTheProgram) {
    InstallTree tree;
    const auto first = tree.Run({"--version"});
    const auto second = tree.Run({"--version"}, {.env = {{"LOG_FORMAT", "json"}}});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    // The version text is part of the expectation and has to change together with the program's
    // version.
    const std::string line =
        R"(\{"level":"info","msg":"KelvoMigrationTool version: v1.7.0","time":")" + k_time + "\"\\}\n";
    const std::string file = tree.MigrateLog();
    // The pattern is used twice because the file holds JSON in both runs; LOG_FORMAT changes the
    // console only.
    EXPECT_TRUE(std::regex_match(file, std::regex(line + line))) << file;
    // The first run's console was coloured text, the second's JSON.
    EXPECT_TRUE(std::regex_search(
        first.out, std::regex("^\x1b\\[36mINFO\x1b\\[0m\\[" + k_time + "\\] KelvoMigrationTool")))
        << first.out;
    EXPECT_TRUE(std::regex_search(second.out, std::regex("^" + line))) << second.out;
}

TEST(LogProgram, EnvironmentChangesWhatTheProgramLogs) {
    InstallTree tree;
    const auto quiet = tree.Run({"--version"}, {.env = {{"LOG_LEVEL", "error"}}});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find("INFO"), std::string::npos) << quiet.out;
    // The empty file also matters for the second run: its line is then the first, as the ^ in the
    // last pattern requires.
    EXPECT_EQ(tree.MigrateLog(), "");

    const auto caller = tree.Run({"--version"}, {.env = {{"LOG_NEED_CALLER", "true"}}});
    EXPECT_EQ(caller.status, 0);
    EXPECT_TRUE(
        std::regex_search(caller.out, std::regex("\\]\\[[^\\]]*app\\.cpp:\\d+\\] KelvoMigrationTool")))
        << caller.out;
    EXPECT_TRUE(
        std::regex_search(tree.MigrateLog(), std::regex(R"(^\{"func":"[^"]*app\.cpp:\d+","level":"info")")))
        << tree.MigrateLog();
}

TEST(LogProgram, StopsAtStartOnANeedCallerThatIsNoBoolean) {
    for (const char* value : {"maybe", ""}) {
        // A new tree for each value, so the empty-log check cannot be upset by the previous round.
        InstallTree tree;
        const auto run = tree.Run({"--version"}, {.env = {{"LOG_NEED_CALLER", value}}});
        EXPECT_NE(run.status, 0) << value;
        EXPECT_NE(run.err.find("LOG_NEED_CALLER"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("\"") + value + "\""), std::string::npos) << run.err;
        // Nothing else happened: no version line, no version output.
        EXPECT_EQ(run.out, "");
        // The bad setting has to be found before the first line is logged, or the version line
        // would be in the file.
        EXPECT_EQ(tree.MigrateLog(), "");
    }
}

}  // namespace
}  // namespace kmt::log
