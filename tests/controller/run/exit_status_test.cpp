/*
 * Runs whole exports and imports with fake clients and use cases, and checks the exit status and
 * the files a run leaves behind. The seams replace what would touch a server, a signal or the
 * process. While the use case is being built, the fake factory reports its records to the run's
 * own summary and then raises the pretended signal; the status is computed from that summary, from
 * failed steps and from the signal. The second test goes through RunAndReport instead, so that the
 * summary, the checksum list and the unfinished mark are really written or fail to be.
 */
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
#include "support/test_support.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/datadir/export_mark.hpp"
#include "usecase/record/keep.hpp"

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
    // 0 for none. Otherwise the status is 128 plus this number, the shell convention: 2 gives 130
    // and 15 gives 143.
    int signal = 0;
    // Has to match a step name the fake use case looks up, such as "ImportDevice" or
    // "ExportDevices".
    std::string failing = {};
    int problems = 0;
    // Follows members with defaults but has none itself, so each row spells out all the values
    // before it.
    int status;
};

// Fills in what imports and exports have in common. It is a template because the two seam types
// are only required to share these member names.
template <class Seams>
void Prepare(Seams& seams, const std::string& data, std::shared_ptr<std::atomic<int>> signal) {
    seams.data_path = data;
    seams.progress = ProgressChoice::Off;
    // The three empty hooks keep the test process out of it: no signals are held or waited for,
    // and a request to exit does nothing.
    seams.hold_signals = [] {};
    seams.wait_for_signal = [] {};
    seams.exit = [](int) {};
    // The run polls this number for a stop; 0 means carry on. The lambda holds its own share of
    // the pointer, so the number lives as long as the stop request does.
    seams.stop = std::make_shared<StopRequest>([signal] { return signal->load(); });
}

// Reports the case's records to the summary as the use case would.
void Report(const Case& c, usecase::Summary& summary) {
    // The records are all the same device, as the status is to follow from the reasons and not
    // from what they are about.
    for (const Reason reason : c.reasons)
        summary.CountNamed(Kind::Devices, reason, {"1", "10.0.0.1", "error"});
    // Counts as something kept but not right: one problem and no other trouble makes an export end
    // with 2.
    for (int i = 0; i < c.problems; ++i) summary.Problem(Kind::Groups, "images/x.png", 401);
}

// Builds an import around the case and returns only its status. The factory captures the case by
// reference, which holds because the run ends before this function returns.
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
        // Raised only now, so the client and the use case are built undisturbed and the stop meets
        // a run that is about to start its steps.
        signal->store(c.signal);
        std::map<std::string, Error> failures;
        // Keyed by step name, so only that step fails.
        if (!c.failing.empty()) failures[c.failing] = Error{"refused"};
        return std::unique_ptr<usecase::ImportUseCase>(
            std::make_unique<test::FakeImportUseCase>(*calls, std::move(failures)));
    };
    WholeRun run(seams);
    run.Run(Connection{});
    return run.ExitStatus();
}

// The export's counterpart of RunImport, with the same order of report, then signal. Here the
// failing step is set on the finished fake, not handed to its constructor.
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

// The rows also fix which outcome wins when several apply: a signal before a failed step or a
// refusal, and a failed step before the 2 for records that need attention. So Refused alone gives
// 2, with a failed step 1, and together with SIGTERM 143.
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
        // A fresh directory per case (data0, data1 and so on) keeps files of an earlier run from
        // influencing a later one.
        const std::string data = (dir() / ("data" + std::to_string(n++))).string();
        // An import reads from its data directory and so needs one to be there; an export starts
        // without it.
        if (c.import) std::filesystem::create_directory(data);
        EXPECT_EQ(c.import ? RunImport(c, data) : RunExport(c, data), c.status);
    }
}

