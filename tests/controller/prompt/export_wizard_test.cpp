/*
 * Feeds the export wizard typed lines and checks what it asks, calls, logs, shows and keeps on
 * disk. The fixture's run() puts a line-reading terminal over the text, fills the wizard's seams
 * with recording fakes, and calls RunExportWizard; the tests then read the recorded members. The
 * terminal is a process-wide setting, so it is set before the wizard starts and cleared before the
 * local terminal dies. Results gather in fixture members that run() does not clear, so tests that
 * loop over cases reset the ones they compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "controller/prompt/export.hpp"
#include "fakes/fake_export_usecase.hpp"
#include "fakes/fake_threex.hpp"
#include "log/log.hpp"
#include "support/scratch.hpp"

namespace kmt::controller::prompt {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The calls a full export makes, as the fake records them. "ExportLinks 4,2" also carries the
// group IDs that SetUp hands out, in their order, so it shows that the groups reach the links
// step.
const std::vector<std::string> k_wholeExport = {
    "ExportPreference",   "ExportGroup",       "ExportDevices", "ExportLinks 4,2",
    "ExportConfigCenter", "ExportCustomEvent", "ExportActions", "ExportNotifications",
    "ExportJobs",         "ExportUsers",       "ExportAPIKeys"};

// Drives the wizard's export path with typed lines against fakes and records what happened.
class ExportWizardTest : public test::Scratch {
protected:
    // The IDs are deliberately not ascending: a sorted list would be recorded as "2,4" and no
    // longer match k_wholeExport.
    void SetUp() override {
        std::vector<entity::Group> list(2);
        list[0].ID = 4;
        list[1].ID = 2;
        use_case_.groups = list;
    }
    // Clears the terminal again in case run() was left early, since the pointer would otherwise
    // outlive the local terminal it points to.
    void TearDown() override { SetTerminal(nullptr); }

    // Runs the wizard once to its end. The text must hold a line for each question in order:
    // scheme, port, username, password, confirmation. Text that stops early acts as end of input.
    void run(const std::string& typed) {
        std::istringstream in(typed);
        StreamTerminal terminal(in, screen_, false);
        SetTerminal(&terminal);
        run::ExportSeams wizard;
        // Records the connection before deciding on failure, so an empty connected_with_ means the
        // wizard never tried to open a client.
        wizard.open_client = [this](const run::Connection& c,
                                    usecase::Tally&) -> Result<std::unique_ptr<usecase::ThreeX>> {
            connected_with_ = {c.scheme, c.host, c.port, c.username, c.password};
            if (threex_error_) return *threex_error_;
            return std::unique_ptr<usecase::ThreeX>(std::make_unique<test::FakeThreeX>());
        };
        wizard.new_use_case = [this](usecase::ThreeX&,
                                     usecase::Summary&) -> Result<std::unique_ptr<usecase::ExportUseCase>> {
            // Failing comes before the directory is created, so a refused use case leaves the data
            // directory just as the test set it up.
            if (export_error_) return *export_error_;
            // As the real use case does once it has checked the installation.
            std::filesystem::create_directories(data_path());
            // The wizard owns what it gets here and destroys it, so it receives a wrapper; the
            // calls land in the fixture's use_case_, which is still there to be checked after the
            // run.
            return std::unique_ptr<usecase::ExportUseCase>(
                std::make_unique<test::ForwardExportUseCase>(use_case_));
        };
        // The three seams write to one list, so a test sees their order as well as whether they
        // were called.
        wizard.hold_signals = [this] { events_.push_back("hold"); };
        wizard.wait_for_signal = [this] { events_.push_back("wait"); };
        // Returns, unlike a real exit. A wizard that carried on after asking for the exit would
        // therefore add more events and fail the comparison with "exit 0" alone.
        wizard.exit = [this](int status) { events_.push_back("exit " + std::to_string(status)); };
        wizard.data_path = data_path();
        // A fresh Prompt for each run, so no answer from an earlier run can pass for one of this
        // run.
        Prompt answers;
        RunExportWizard(answers, wizard);
        answers_ = answers;
        SetTerminal(nullptr);
    }

    // Only names the directory. It comes into being through the use case seam or through a test
    // that puts an earlier summary there.
    std::string data_path() const { return (dir() / "data").string(); }

    // Grows over all runs of one test, as run() never empties it.
    std::ostringstream screen_;
    test::FakeExportUseCase use_case_;
    // While set, these two make opening the client or creating the use case fail. They stay set
    // for later runs until a test assigns them again.
    std::optional<Error> threex_error_;
    std::optional<Error> export_error_;
    std::vector<std::string> connected_with_;
    std::vector<std::string> events_;
    Prompt answers_;
};

TEST_F(ExportWizardTest, AConfirmedRunExportsEverythingInOrderLogsOutReportsAndWaits) {
    run("https\n8443\nadmin\nséc!et\ny\n");
    EXPECT_THAT(connected_with_, ElementsAre("https", "127.0.0.1", "8443", "admin", "séc!et"));
    auto expected = k_wholeExport;
    expected.push_back("Done");
    EXPECT_THAT(use_case_.calls, ElementsAreArray(expected));
    // Six stars for a password of six characters, although "é" takes two bytes and the string is
    // seven bytes long.
    EXPECT_THAT(screen_.str(), HasSubstr("Export Scheme: https\nExport Port: 8443\nExport Username: admin\n"
                                         "Export Password: ******\n"));
    EXPECT_THAT(screen_.str(), Not(HasSubstr("séc!et")));
    const auto log = logged();
    EXPECT_THAT(log, HasSubstr("Export success"));
    EXPECT_LT(log.find("Export success"), log.find("Press Ctrl+C to exit"));
    // Signals are held before the wait begins, and the exit seam is not used on a normal run.
    EXPECT_THAT(events_, ElementsAre("hold", "wait"));
    EXPECT_EQ(answers_.sourceScheme, "https");
    EXPECT_EQ(answers_.sourcePassword, "séc!et");
    // An export fills the source answers only and leaves the destination scheme alone.
    EXPECT_THAT(answers_.destScheme, IsEmpty());
}

TEST_F(ExportWizardTest, AnythingButYesEndsTheProgramAtOnceWithoutReportOrWait) {
    // Just "y" was accepted in the test above; here a full "yes", a capital "N", an empty line and
    // the end of input ("") all count as a refusal.
    for (const std::string answer : {"n\n", "\n", "yes\n", "N\n", ""}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        events_.clear();
        clearLog();
        run("http\n80\nadmin\npw\n" + answer);
        EXPECT_THAT(events_, ElementsAre("exit 0"));
        EXPECT_THAT(connected_with_, IsEmpty());
        EXPECT_THAT(logged(), Not(HasSubstr("Export fail")));
        EXPECT_THAT(logged(), Not(HasSubstr("Press Ctrl+C")));
    }
    // Checked once after the loop: the calls are not cleared in between, so this covers all five
    // answers.
    EXPECT_THAT(use_case_.calls, IsEmpty());
}

// Lets each operation fail in turn. The calls must stop right after the failing one, with "Done"
// still following as the logout.
TEST_F(ExportWizardTest, TheFirstFailingOperationEndsTheRunWhichStillLogsOutAndReportsFailure) {
    for (std::size_t failing = 0; failing < k_wholeExport.size(); ++failing) {
        // Drops the recorded arguments, because failures are keyed by the bare name: "ExportLinks
        // 4,2" has its space at 11 and becomes "ExportLinks". Without a space, find gives npos and
        // substr keeps the whole name.
        const auto name = k_wholeExport[failing].substr(0, k_wholeExport[failing].find(' '));
        SCOPED_TRACE(name);
        use_case_.calls.clear();
        // Replaces the whole map, so the operation that failed in the previous round works again.
        use_case_.fail = {{name, Error{"server said no"}}};
        events_.clear();
        clearLog();
        run("http\n80\nadmin\npw\ny\n");
        // The failing call itself is recorded too, hence the + 1: with failing = 2 the list is
        // ExportPreference, ExportGroup, ExportDevices, and then "Done".
        std::vector<std::string> expected(k_wholeExport.begin(), k_wholeExport.begin() + failing + 1);
        expected.push_back("Done");
        EXPECT_THAT(use_case_.calls, ElementsAreArray(expected));
        const auto log = logged();
        EXPECT_THAT(log, HasSubstr(name + ": server said no"));
        EXPECT_THAT(log, HasSubstr("Export fail"));
        EXPECT_THAT(log, Not(HasSubstr("Export success")));
        EXPECT_THAT(events_, ElementsAre("hold", "wait"));
    }
}

TEST_F(ExportWizardTest, OpeningFailuresAndALogoutFailure) {
    struct Case {
        std::string name;
        std::optional<Error> threex_error, export_error, done_error;
        std::string line;
        std::string report;
        // Whether "Done" was the last call. It is false when opening fails, because then there is
        // no use case to log out with.
        bool done;
    };
    const Case cases[] = {
        {"client", Error{"password is empty"}, std::nullopt, std::nullopt, "NewThreeX: password is empty",
         "Export fail", false},
        {"use case", std::nullopt, Error{"current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13"},
         std::nullopt, "NewExport: current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13",
         "Export fail", false},
        // A failed logout is logged but the data is all there.
        {"logout", std::nullopt, std::nullopt, Error{"session gone"}, "Export Done Error: session gone",
         "Export success", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        threex_error_ = c.threex_error;
        export_error_ = c.export_error;
        use_case_.calls.clear();
        use_case_.fail.clear();
        if (c.done_error) use_case_.fail["Done"] = *c.done_error;
        events_.clear();
        clearLog();
        run("http\n80\nadmin\npw\ny\n");
        EXPECT_THAT(logged(), HasSubstr(c.line));
        EXPECT_THAT(logged(), HasSubstr(c.report));
        // The empty check has to come first, as back() on an empty vector is undefined.
        EXPECT_EQ(!use_case_.calls.empty() && use_case_.calls.back() == "Done", c.done);
        EXPECT_THAT(events_, ElementsAre("hold", "wait"));
    }
}

TEST_F(ExportWizardTest, AFailedQuestionIsLoggedAndLeavesItsAnswerEmptyWithoutFailingTheRun) {
    // "80a" is refused by the port check; the run goes on with an empty port.
    run("http\n80a\nadmin\npw\ny\n");
    EXPECT_THAT(logged(), HasSubstr("ExportExistingTalvikPort: invalid number"));
    EXPECT_THAT(screen_.str(), HasSubstr("Export Port: \n"));
    // The refused port reaches the connection as an empty string; the fake client accepts it,
    // which is why this run can still succeed.
    EXPECT_THAT(connected_with_, ElementsAre("http", "127.0.0.1", "", "admin", "pw"));
    EXPECT_THAT(logged(), HasSubstr("Export success"));
}

// Having a data directory is not enough for a summary to be written: the use case must have been
// created in this run. Otherwise an earlier export's summary has to survive untouched.
TEST_F(ExportWizardTest, TheSummaryIsKeptOnlyInADataDirectoryTheExportPrepared) {
    struct Case {
        std::string name;
        std::optional<Error> threex_error, export_error;
        bool earlier_export;  // a data directory with an earlier export's summary is there
        bool kept;
    };
    const Case cases[] = {
        {"connection refused", Error{"connection refused"}, std::nullopt, false, false},
        {"connection refused after an earlier export", Error{"connection refused"}, std::nullopt, true,
         false},
        {"version refused", std::nullopt, Error{"current version not match"}, true, false},
        {"prepared", std::nullopt, std::nullopt, true, true},
    };
    const std::filesystem::path kept = std::filesystem::path(data_path()) / "export-summary.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch directory is shared by all cases of the test, so each one starts by removing
        // what the last one left.
        std::filesystem::remove_all(data_path());
        if (c.earlier_export) test::WriteText(kept, "earlier");
        threex_error_ = c.threex_error;
        export_error_ = c.export_error;
        clearLog();
        run("http\n80\nadmin\npw\ny\n");
        EXPECT_THAT(logged(), HasSubstr(c.kept ? "Export success" : "Export fail"));
        if (c.kept) {
            // In this case "earlier" was there before the run, so the match also shows that the
            // old summary was replaced.
            EXPECT_THAT(test::ReadText(kept), HasSubstr("\"result\": \"success\""));
        } else if (c.earlier_export) {
            EXPECT_EQ(test::ReadText(kept), "earlier");
        } else {
            // With no directory beforehand, a failed run must not create one just to hold its
            // summary.
            EXPECT_FALSE(std::filesystem::exists(data_path()));
        }
    }
}

}  // namespace
}  // namespace kmt::controller::prompt
