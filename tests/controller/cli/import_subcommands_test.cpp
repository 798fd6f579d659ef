#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "controller/cli/commands.hpp"
#include "fakes/fake_import_usecase.hpp"
#include "fakes/fake_sorn.hpp"
#include "support/scratch.hpp"

namespace kmt::controller::cli {
namespace {

using ::testing::ElementsAreArray;

// The root with the real import group, whose subcommands reach fakes through the group's wiring.
class ImportSubcommandsTest : public ::testing::Test {
protected:
    run::ImportSeams seams(run::ImportRun which) {
        runs.push_back(which);
        run::ImportSeams seams;
        seams.data_path = dataPath;
        seams.exit = [this](int status) { exits.push_back(status); };
        seams.open_client = [this](const serverOption& o,
                                   usecase::Tally&) -> Result<std::unique_ptr<usecase::Sorn>> {
            ports.push_back(o.port);
            return std::unique_ptr<usecase::Sorn>(std::make_unique<test::FakeSorn>());
        };
        seams.new_use_case = [this](usecase::Sorn&,
                                    usecase::Summary&) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
            return std::unique_ptr<usecase::ImportUseCase>(
                std::make_unique<test::FakeImportUseCase>(calls, failures));
        };
        return seams;
    }

    // Parses the words after the program's name; the parser error's text, or "" on success.
    std::string run(std::vector<std::string> words) {
        calls.clear();
        CLI::App root{"", "KelvoMigrationTool"};
        root.require_subcommand(0, 1);
        root.add_subcommand(GetImportCommand([this](run::ImportRun which) { return seams(which); }));
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        std::ostringstream out, err;
        std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
        std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
        std::string error;
        try {
            root.parse(reversed);
        } catch (const CLI::Error& e) {
            error = e.what();
        }
        std::cout.rdbuf(saved_out);
        std::cerr.rdbuf(saved_err);
        printed += err.str();
        return error;
    }

    std::vector<std::string> calls;
    std::map<std::string, Error> failures;
    std::vector<std::string> ports;
    std::vector<run::ImportRun> runs;
    std::string dataPath;    // the wiring's data directory
    std::vector<int> exits;  // the statuses the process was ended with through the wiring
    std::string printed;     // standard error of every run
};

TEST_F(ImportSubcommandsTest, EachSubcommandRunsItsOperationWithoutResumingOrLoggingOutAndReportsNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // A run of its own takes the group map from the groups an earlier `import group` created.
        {"device", {"LoadGroupMap", "ImportDevice"}},
        {"preference", {"ProcessPreferenceFiles"}},
        {"group", {"ProcessGroupFiles"}},
        {"link", {"ImportLinks"}},
        {"configcenter", {"ProcessConfigCenterFiles"}},
        {"customevent", {"ProcessCustomEventFiles"}},
        {"action", {"ProcessActionsFiles"}},
        {"notification", {"ProcessNotificationsFiles"}},
        {"job", {"ImportJob"}},
    };
    test::CapturedLog logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ports.clear();
        EXPECT_EQ(run({"import", "--dest-port", "9443", c.name, "stray-word"}), "");
        EXPECT_THAT(calls, ElementsAreArray(c.calls));
        EXPECT_THAT(ports, ElementsAreArray({"9443"}));
    }
    EXPECT_THAT(runs, ::testing::Each(run::ImportRun::OneKind));
    EXPECT_FALSE(logged.Has("Import success")) << logged.Text();
    EXPECT_EQ(printed, "");  // no summary table
}

// A read-only command that finds a fault ends the process through its wiring, as a run does.
TEST_F(ImportSubcommandsTest, AValidationThatFailsEndsTheProcessThroughTheWiringsExit) {
    const test::TempDir temp;
    dataPath = (temp.path() / "data").string();  // not there
    EXPECT_EQ(run({"import", "validate"}), "");
    EXPECT_THAT(exits, ElementsAreArray({1}));
    EXPECT_THAT(runs, ElementsAreArray({run::ImportRun::OneKind}));
}

TEST_F(ImportSubcommandsTest, AFailureComesBackUnchangedForTheParserAndNothingIsLoggedOfItsOwn) {
    test::CapturedLog logged;
    // Not even the job and notification imports, which a whole run goes on after.
    const std::pair<const char*, const char*> cases[] = {{"device", "LoadGroupMap"},
                                                         {"device", "ImportDevice"},
                                                         {"job", "ImportJob"},
                                                         {"notification", "ProcessNotificationsFiles"}};
    for (const auto& [sub, failing] : cases) {
        SCOPED_TRACE(failing);
        failures = {{failing, Error{"refused: 400"}}};
        EXPECT_EQ(run({"import", sub}), "refused: 400");
        EXPECT_EQ(calls.back(), failing);
    }
    EXPECT_FALSE(logged.Has("refused: 400")) << logged.Text();
    EXPECT_FALSE(logged.Has("Import fail")) << logged.Text();
}

}  // namespace
}  // namespace kmt::controller::cli