// A run that cannot leave its summary where it says it does is no success: the import whose
// summary cannot be written, the export whose checksum list cannot be (a full disk) and whose
// summary then must not say success.
TEST_F(ExitStatus, ARunWhoseSummaryOrChecksumListCannotBeWrittenFailsAndNoSummaryClaimsSuccess) {
    struct KeepCase {
        const char* what;
        bool import;
        const char* blocked;  // a directory in the way of this file; empty: none
        int status;
        const char* kept_result;  // what export-summary.json says; empty: no such file
        const char* mark;         // the step the export's mark names; empty: no mark
    };
    // Each blocked file has an unblocked row beside it, so that a status of 1 can be put down to
    // the blocked file and not to the setup.
    const KeepCase cases[] = {
        {"import: the summary is written", true, "", 0, "", ""},
        {"import: the summary cannot be written", true, "import-summary.json", 1, "", ""},
        {"export: the checksum list, the summary, no mark", false, "", 0, "success", ""},
        {"export: the checksum list cannot be written", false, "SHA256SUMS", 1, "fail", "WriteChecksums"},
        {"export: the summary cannot be written", false, "export-summary.json", 1, "", "WriteChecksums"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows over all cases of the test. Its length is kept so that only this case's
        // lines are searched below; otherwise the "success" of one case would fail the next.
        const std::size_t logged_before = logged().size();
        const std::filesystem::path data = dir() / ("kept" + std::to_string(n++));
        std::filesystem::create_directory(data);
        // Writing a file below the blocked name turns that name into a non-empty directory. A file
        // can then be neither opened there nor renamed onto it, and unlike removed permissions
        // this stops root as well.
        if (*c.blocked) test::WriteText(data / c.blocked / "in-the-way", "");
        auto signal = std::make_shared<std::atomic<int>>(0);
        auto calls = std::make_shared<std::vector<std::string>>();
        int status = 0;
        if (c.import) {
            ImportSeams seams;
            Prepare(seams, data.string(), signal);
            seams.open_client = [](const Connection&,
                                   usecase::Tally&) -> Result<std::unique_ptr<usecase::Sorn>> {
                return std::unique_ptr<usecase::Sorn>(std::make_unique<test::FakeSorn>());
            };
            seams.new_use_case = [calls](
                                     usecase::Sorn&,
                                     usecase::Summary&) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
                return std::unique_ptr<usecase::ImportUseCase>(
                    std::make_unique<test::FakeImportUseCase>(*calls, std::map<std::string, Error>{}));
            };
            WholeRun run(seams);
            status = run.RunAndReport(Connection{});
            // The returned status and the one asked for afterwards must agree, also when the
            // failure came only while the summary was being written, after the steps.
            EXPECT_EQ(run.ExitStatus(), c.status);
        } else {
            // Starts from the default seams, unlike RunExport, because the real handling of the
            // checksum list and the mark is under test. What the fakes cannot serve is replaced or
            // emptied afterwards, so this line has to come first.
            ExportSeams seams = DefaultExportSeams();
            Prepare(seams, data.string(), signal);
            seams.lock = {};
            seams.checks = {};
            seams.open_client = [](const Connection&,
                                   usecase::Tally&) -> Result<std::unique_ptr<usecase::ThreeX>> {
                return std::unique_ptr<usecase::ThreeX>(std::make_unique<test::FakeThreeX>());
            };
            seams.new_use_case = [data](
                                     usecase::ThreeX&,
                                     usecase::Summary&) -> Result<std::unique_ptr<usecase::ExportUseCase>> {
                // The fake exporter writes nothing, so the factory leaves what an export has at
                // this point: a mark and one data file. The mark starts at "NewExport", while the
                // failing rows expect "WriteChecksums", so the run itself must have moved it on.
                if (auto marked = usecase::MarkExportUnfinished(data.string(), "NewExport"); !marked)
                    return marked.error();
                test::WriteText(data / "devices.json", "[]");
                return std::unique_ptr<usecase::ExportUseCase>(std::make_unique<test::FakeExportUseCase>());
            };
            seams.keep_summary = [](usecase::Summary& summary, const std::string& path) {
                return usecase::KeepExport(summary, path, true);
            };
            status = WholeRun(seams).RunAndReport(Connection{});
        }
        EXPECT_EQ(status, c.status);
        const std::string lines = logged().substr(logged_before);
        // Neither outcome may be contradicted in the log: a run with status 0 must not mention
        // "fail", and a failed one must not mention "success".
        EXPECT_EQ(lines.find(c.status == 0 ? "fail" : "success"), std::string::npos) << lines;
        // The checks that follow concern files only an export leaves.
        if (c.import) continue;
        const auto summary = data / "export-summary.json";
        // Asks for a regular file and not for mere existence, because in the blocked case a
        // directory of this name is there.
        if (*c.kept_result == '\0') {
            EXPECT_FALSE(std::filesystem::is_regular_file(summary));
        } else {
            // With the checksum list blocked the summary can still be written, and then it must
            // say "fail".
            EXPECT_NE(test::ReadText(summary).find(std::string("\"result\": \"") + c.kept_result + "\""),
                      std::string::npos)
                << test::ReadText(summary);
        }
        // The mark has to be gone after success and to stay after either failure, naming
        // WriteChecksums even when it is the summary that could not be written.
        const auto mark = usecase::ReadExportMark(data.string());
        EXPECT_EQ(mark.present, *c.mark != '\0');
        EXPECT_EQ(mark.step, c.mark);
        if (c.status == 0) {
            // The list names the summary with the digest of what was written.
            const auto checked = usecase::VerifyChecksums(data.string());
            EXPECT_TRUE(checked.problems.empty());
            // The two are devices.json and export-summary.json; the list does not count itself.
            // The summary must therefore be final before its digest is taken, or the verification
            // would report a problem.
            EXPECT_EQ(checked.checked, 2);
            // The two spaces before the name and the line break after it match a complete entry,
            // not a longer file name that merely contains this one.
            EXPECT_NE(test::ReadText(data / "SHA256SUMS").find("  export-summary.json\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kmt::controller::run
