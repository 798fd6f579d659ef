#include "controller/run/progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kmt::controller::run {
namespace {

using namespace std::chrono_literals;
using usecase::Kind;
using usecase::Outcome;
using usecase::Summary;

// A progress line drawn into a string, on a clock the test moves.
struct Shown {
    // out and now stand before progress because members are built in this order: progress is
    // handed out, and a clock that reads now, in its constructor.
    std::ostringstream out;
    double now = 100;
    Progress progress;

    // The clock captures this, so a Shown has to stay where it was built; a moved one would go on
    // reading the old object's now.
    explicit Shown(Summary::Run run, Progress::Style style = {})
        : progress(
              run, out, [this] { return now; }, style) {}

    // What the terminal would show now: each "\r" returns to the line's start, later text
    // overwrites earlier, trailing blanks dropped.
    std::string Screen() const {
        // Each character takes one column and escape sequences are not interpreted, so this suits
        // the uncoloured style.
        std::string line;
        std::size_t at = 0;
        for (const char c : out.str()) {
            if (c == '\r') {
                at = 0;
                continue;
            }
            if (at < line.size())
                line[at] = c;
            else
                line += c;
            ++at;
        }
        // On a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
        // is the empty string.
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
};

TEST(Progress, ChoiceAndClockText) {
    // Auto follows the second argument; On and Off override it.
    EXPECT_TRUE(ProgressWanted(ProgressChoice::Auto, true));
    EXPECT_FALSE(ProgressWanted(ProgressChoice::Auto, false));
    EXPECT_TRUE(ProgressWanted(ProgressChoice::On, false));
    EXPECT_FALSE(ProgressWanted(ProgressChoice::Off, true));
    // Seconds are rounded, not cut: 59.6 gives 1:00 and 7.4 gives 0:07. Hours appear once needed
    // (3723 = 3600 + 2 x 60 + 3), and a negative time is shown as zero.
    const std::pair<double, const char*> clocks[] = {{0, "0:00"},    {7.4, "0:07"},     {59.6, "1:00"},
                                                     {750, "12:30"}, {3723, "1:02:03"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : clocks) EXPECT_EQ(ClockText(seconds), text) << seconds;
}

TEST(Progress, TheLineNamesTheKindItsCountsTheTimeSpentAndTheTimeLeft) {
    struct Case {
        const char* name;
        Summary::Run run;
        std::function<void(Shown&)> events;
        std::string text;
    };
    const Case cases[] = {
        {"a step that feeds no kind", Summary::Run::Import,
         [](Shown& s) {
             // With no kind to count, the step's own name takes the kind's place and there is no
             // count.
             s.progress.StepStarted("NewSorn", {});
             s.now += 3;
         },
         "import NewSorn  elapsed 0:03  left 0:00"},
        // 10 groups read, 4 created, one request of half a second so far: 6 x (1 s pause + 0.5 s).
        {"import groups", Summary::Run::Import,
         [](Shown& s) {
             s.progress.StepStarted("ProcessGroupFiles", {Kind::Groups});
             s.progress.Counted(Kind::Groups, Outcome::Read, 10);
             s.progress.Requested(0.5);
             s.progress.Counted(Kind::Groups, Outcome::Created, 3);
             s.progress.Counted(Kind::Groups, Outcome::Exists, 1);
             s.now += 65;
         },
         "import groups 4/10  elapsed 1:05  left 0:09"},
        // Devices pause a tenth of a second each: 1000 left at 0.1 s + 0.2 s per request.
        {"import devices", Summary::Run::Import,
         [](Shown& s) {
             // The request time is the mean of 0.1 and 0.3. Failed records count as done, so 1000
             // x 0.3 s = 300 s are left.
             s.progress.StepStarted("ImportDevice", {Kind::Devices});
             s.progress.Counted(Kind::Devices, Outcome::Read, 1200);
             s.progress.Requested(0.1);
             s.progress.Requested(0.3);
             s.progress.Counted(Kind::Devices, Outcome::Failed, 200);
         },
         "import devices 200/1200  elapsed 0:00  left 5:00"},
        // The export writes its list at the end; the records it went through move the count.
        {"export devices", Summary::Run::Export,
         [](Shown& s) {
             // An export adds no pause: 10 left x 1.5 s = 15 s. The clock stands still here, so
             // the estimate rests on the durations given to Requested and not on the time elapsed.
             s.progress.StepStarted("ExportDevices", {Kind::Devices});
             s.progress.Counted(Kind::Devices, Outcome::Read, 30);
             for (int i = 0; i < 20; ++i) {
                 s.progress.Requested(1.5);
                 s.progress.Advanced(Kind::Devices, 1);
             }
         },
         "export devices 20/30  elapsed 0:00  left 0:15"},
        {"export devices written", Summary::Run::Export,
         [](Shown& s) {
             s.progress.StepStarted("ExportDevices", {Kind::Devices});
             s.progress.Counted(Kind::Devices, Outcome::Read, 30);
             // The same 30 records are first advanced and then written; the count must stay at 30
             // and not reach 60.
             s.progress.Advanced(Kind::Devices, 30);
             s.progress.Counted(Kind::Devices, Outcome::Written, 30);
         },
         "export devices 30/30  elapsed 0:00  left 0:00"},
        // Kinds read but not begun count too: the links still to come after the devices.
        {"earlier kinds", Summary::Run::Import,
         [](Shown& s) {
             // Both groups are done and add nothing; 40 links x 0.05 s pause make the 2 s, as no
             // request has been timed yet.
             s.progress.StepStarted("ImportLinks", {Kind::Links});
             s.progress.Counted(Kind::Groups, Outcome::Read, 2);
             s.progress.Counted(Kind::Groups, Outcome::Created, 2);
             s.progress.Counted(Kind::Links, Outcome::Read, 40);
         },
         "import links 0/40  elapsed 0:00  left 0:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown(c.run);
        c.events(shown);
        EXPECT_EQ(shown.progress.Text(), c.text);
    }
}

TEST(Progress, LogLinesScrollAboveAndTheLineIsGoneAtTheEnd) {
    Shown shown(Summary::Run::Import);
    shown.progress.StepStarted("ImportDevice", {Kind::Devices});
    shown.progress.Counted(Kind::Devices, Outcome::Read, 4);
    // The total shows although the clock has not moved since the step began. Four devices x 0.1 s
    // is 0.4 s, which rounds to 0:00.
    EXPECT_EQ(shown.Screen(), "import devices 0/4  elapsed 0:00  left 0:00");
    // Before a log line the line is blanked and the cursor back at its start; after it, drawn again.
    shown.out.str("");
    shown.progress.BeforeLine();
    // 43 is the length of the line drawn above; fewer blanks would leave its end standing.
    EXPECT_EQ(shown.out.str(), "\r" + std::string(43, ' ') + "\r");
    shown.out.str("");
    shown.progress.AfterLine();
    EXPECT_EQ(shown.out.str(), "\rimport devices 0/4  elapsed 0:00  left 0:00");
    // A shorter line leaves nothing of the longer one behind.
    shown.progress.StepStarted("MoveDevice", {});
    // This line has 42 characters against 43 before, so without a padding blank the old last digit
    // would remain and the end would read "0:000".
    EXPECT_EQ(shown.Screen(), "import MoveDevice  elapsed 0:00  left 0:00");
    shown.progress.End();
    EXPECT_EQ(shown.Screen(), "");
    // Nothing more is drawn once it ended.
    const std::string before = shown.out.str();
    shown.progress.AfterLine();
    shown.progress.StepStarted("MoveGroup", {});
    EXPECT_EQ(shown.out.str(), before);
}

TEST(Progress, RedrawsAtMostFiveTimesASecondButAlwaysOnANewStep) {
    Shown shown(Summary::Run::Import);
    shown.progress.StepStarted("ImportDevice", {Kind::Devices});
    shown.progress.Counted(Kind::Devices, Outcome::Read, 100);
    const auto draws = [&] {
        const std::string text = shown.out.str();
        // A draw writes one "\r", so counting them counts the draws.
        return std::count(text.begin(), text.end(), '\r');
    };
    const auto first = draws();
    // The clock stands still, so none of these 50 is drawn, yet they must still be counted.
    for (int i = 0; i < 50; ++i) shown.progress.Counted(Kind::Devices, Outcome::Created, 1);
    EXPECT_EQ(draws(), first);
    shown.now += 0.25;
    shown.progress.Counted(Kind::Devices, Outcome::Created, 1);
    EXPECT_EQ(draws(), first + 1);
    // 51 shows that the undrawn counts were kept: 50 + 1. The 49 left x 0.1 s = 4.9 s round to
    // 0:05.
    EXPECT_EQ(shown.Screen(), "import devices 51/100  elapsed 0:00  left 0:05");
    // The clock has not moved since the last draw; a new step is drawn regardless.
    shown.progress.StepStarted("ImportLinks", {Kind::Links});
    EXPECT_EQ(draws(), first + 2);
}

TEST(Progress, StyleCutsTheLineToTheTerminalAndBoldsTheKindOnlyWhenAsked) {
    Shown plain(Summary::Run::Export, {.colour = false, .width = 20});
    plain.progress.StepStarted("ExportGroup", {Kind::Groups});
    // The text is 19 characters for a width of 20: the last column stays free, since a terminal
    // that wraps there would make "\r" return to the start of the wrong row.
    EXPECT_EQ(plain.out.str(), "\rexport groups  elap");
    EXPECT_EQ(plain.out.str().find('\x1b'), std::string::npos);

    // Width 0 leaves the line uncut.
    Shown coloured(Summary::Run::Export, {.colour = true, .width = 0});
    coloured.progress.StepStarted("ExportGroup", {Kind::Groups});
    EXPECT_EQ(coloured.out.str(), "\rexport \x1b[1mgroups\x1b[0m  elapsed 0:00  left 0:00");
}

TEST(Progress, WithTheWorkOfTheWholeRunToldTheTimeLeftIsThatWorkLessWhatWasDone) {
    Shown shown(Summary::Run::Import);
    shown.progress.StepStarted("NewImport", {});
    // The requests before the work is told (the login, the reads the decisions are made from)
    // give the cost of a request, but are not part of the work.
    shown.progress.Requested(0.1);
    shown.progress.Requested(0.3);
    shown.progress.Expected({100, 30s});
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 30 + 100 * 0.2);
    shown.progress.StepStarted("ProcessGroupFiles", {Kind::Groups});
    shown.progress.Counted(Kind::Groups, Outcome::Read, 10);
    shown.progress.Pausing(1000ms);
    shown.progress.Requested(0.2);
    shown.progress.Requested(0.2);
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 29 + 98 * 0.2);
    // Records read later are part of the work told: they add nothing.
    shown.progress.Counted(Kind::Devices, Outcome::Read, 400);
    shown.progress.Counted(Kind::Groups, Outcome::Created, 1);
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 29 + 98 * 0.2);
    EXPECT_EQ(shown.progress.Text(), "import groups 1/10  elapsed 0:00  left 0:49");
    // More work told (a run that decides kind by kind) adds to what is left; nothing goes below 0.
    shown.progress.Expected({2, 1s});
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 30 + 100 * 0.2);
    for (int i = 0; i < 200; ++i) shown.progress.Requested(0.2);
    shown.progress.Pausing(40s);
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 0);
}

