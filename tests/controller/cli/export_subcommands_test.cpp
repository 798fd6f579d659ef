#include "controller/cli/export_subcommands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "controller/cli/commands.hpp"
#include "controller/cli/group.hpp"
#include "fakes/fake_export_usecase.hpp"
#include "fakes/fake_threex.hpp"
#include "support/scratch.hpp"

namespace kmt::controller::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The root with the real export group, whose subcommands open fakes instead of the legacy server.
class ExportSubcommandsTest : public ::testing::Test {
protected:
    // The group's wiring: fakes for the client and the use case, no lock (the real one lies beside
    // this test program, which runs several tests at once).
    run::ExportSeams seams() {
        run::ExportSeams seams;
        if (lock_error) {
            seams.lock = [this]() -> Result<run::RunLock> { return *lock_error; };
        }
        seams.open_client = [this](const serverOption& o,
                                   usecase::Tally&) -> Result<std::unique_ptr<usecase::ThreeX>> {
            options.push_back(o);
            if (threex_error) return *threex_error;
            return std::unique_ptr<usecase::ThreeX>(std::make_unique<test::FakeThreeX>());
        };
        seams.new_use_case = [this](usecase::ThreeX&,
                                    usecase::Summary&) -> Result<std::unique_ptr<usecase::ExportUseCase>> {
            ++exports_created;
            if (export_error) return *export_error;
            auto fake = std::make_unique<test::FakeExportUseCase>();
            fake->fail = fail;
            fake->groups = groups;
            use_case = fake.get();
            // The fake outlives the run so the test can read its calls.
            kept_.push_back(std::move(fake));
            return std::unique_ptr<usecase::ExportUseCase>(
                std::make_unique<test::ForwardExportUseCase>(*use_case));
        };
        return seams;
    }

    // Parses the words after the program's name; the parser error's text, or "" on success.
    std::string run(std::vector<std::string> words) {
        CLI::App root{"", "KelvoMigrationTool"};
        root.require_subcommand(0, 1);
        root.add_subcommand(GetExportCommand([this] { return seams(); }));
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        std::ostringstream out;
        std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
        std::string error;
        try {
            root.parse(reversed);
        } catch (const CLI::Error& e) {
            error = e.what();
        }
        std::cout.rdbuf(saved);
        return error;
    }
    std::vector<std::string> calls() const { return use_case ? use_case->calls : std::vector<std::string>{}; }

    std::vector<serverOption> options;
    std::optional<Error> threex_error;
    std::optional<Error> export_error;
    std::optional<Error> lock_error;
    // Maps an operation's name to the error it should return; operations not listed succeed.
    std::map<std::string, Error> fail;
    entity::List<entity::Group> groups;
    int exports_created = 0;
    // The most recent fake, owned by kept_. Tests set it to null between runs, since otherwise a
    // run that opens nothing would appear to have made the previous run's calls.
    test::FakeExportUseCase* use_case = nullptr;

private:
    // Holds pointers instead of objects, so the fakes do not move when the vector grows and
    // use_case stays valid.
    std::vector<std::unique_ptr<test::FakeExportUseCase>> kept_;
};

TEST_F(ExportSubcommandsTest, EachSubcommandRunsItsOperationsAndNeverLogsOut) {
    struct Case {
        std::string name;
        std::vector<std::string> calls;
    };
    // The lists are compared whole and in order, so any extra recorded call fails the row. The
    // link subcommand needs the groups first, as their IDs are the argument of ExportLinks.
    const Case cases[] = {
        {"device", {"ExportDevices"}},
        {"preference", {"ExportPreference", "ExportUsers"}},
        {"group", {"ExportGroup"}},
        {"link", {"ExportGroup", "ExportLinks 7,3,12"}},
        {"configCenter", {"ExportConfigCenter"}},
        {"customevent", {"ExportCustomEvent"}},
        {"action", {"ExportActions"}},
        {"notification", {"ExportNotifications"}},
        {"job", {"ExportJobs"}},
    };
    // The IDs are deliberately out of numeric order: "7,3,12" shows that they are passed on as
    // received, not sorted.
    std::vector<entity::Group> list(3);
    list[0].ID = 7;
    list[1].ID = 3;
    list[2].ID = 12;
    groups = list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_case = nullptr;
        // The extra word must be ignored without an error.
        EXPECT_EQ(run({"export", c.name, "stray-word"}), "");
        EXPECT_THAT(calls(), ElementsAreArray(c.calls));
    }
    // The names are matched as written.
    use_case = nullptr;
    // In lower case this is not the name "configCenter", so the parse succeeds but no use case is
    // opened.
    EXPECT_EQ(run({"export", "configcenter"}), "");
    EXPECT_EQ(use_case, nullptr);
}

TEST_F(ExportSubcommandsTest, SubcommandsAreAttachedInTheirOrderWithTheirDescriptions) {
    auto group = GetExportCommand();
    std::vector<std::pair<std::string, std::string>> seen;
    // With a filter, CLI11 returns the attached subcommands in the order they were added; without
    // one it would return only those already parsed, which here is none.
    for (const auto* sub : group->get_subcommands([](const CLI::App*) { return true; }))
        seen.emplace_back(sub->get_name(), sub->get_description());
    EXPECT_THAT(
        seen,
        ElementsAre(std::pair<std::string, std::string>{"device", "export device data"},
                    std::pair<std::string, std::string>{"preference", "export preference setting data"},
                    std::pair<std::string, std::string>{"group", "export group setting data"},
                    std::pair<std::string, std::string>{"link", "export link data"},
                    std::pair<std::string, std::string>{"configCenter", "export config center data"},
                    std::pair<std::string, std::string>{"customevent", "export customevent data"},
                    std::pair<std::string, std::string>{"action", "export action data"},
                    std::pair<std::string, std::string>{"notification", "export notification data"},
                    std::pair<std::string, std::string>{"job", "export job data (without logs)"},
                    std::pair<std::string, std::string>{
                        "all", "export everything, as the wizard does, without questions"},
                    std::pair<std::string, std::string>{
                        "check", "check the installation, the database and the login without exporting"}));
}

