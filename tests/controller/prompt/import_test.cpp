/*
 * Checks the import wizard from typed answers to final report. Each test calls runPath, which
 * wires a line-reading terminal, a captured log and fake seams around one RunImportWizard call and
 * returns everything observed as a Run value. The tests compare the recorded calls with k_all, or
 * with the part of it that upTo cuts off, and search the log and screen texts. Nothing is shared
 * between runs except the process-wide terminal, which runPath sets and clears again.
 */
#include "controller/prompt/import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_import_usecase.hpp"
#include "fakes/fake_sorn.hpp"
#include "log/log.hpp"
#include "support/scratch.hpp"

namespace kmt::controller::prompt {
namespace {

// The order matters: the tests compare it element by element with the recorded calls, and upTo
// takes its beginning as the expected calls of a run that stops early.
const std::vector<std::string> k_all = {"ProcessPreferenceFiles",
                                        "ProcessConfigCenterFiles",
                                        "ProcessGroupFiles",
                                        "ImportDevice",
                                        "ImportLinks",
                                        "MoveDevice",
                                        "MoveGroup",
                                        "ImportJob",
                                        "ImportUsers",
                                        "ImportAPIKeys",
                                        "ProcessCustomEventFiles",
                                        "ProcessActionsFiles",
                                        "ProcessNotificationsFiles"};

// Holds plain copies of what a run left behind, because the terminal, log and scratch directory
// are gone once runPath returns.
struct Run {
    std::vector<std::string> calls;
    std::string log;
    std::string screen;
    Prompt answers;
    // Set by the wait seam, which returns at once, so the test does not block where the program
    // would wait for a signal.
    bool waited = false;
    std::string log_when_held;  // what was logged when the signals were held; empty: never held
    // The status given to the exit seam; -1 means the wizard did not ask to exit.
    int exited = -1;
    // Becomes true as soon as a client is requested, even when that request is then answered with
    // an error.
    bool connected = false;
    std::string kept;  // the summary kept in the data directory; empty: none
    // Whether the data directory existed after the wizard ended, which shows if the wizard created
    // or removed it.
    bool data_dir_after = false;
};

// Runs the wizard once. `failures` maps an operation name, or "Done", to the error it returns; the
// two optional errors make the client or the use case fail to open. By default everything works
// and the data directory exists.
Run runPath(const std::string& input, std::map<std::string, Error> failures = {},
            std::optional<Error> connectError = std::nullopt,
            std::optional<Error> newImportError = std::nullopt, bool data_dir_found = true) {
    Run run;
    std::istringstream in(input);
    std::ostringstream screen;
    StreamTerminal terminal(in, screen, false);
    SetTerminal(&terminal);
    test::CapturedLog logged;
    run::ImportSeams seams;
    // The seams capture locals by reference, which is valid because they are called only while
    // RunImportWizard runs inside this function.
    seams.open_client = [&](const run::Connection&,
                            usecase::Tally&) -> Result<std::unique_ptr<usecase::Sorn>> {
        run.connected = true;
        if (connectError) return *connectError;
        return std::unique_ptr<usecase::Sorn>(std::make_unique<test::FakeSorn>());
    };
    seams.new_use_case = [&](usecase::Sorn&,
                             usecase::Summary&) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        if (newImportError) return *newImportError;
        // The fake gets run.calls to record into, so the calls remain readable after the wizard
        // has destroyed the use case.
        return std::unique_ptr<usecase::ImportUseCase>(
            std::make_unique<test::FakeImportUseCase>(run.calls, failures));
    };
    // The added "|held" keeps the text from being empty even if nothing was logged yet, so empty
    // can stand for "never held".
    seams.hold_signals = [&] { run.log_when_held = logged.Text() + "|held"; };
    seams.wait_for_signal = [&] { run.waited = true; };
    seams.exit = [&](int status) { run.exited = status; };
    test::TempDir scratch;
    const auto data = scratch.path() / "data";
    if (data_dir_found) std::filesystem::create_directory(data);
    seams.data_path = data.string();
    RunImportWizard(run.answers, seams);
    // The summary and the directory have to be looked at here, while `scratch` still exists.
    run.kept = test::ReadText(data / "import-summary.json");
    run.data_dir_after = std::filesystem::exists(data);
    // The terminal is a local object, so the global pointer to it must be cleared before
    // returning.
    SetTerminal(nullptr);
    run.log = logged.Text();
    run.screen = screen.str();
    return run;
}

// Gives k_all up to and including `last`: upTo("ProcessGroupFiles") yields three names. A name
// that is not in the list yields the whole list.
std::vector<std::string> upTo(const std::string& last) {
    std::vector<std::string> out;
    for (const auto& s : k_all) {
        out.push_back(s);
        if (s == last) break;
    }
    return out;
}

TEST(ImportPathTest, AsksConfirmsRunsTheThirteenOperationsInOrderAndReports) {
    // The scheme is chosen by its number here: "2" stands for the second entry, https.
    const auto run = runPath("2\n8443\nadmin\nsecret\ny\n");
    EXPECT_EQ(run.answers.destScheme, "https");
    EXPECT_EQ(run.answers.destPort, "8443");
    EXPECT_EQ(run.answers.destUsername, "admin");
    EXPECT_EQ(run.answers.destPassword, "secret");
    EXPECT_NE(
        run.screen.find(
            "Import Scheme: https\nImport Port: 8443\nImport Username: admin\nImport Password: ******\n"),
        std::string::npos)
        << run.screen;
    auto expected = k_all;
    // The logout is recorded as a call of its own after the thirteen operations.
    expected.push_back("Done");
    EXPECT_EQ(run.calls, expected);
    EXPECT_NE(run.log.find("Import success"), std::string::npos);
    EXPECT_LT(run.log.find("Import success"), run.log.find("Press Ctrl+C to exit"));
    EXPECT_TRUE(run.waited);
    EXPECT_EQ(run.exited, -1);
    // The signals are held before the report, so an early Ctrl+C ends the wait, not the program.
    ASSERT_FALSE(run.log_when_held.empty());
    // The log as it stood when the signals were held must not contain the report yet.
    EXPECT_EQ(run.log_when_held.find("Import success"), std::string::npos);
}

// An error in ImportJob or ProcessNotificationsFiles is logged, but the remaining operations run
// and the report is a success. For the other operations tried here, the calls end at the failing
// one and the report is a failure. "Done" follows either way.
TEST(ImportPathTest, FailuresEndTheRunUnlessJobsOrNotificationsFail) {
    struct Case {
        std::string failing;
        bool success;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"ImportJob", true, k_all},
        {"ProcessNotificationsFiles", true, k_all},
        {"ImportDevice", false, upTo("ImportDevice")},
        {"ProcessPreferenceFiles", false, upTo("ProcessPreferenceFiles")},
        {"ProcessActionsFiles", false, upTo("ProcessActionsFiles")},
        {"ProcessGroupFiles", false, upTo("ProcessGroupFiles")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Confirms with a capital "Y", which counts as yes just like "y".
        const auto run = runPath("http\n443\nadmin\npw\nY\n", {{c.failing, Error{"boom"}}});
        auto expected = c.calls;
        expected.push_back("Done");
        EXPECT_EQ(run.calls, expected);
        EXPECT_NE(run.log.find(c.failing + ": boom"), std::string::npos) << run.log;
        // Together with the next check this demands exactly one of the two reports: the expected
        // one is there and the opposite one is not.
        EXPECT_EQ(run.log.find("Import success") != std::string::npos, c.success) << run.log;
        EXPECT_EQ(run.log.find("Import fail") != std::string::npos, !c.success) << run.log;
        EXPECT_TRUE(run.waited);
    }
}

TEST(ImportPathTest, ConnectionFailuresAndAFailingDoneAreReported) {
    auto run = runPath("http\n443\nadmin\npw\ny\n", {}, Error{"login fail: 401, no"});
    EXPECT_NE(run.log.find("NewSorn: login fail: 401, no"), std::string::npos);
    EXPECT_NE(run.log.find("Import fail"), std::string::npos);
    // The client was refused, so no use case was created and no operation could be recorded.
    EXPECT_TRUE(run.calls.empty());
    EXPECT_TRUE(run.waited);

    run = runPath("http\n443\nadmin\npw\ny\n", {}, std::nullopt, Error{"target version not match"});
    EXPECT_NE(run.log.find("NewImport: target version not match"), std::string::npos);
    EXPECT_NE(run.log.find("Import fail"), std::string::npos);
    EXPECT_TRUE(run.calls.empty());  // no use case, so no Done

    // By the time the logout fails the import has finished, so its error is logged while the
    // report remains a success.
    run = runPath("http\n443\nadmin\npw\ny\n", {{"Done", Error{"logout"}}});
    EXPECT_NE(run.log.find("Import Done Error: logout"), std::string::npos);
    EXPECT_NE(run.log.find("Import success"), std::string::npos);
}

TEST(ImportPathTest, DecliningEndsAtOnceWithoutReportOrWait) {
    // "n", an empty line and the end of input all decline.
    for (const std::string answer : {"n\n", "\n", ""}) {
        SCOPED_TRACE(answer);
        const auto run = runPath("http\n443\nadmin\npw\n" + answer);
        EXPECT_EQ(run.exited, 0);
        EXPECT_FALSE(run.connected);
        EXPECT_FALSE(run.waited);
        // The trailing space makes this match both "Import success" and "Import fail", so neither
        // report may appear.
        EXPECT_EQ(run.log.find("Import "), std::string::npos);
    }
}

TEST(ImportPathTest, AFailedQuestionIsLoggedAndLeavesItsFieldEmpty) {
    // The port check refuses "80a"; the scripted prompt then fails with the check's message.
    const auto run = runPath("https\n80a\nadmin\npw\ny\n");
    EXPECT_NE(run.log.find("ImportNewTalvikSornPort: invalid number"), std::string::npos) << run.log;
    EXPECT_EQ(run.answers.destPort, "");
    // A refused port does not stop the wizard; it goes on to the confirmation and opens the
    // client.
    EXPECT_TRUE(run.connected);
}

TEST(ImportPathTest, TheConfirmationShowsOneStarPerCharacterOfThePassword) {
    // The password has eight characters but ten bytes, as "ä" and "ö" take two each, and eight
    // stars are expected. The final "n" declines, which is enough because the confirmation text is
    // drawn before the answer is read.
    const auto run = runPath("http\n443\nadmin\npässwörd\nn\n");
    EXPECT_EQ(run.answers.destPassword, "pässwörd");
    EXPECT_NE(run.screen.find("Import Password: ********\n"), std::string::npos) << run.screen;
}

// What counts is whether the data directory was there before the run, not whether the run worked:
// a refused connection still leaves a summary in an existing directory.
TEST(ImportPathTest, TheSummaryIsKeptOnlyInADataDirectoryThatWasThere) {
    struct Case {
        std::string name;
        std::optional<Error> connect_error;
        bool found;
    };
    const Case cases[] = {
        {"found", std::nullopt, true},
        {"found, connection refused", Error{"connection refused"}, true},
        {"missing", std::nullopt, false},
        {"missing, connection refused", Error{"connection refused"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runPath("http\n443\nadmin\npw\ny\n", {}, c.connect_error, std::nullopt, c.found);
        // The wizard must neither create a directory that was absent nor remove one that was
        // present.
        EXPECT_EQ(run.data_dir_after, c.found);
        EXPECT_EQ(run.kept.find("\"run\": \"import\"") != std::string::npos, c.found) << run.kept;
    }
}

}  // namespace
}  // namespace kmt::controller::prompt