// A record's creation follows a pause and costs more than the writes that complete it, which an
// import sends back to back, many of them at its end: each kind of request is costed at its own.
TEST(Progress, TheRequestAfterAPauseAndThoseSentBackToBackAreCostedApart) {
    Shown shown(Summary::Run::Import);
    // Ten creations after a pause of 100 ms each, and a hundred writes sent back to back.
    shown.progress.Expected({110, 1000ms, 10});
    shown.progress.Pausing(100ms);
    shown.progress.Requested(0.01);
    // Nothing sent back to back measured yet: those count at the cost measured so far.
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 0.9 + 9 * 0.01 + 100 * 0.01);
    shown.progress.Requested(0.001);
    for (int i = 0; i < 3; ++i) {
        shown.progress.Pausing(100ms);
        shown.progress.Requested(0.01);
        shown.progress.Requested(0.001);
    }
    EXPECT_DOUBLE_EQ(shown.progress.SecondsLeft(), 0.6 + 6 * 0.01 + 96 * 0.001);
}

TEST(Progress, TheTimeLeftOfTheRunsKnownWorkShowsTenthsUnderTenSeconds) {
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
             {0, "0:00.0"}, {9.74, "0:09.7"}, {59.96, "1:00.0"}, {61.25, "1:01.3"}})
        EXPECT_EQ(ClockTenthsText(seconds), text) << seconds;
    Shown shown(Summary::Run::Import);
    shown.progress.StepStarted("ProcessGroupFiles", {Kind::Groups});
    shown.progress.Expected({0, 12000ms, 12});
    EXPECT_EQ(shown.progress.Text(), "import groups  elapsed 0:00  left 0:12");
    for (const auto pause : {1000ms, 1000ms, 200ms, 500ms}) shown.progress.Pausing(pause);
    EXPECT_EQ(shown.progress.Text(), "import groups  elapsed 0:00  left 0:09.3");
    shown.progress.Pausing(9300ms);
    EXPECT_EQ(shown.progress.Text(), "import groups  elapsed 0:00  left 0:00");
    // The counts' rough guess keeps whole seconds.
    Shown guessed(Summary::Run::Import);
    guessed.progress.StepStarted("ImportDevice", {Kind::Devices});
    guessed.progress.Counted(Kind::Devices, Outcome::Read, 93);
    EXPECT_EQ(guessed.progress.Text(), "import devices 0/93  elapsed 0:00  left 0:09");
}

TEST(Progress, PausesByKindAreTheImportsOnly) {
    // These pauses are the ones behind the times left expected above, such as 1 s for a group and
    // 0.1 s for a device.
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Groups), 1000ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Actions), 1000ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Notifications), 1000ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Devices), 100ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Links), 50ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::LinkThresholds), 50ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Import, Kind::Users), 0ms);
    EXPECT_EQ(PausePerRecord(Summary::Run::Export, Kind::Groups), 0ms);
}

}  // namespace
}  // namespace kmt::controller::run