TEST_F(ExportSubcommandsTest, TheFirstErrorEndsTheSubcommandAndReachesTheParser) {
    struct Case {
        std::string name;
        std::string failing;
        std::vector<std::string> calls;
    };
    // The failing operation is itself the last recorded call, and nothing follows it. "ExportLinks
    // " ends in a blank because this test leaves groups empty, so there are no IDs to list.
    const Case cases[] = {
        {"preference", "ExportPreference", {"ExportPreference"}},
        {"preference", "ExportUsers", {"ExportPreference", "ExportUsers"}},
        {"link", "ExportGroup", {"ExportGroup"}},
        {"link", "ExportLinks", {"ExportGroup", "ExportLinks "}},
        {"device", "ExportDevices", {"ExportDevices"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.failing);
        use_case = nullptr;
        // Replaces the whole map, so a failure set for an earlier row cannot stop this one.
        fail = {{c.failing, Error{c.failing + " broke"}}};
        EXPECT_EQ(run({"export", c.name}), c.failing + " broke");
        EXPECT_THAT(calls(), ElementsAreArray(c.calls));
    }
}

TEST_F(ExportSubcommandsTest, AClientOrUseCaseThatCannotBeOpenedEndsTheSubcommandBeforeAnyOperation) {
    // The client is opened first, so its error must end the run before the use case factory is
    // entered.
    threex_error = Error{"login fail: 401, denied"};
    EXPECT_EQ(run({"export", "device"}), "login fail: 401, denied");
    EXPECT_EQ(exports_created, 0);

    // Now the client opens and the use case is refused. The factory returns before creating a
    // fake, hence the null check on use_case.
    threex_error.reset();
    export_error = Error{"current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13"};
    EXPECT_EQ(run({"export", "job"}), "current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13");
    EXPECT_EQ(use_case, nullptr);
}

TEST_F(ExportSubcommandsTest, ARunOfOneKindReportsNothingOfItsOwnAndALockHeldElsewhereIsItsError) {
    test::CapturedLog logged;
    std::ostringstream err;
    std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
    EXPECT_EQ(run({"export", "device"}), "");
    fail = {{"ExportJobs", Error{"ExportJobs broke"}}};
    EXPECT_EQ(run({"export", "job"}), "ExportJobs broke");
    std::cerr.rdbuf(saved);
    // No line of a whole run's: the parser's fatal line is the one report of a failure.
    for (const char* line : {"Export success", "Export fail", "ExportJobs: ", "Export Done Error"})
        EXPECT_FALSE(logged.Has(line)) << line << "\n" << logged.Text();
    EXPECT_EQ(err.str(), "");  // no summary table

    options.clear();
    exports_created = 0;
    lock_error = Error{"another run is in progress: /opt/bin/KelvoMigrationTool.lock is held by process 7"};
    EXPECT_EQ(run({"export", "device"}), lock_error->message);
    EXPECT_THAT(options, IsEmpty());
    EXPECT_EQ(exports_created, 0);
}

TEST_F(ExportSubcommandsTest, ConnectionFlagsBeforeOrAfterTheSubcommand) {
    struct Case {
        std::vector<std::string> words;
        serverOption expected;
    };
    const std::string pw = KMT_DEFAULT_PASSWORD;
    // The last two expected fields are the CA file and the insecure switch. The switch takes no
    // value, so in "--source-insecure job" the next word is still read as the subcommand.
    const Case cases[] = {
        {{"export", "device"}, {"http", "127.0.0.1", "80", "admin", pw, "", false}},
        {{"export", "device", "--source-port", "8080"},
         {"http", "127.0.0.1", "8080", "admin", pw, "", false}},
        {{"export", "--source-port", "8080", "device"},
         {"http", "127.0.0.1", "8080", "admin", pw, "", false}},
        {{"export", "--source-scheme", "https", "link", "--source-host", "10.2.0.5", "--source-cacert",
          "/etc/ca.pem"},
         {"https", "10.2.0.5", "80", "admin", pw, "/etc/ca.pem", false}},
        {{"export", "--source-insecure", "job", "--source-username", "root", "--source-password", "x y"},
         {"http", "127.0.0.1", "80", "root", "x y", "", true}},
        {{"export", "job", "--source-insecure"}, {"http", "127.0.0.1", "80", "admin", pw, "", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Leaves only this run's entry, so the size check proves that exactly one client was
        // opened.
        options.clear();
        EXPECT_EQ(run(c.words), "");
        // Stops here if nothing was recorded, because indexing an empty vector below would be
        // undefined.
        ASSERT_EQ(options.size(), 1u);
        const auto& o = options[0];
        EXPECT_EQ(o.scheme, c.expected.scheme);
        EXPECT_EQ(o.host, c.expected.host);
        EXPECT_EQ(o.port, c.expected.port);
        EXPECT_EQ(o.username, c.expected.username);
        EXPECT_EQ(o.password, c.expected.password);
        EXPECT_EQ(o.cacert, c.expected.cacert);
        EXPECT_EQ(o.insecure, c.expected.insecure);
    }
}

}  // namespace
}  // namespace kmt::controller::cli
