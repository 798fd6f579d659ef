// The progress line's time left during a whole import of a generated site of 400 devices, against
// the time the run then really took: on a virtual clock that only the pauses and a fixed cost per
// request move, so the figures are the same on every machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/run/progress.hpp"
#include "controller/run/steps.hpp"
#include "sorn/sorn.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"
#include "threex/threex.hpp"
#include "usecase/migrate/export.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::controller::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double k_requestSeconds = 0.02;

// The virtual clock, with the progress line's time left noted after every request and pause.
struct VirtualRun {
    double now = 0;
    Progress* progress = nullptr;
    struct Sample {
        double at;
        double left;
    };
    std::vector<Sample> samples;

    void note() {
        if (progress != nullptr) samples.push_back({now, progress->SecondsLeft()});
    }
};

class VirtualSleeper final : public Sleeper {
public:
    explicit VirtualSleeper(VirtualRun& run) : run_(run) {}
    void Sleep(std::chrono::milliseconds duration) override {
        if (run_.progress != nullptr) run_.progress->Pausing(duration);
        run_.now += std::chrono::duration<double>(duration).count();
        run_.note();
    }

private:
    VirtualRun& run_;
};

// A real request on loopback that costs the virtual clock a fixed time.
class CostedClient final : public net::HttpClient {
public:
    CostedClient(std::unique_ptr<net::HttpClient> inner, VirtualRun& run)
        : inner_(std::move(inner)), run_(run) {}
    Result<net::Response> Do(const net::Request& request) override {
        auto response = inner_->Do(request);
        run_.now += k_requestSeconds;
        if (run_.progress != nullptr) run_.progress->Requested(k_requestSeconds);
        run_.note();
        return response;
    }

private:
    std::unique_ptr<net::HttpClient> inner_;
    VirtualRun& run_;
};

// Exports the legacy stand-in's site into `data` the way `export all` does, the API keys aside
// (a generated site has none).
void Export(const test::StandinProcess& legacy, const fs::path& data) {
    auto client = threex::NewThreeX({threex::Scheme(legacy.scheme()), threex::Host("127.0.0.1"),
                                     threex::Port(legacy.port_text()), threex::Username("admin"),
                                     threex::Password("pelk")});
    ASSERT_TRUE(client) << client.error().message;
    usecase::ExportSetup setup;
    setup.installation = {fs::path("/opt/bin"), std::string("3.2.13"), usecase::modules::DB{}};
    setup.prepare_data_path = [&]() -> Result<std::string> {
        fs::create_directories(data);
        return data.string();
    };
    auto exporter = usecase::NewExport(*client.value(), setup);
    ASSERT_TRUE(exporter) << exporter.error().message;
    for (const auto& step : ExportSteps()) {
        if (std::string(step.name) == "ExportAPIKeys") continue;
        auto done = step.call(**exporter);
        ASSERT_TRUE(done) << step.name << ": " << done.error().message;
    }
}

// Imports the generated site as `import all` does (`resume`) or as the wizard does, and compares
// the progress line's time left at 10 %, 50 % and 90 % of the run with the time it then took.
void ExpectTimeLeftWithinATenth(bool resume) {
    if (!fs::exists(test::StandinProcess::DefaultProgram())) GTEST_SKIP() << "standin-server not built";
    test::StandinProcess legacy(
        {"--role", "legacy", "--quiet", "--generate", "devices=400,links=600,groups=12"});
    test::StandinProcess sorn({"--role", "new", "--quiet", "--version-generation", "2"});
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    ASSERT_TRUE(sorn.ok()) << sorn.error();
    const test::TempDir temp;
    const fs::path data = temp.path() / "data";
    ASSERT_NO_FATAL_FAILURE(Export(legacy, data));

    VirtualRun run;
    VirtualSleeper sleeper(run);
    usecase::Summary summary(usecase::Summary::Run::Import, [&] { return run.now; });
    std::ostringstream line;
    Progress progress(usecase::Summary::Run::Import, line, [&] { return run.now; }, {});
    summary.SetListener(&progress);
    run.progress = &progress;

    const std::string root = (temp.path() / "server-data").string();
    auto client = sorn::NewSorn(
        {sorn::Scheme(sorn.scheme()), sorn::Host("127.0.0.1"), sorn::Port(sorn.port_text()),
         sorn::Username("admin"), sorn::Password("pelk"), sorn::InstalledVersion(std::string("1.7.2")),
         sorn::WithSleeper(sleeper), sorn::WithDataRoot([root] { return std::optional<std::string>(root); }),
         sorn::WithTally(summary), sorn::WithHttpClient([&](const net::ClientOptions& options) {
             return std::make_unique<CostedClient>(net::NewCurlClient(options), run);
         })});
    ASSERT_TRUE(client) << client.error().message;
    usecase::ImportSettings settings;
    settings.dataPath = data.string();
    settings.usersDir = temp.path() / "users";
    settings.sleeper = &sleeper;
    settings.installation = {fs::path("/opt/bin"), std::string("1.7.2"), usecase::modules::DB{}};
    settings.tally = &summary;
    settings.resume = resume;
    settings.expectWhole = !resume;
    settings.dataRoot = [root] { return std::optional<std::string>(root); };
    // The decisions (or, for the wizard, the order of writes it creates every record by) are made
    // here and tell the progress line the work of the whole run.
    auto import = usecase::NewImport(*client.value(), settings);
    ASSERT_TRUE(import) << import.error().message;
    const double start = run.now;
    const std::size_t first = run.samples.size();
    for (const auto& step : ImportSteps()) {
        summary.StepStarted(step.name, step.kinds);
        auto done = step.call(**import);
        summary.StepEnded(step.name, done ? nullptr : &done.error());
        ASSERT_TRUE(done) << step.name << ": " << done.error().message;
    }
    ASSERT_TRUE(import.value()->Done());
    const double end = run.now;
    ASSERT_GT(end - start, 60) << "the pauses of 400 devices alone take 40 s";

    for (const double share : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(share);
        const double at = start + share * (end - start);
        std::size_t i = first;
        while (i < run.samples.size() && run.samples[i].at < at) ++i;
        ASSERT_LT(i, run.samples.size());
        const double left = end - run.samples[i].at;
        EXPECT_NEAR(run.samples[i].left, left, 0.1 * left)
            << "at " << run.samples[i].at - start << " s of " << end - start << " s";
    }
}

TEST(Estimate, TheTimeLeftOfAWholeImportIsWithinATenthOfTheTimeItThenTakes) {
    ExpectTimeLeftWithinATenth(true);
}

// The wizard reads nothing more than its writes need, yet its line tells the whole run's time left.
TEST(Estimate, TheTimeLeftOfTheWizardsImportIsWithinATenthOfTheTimeItThenTakes) {
    ExpectTimeLeftWithinATenth(false);
}

}  // namespace
}  // namespace kmt::controller::run
