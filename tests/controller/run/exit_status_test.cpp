#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/run/whole_run.hpp"
#include "fakes/fake_export_usecase.hpp"
#include "fakes/fake_import_usecase.hpp"
#include "fakes/fake_sorn.hpp"
#include "fakes/fake_threex.hpp"
#include "support/scratch.hpp"

namespace kmt::controller::run {
namespace {

using usecase::Kind;
using usecase::Reason;

// One run of `export all` or `import all` whose use case reports `reasons` (one record each) and
// `problems` kept files; `failing` names a step that fails, `signal` one that stops the run once
// the use case is built.
struct Case {
    const char* what;
    bool import;
    std::vector<Reason> reasons;
    int signal = 0;
    std::string failing = {};
    int problems = 0;
    int status;
};

template <class Seams>
void Prepare(Seams& seams, const std::string& data, std::shared_ptr<std::atomic<int>> signal) {
    seams.data_path = data;
    seams.progress = ProgressChoice::Off;
    seams.hold_signals = [] {};
    seams.wait_for_signal = [] {};
    seams.exit = [](int) {};
    seams.stop = std::make_shared<StopRequest>([signal] { return signal->load(); });
}

// Reports the case's records to the summary as the use case would.
void Report(const Case& c, usecase::Summary& summary) {
    for (const Reason reason : c.reasons)
        summary.CountNamed(Kind::Devices, reason, {"1", "10.0.0.1", "error"});
    for (int i = 0; i < c.problems; ++i) summary.Problem(Kind::Groups, "images/x.png", 401);
}

int RunImport(const Case& c, const std::string& data) {
    auto signal = std::make_shared<std::atomic<int>>(0);
    auto calls = std::make_shared<std::vector<std::string>>();
    ImportSeams seams;
    Prepare(seams, data, signal);
    seams.open_client = [](const Connection&, usecase::Tally&) -> Result<std::unique_ptr<usecase::Sorn>> {
        return std::unique_ptr<usecase::Sorn>(std::make_unique<test::FakeSorn>());
    };
    seams.new_use_case = [&c, signal, calls](
                             usecase::Sorn&,
                             usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        Report(c, summary);
        signal->store(c.signal);
        std::map<std::string, Error> failures;
        if (!c.failing.empty()) failures[c.failing] = Error{"refused"};
        return std::unique_ptr<usecase::ImportUseCase>(
            std::make_unique<test::FakeImportUseCase>(*calls, std::move(failures)));
    };
    WholeRun run(seams);
    run.Run(Connection{});
    return run.ExitStatus();
}

int RunExport(const Case& c, const std::string& data) {
    auto signal = std::make_shared<std::atomic<int>>(0);
    ExportSeams seams;
    Prepare(seams, data, signal);
    seams.open_client = [](const Connection&, usecase::Tally&) -> Result<std::unique_ptr<usecase::ThreeX>> {
        return std::unique_ptr<usecase::ThreeX>(std::make_unique<test::FakeThreeX>());
    };
    seams.new_use_case = [&c, signal](
                             usecase::ThreeX&,
                             usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ExportUseCase>> {
        Report(c, summary);
        signal->store(c.signal);
        auto use_case = std::make_unique<test::FakeExportUseCase>();
        if (!c.failing.empty()) use_case->fail[c.failing] = Error{"refused"};
        return std::unique_ptr<usecase::ExportUseCase>(std::move(use_case));
    };
    WholeRun run(seams);
    run.Run(Connection{});
    return run.ExitStatus();
}

class ExitStatus : public test::Scratch {};

TEST_F(ExitStatus, OfImportAllAndExportAllFollowsTheReasonsTable) {
    const Case cases[] = {
        {"import: everything carried", true, {}, 0, {}, 0, 0},
        {"import: left behind by design or already there",
         true,
         {Reason::RootGroup, Reason::NoEmailAction, Reason::NotEmailAction, Reason::InJournal,
          Reason::MatchedOnServer, Reason::UserExists, Reason::SettingFileEmpty},
         0,
         {},
         0,
         0},
        {"import: refused by the new server", true, {Reason::Refused}, 0, {}, 0, 2},
        {"import: in conflict", true, {Reason::KeyTaken}, 0, {}, 0, 2},
        {"import: names something missing", true, {Reason::LinkEndUnknown}, 0, {}, 0, 2},
        {"import: no role for the authority", true, {Reason::NoRoleForAuthority}, 0, {}, 0, 2},
        {"import: not written on this host", true, {Reason::NotWritten}, 0, {}, 0, 2},
        {"import: a step failed", true, {Reason::Refused}, 0, "ImportDevice", 0, 1},
        {"import: stopped by SIGINT", true, {Reason::StoppedBySigint}, 2, {}, 0, 130},
        {"import: stopped by SIGTERM", true, {Reason::StoppedBySigterm, Reason::Refused}, 15, {}, 0, 143},
        {"export: everything written", false, {}, 0, {}, 0, 0},
        {"export: equal to the site-wide thresholds", false, {Reason::SiteWideThresholds}, 0, {}, 0, 0},
        {"export: an error page kept as data", false, {}, 0, {}, 1, 2},
        {"export: a link's thresholds not read", false, {Reason::LegacyNotRead}, 0, {}, 0, 2},
        {"export: a step failed", false, {}, 0, "ExportDevices", 1, 1},
        {"export: stopped by SIGINT", false, {}, 2, {}, 1, 130},
        {"export: stopped by SIGTERM", false, {}, 15, {}, 0, 143},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = (dir() / ("data" + std::to_string(n++))).string();
        if (c.import) std::filesystem::create_directory(data);
        EXPECT_EQ(c.import ? RunImport(c, data) : RunExport(c, data), c.status);
    }
}

}  // namespace
}  // namespace kmt::controller::run
