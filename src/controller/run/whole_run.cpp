#include "controller/run/whole_run.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "controller/run/next_steps.hpp"
#include "controller/run/place.hpp"
#include "controller/run/steps.hpp"
#include "controller/run/watch.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/export_mark.hpp"

namespace kmt::controller::run {

struct WholeRun::Shape {
    usecase::Summary::Run run;
    const char* openStep;
    const char* buildStep;
    const char* openFailure;
    const char* buildFailure;
    const char* doneFailure;
    const char* success;
    const char* failure;
    // The export prepares its data directory when its use case is built; the import reads one
    // that must already be there.
    bool preparedByUseCase;
};

namespace {

const WholeRun::Shape k_export = {usecase::Summary::Run::Export,
                                  "NewThreeX",
                                  "NewExport",
                                  "NewThreeX: %s",
                                  "NewExport: %s",
                                  "Export Done Error: %s",
                                  "Export success",
                                  "Export fail",
                                  true};
const WholeRun::Shape k_import = {
    usecase::Summary::Run::Import, "NewSorn",        "NewImport",   "NewSorn: %s", "NewImport: %s",
    "Import Done Error: %s",       "Import success", "Import fail", false};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The progress line on standard error for the length of a run, told of the summary's counts,
// the requests, the pauses and the log lines.
class ShownProgress {
public:
    ShownProgress(usecase::Summary::Run run, usecase::Summary& summary, usecase::Summary::Clock clock,
                  std::shared_ptr<Watch> watch)
        : summary_(summary),
          watch_(std::move(watch)),
          progress_(run, std::cerr, clock ? std::move(clock) : usecase::Summary::Clock(steadySeconds),
                    {platform::ColourFor(platform::Stream::Err), platform::StderrColumns()}) {
        summary_.SetListener(&progress_);
        if (watch_) watch_->SetProgress(&progress_);
        log::Get().SetConsoleNeighbour(&progress_);
    }
    ~ShownProgress() {
        log::Get().SetConsoleNeighbour(nullptr);
        if (watch_) watch_->SetProgress(nullptr);
        summary_.SetListener(nullptr);
        progress_.End();
    }
    ShownProgress(const ShownProgress&) = delete;
    ShownProgress& operator=(const ShownProgress&) = delete;

private:
    usecase::Summary& summary_;
    std::shared_ptr<Watch> watch_;
    Progress progress_;
};

// The step the checks before the first write report as.
constexpr const char* k_checksStep = "Checks";

// True once the run was asked to stop; says so once.
bool stopping(const std::shared_ptr<StopRequest>& stop, bool& told) {
    if (!stop || !stop->Requested()) return false;
    if (!told) log::Get().Warnf("%s received: the run stops before its next write", stop->SignalName());
    told = true;
    return true;
}

// After a failure's line, what most likely caused it, when that is known: "<step>: <cause>; <next>".
template <class Client, class UseCase>
void tellCause(const WholeRun::Shape& shape, const Seams<Client, UseCase>& seams,
               const Connection& connection, const char* step, const Error& error) {
    FailureFacts facts;
    facts.server = shape.run == usecase::Summary::Run::Export ? Server::Legacy : Server::New;
    facts.wording = seams.wording;
    facts.scheme = connection.scheme;
    facts.host = connection.host;
    facts.port = connection.port;
    if (!shape.preparedByUseCase) facts.importData = seams.data_path;
    if (seams.installation) facts.database = DatabaseDiagnosisOf(seams.installation->Get());
    if (auto cause = DiagnoseFailure(error, facts)) log::Get().Errorf("%s: %s", step, cause->Text());
}

// How a walk over a table tells what happens: a whole run logs each failure in its own format,
// goes on past a tolerated one and logs out at the end; a one-kind subcommand logs nothing of its
// own, hands its first failure back for the parser to report, and leaves the login open.
enum class Telling { WholeRun, Subcommand };

// Opens the client, builds the use case and walks the steps; the first failure that ended the run.
template <class Client, class UseCase>
Result<void> walk(const WholeRun::Shape& shape, const Seams<Client, UseCase>& seams,
                  const std::vector<Step<UseCase>>& steps, const Connection& connection, Ledger& ledger,
                  Telling telling, bool& keep) {
    const bool whole = telling == Telling::WholeRun;
    if (whole) ledger.Begin(connection, seams.installation.get(), seams.data_path);
    usecase::Summary& summary = ledger.Summary();
    for (const auto& step : steps) summary.PlanStep(step.name, step.kinds);
    if (seams.checks) {
        summary.StepStarted(k_checksStep, {});
        auto checked = seams.checks();
        summary.StepEnded(k_checksStep, checked ? nullptr : &checked.error());
        if (!checked) {
            if (whole) log::Get().Errorf("%s: %s", k_checksStep, checked.error().message);
            return checked.error();
        }
    }
    bool told = false;
    if (stopping(seams.stop, told)) return Errorf("%s received", seams.stop->SignalName());
    summary.StepStarted(shape.openStep, {});
    auto client = seams.open_client(ConnectionOf(seams, connection), summary);
    summary.StepEnded(shape.openStep, client ? nullptr : &client.error());
    if (client) summary.Site((*client)->SiteID());
    if (!client) {
        if (whole) {
            log::Get().Errorf(shape.openFailure, client.error().message);
            tellCause(shape, seams, connection, shape.openStep, client.error());
        }
        return client.error();
    }
    summary.StepStarted(shape.buildStep, {});
    auto use_case = seams.new_use_case(**client, summary);
    summary.StepEnded(shape.buildStep, use_case ? nullptr : &use_case.error());
    if (!use_case) {
        if (whole) {
            log::Get().Errorf(shape.buildFailure, use_case.error().message);
            tellCause(shape, seams, connection, shape.buildStep, use_case.error());
        }
        return use_case.error();
    }
    if (shape.preparedByUseCase) keep = true;
    // A whole run's steps tell their summary and log behind the work the writer was handed, so
    // every line and count keeps its place among the files; the first file that fails is told
    // as the failure of the step the writer was at.
    WriterThread* writer = whole ? seams.writer.get() : nullptr;
    std::string writer_step;
    const auto in_order = [writer](std::function<void()> tell) {
        if (writer == nullptr) return tell();
        (void)writer->Then([tell = std::move(tell)] {
            tell();
            return Ok();
        });
    };
    if (writer != nullptr) {
        writer->Begin([&](const Error& error) {
            summary.StepEnded(writer_step, &error);
            log::Get().Errorf("%s: %s", writer_step, error.message);
            tellCause(shape, seams, connection, writer_step.c_str(), error);
        });
        if (seams.watch) seams.watch->SetOrder(writer);
    }
    Result<void> ended = Ok();
    for (const auto& step : steps) {
        if (stopping(seams.stop, told)) break;
        if (writer != nullptr && writer->Failed()) break;
        const double started = summary.Now();
        in_order([&summary, &writer_step, &step, started] {
            writer_step = step.name;
            summary.StepStarted(step.name, step.kinds, started);
        });
        auto result = step.call(**use_case);
        const double finished = summary.Now();
        in_order([&, finished, error = result ? std::optional<Error>() : result.error()] {
            summary.StepEnded(step.name, error ? &*error : nullptr, finished);
            if (whole && error) {
                log::Get().Errorf("%s: %s", step.name, error->message);
                tellCause(shape, seams, connection, step.name, *error);
            }
        });
        if (result) continue;
        if (whole && step.tolerated && !stopping(seams.stop, told)) continue;
        ended = result.error();
        break;
    }
    // What the writer still holds is written before anything more is told; a file that failed
    // ended the run where it was handed over.
    if (writer != nullptr) {
        if (auto behind = writer->End(); !behind) ended = behind.error();
        if (seams.watch) seams.watch->SetOrder(nullptr);
    }
    if (stopping(seams.stop, told)) {
        if (ended) ended = Errorf("%s received", seams.stop->SignalName());
        // The logout is the one request an interrupted run still makes.
        seams.stop->AllowClosing();
    }
    if (!whole) return ended;
    if (auto done = (*use_case)->Done(); !done) log::Get().Errorf(shape.doneFailure, done.error().message);
    return ended;
}

template <class Client, class UseCase>
Result<void> runSubcommand(const WholeRun::Shape& shape, const Seams<Client, UseCase>& seams,
                           const std::vector<Step<UseCase>>& table, const Connection& connection) {
    RunLock lock;
    if (seams.lock) {
        auto taken = seams.lock();
        if (!taken) return taken.error();
        lock = std::move(*taken);
    }
    // What the client and the use case tell goes nowhere beyond the run's own files.
    Ledger unshown(shape.run, seams.clock);
    bool keep = false;
    if (auto walked = walk(shape, seams, table, connection, unshown, Telling::Subcommand, keep); !walked)
        return walked;
    // An export's files are on disk: its directory holds what the subcommand exports.
    if (keep) return usecase::MarkExportFinished(seams.data_path);
    return Ok();
}

}  // namespace

WholeRun::WholeRun(const Shape& shape, const ProcessSeams& process, const std::string& data_path,
                   usecase::Summary::Clock clock, std::shared_ptr<StopRequest> stop, RunLockTaker lock,
                   Ledger::Keeper keeper, Runner run)
    : shape_(shape),
      progress_(process.progress),
      wizard_(process.wording == Wording::Wizard),
      resumes_(process.resumes),
      watch_(process.watch),
      clock_(clock),
      dataPath_(data_path),
      ledger_(shape.run, std::move(clock)),
      stop_(std::move(stop)),
      takeLock_(std::move(lock)),
      keeper_(std::move(keeper)),
      run_(std::move(run)) {}

WholeRun::WholeRun(const ExportSeams& seams)
    : WholeRun(
          k_export, seams, seams.data_path, seams.clock, seams.stop, seams.lock, seams.keep_summary,
          [seams](const Connection& c, Ledger& ledger, bool& keep) {
              return walk(k_export, seams, ExportSteps(), c, ledger, Telling::WholeRun, keep).has_value();
          }) {}

WholeRun::WholeRun(const ImportSeams& seams)
    : WholeRun(
          k_import, seams, seams.data_path, seams.clock, seams.stop, seams.lock, seams.keep_summary,
          [seams](const Connection& c, Ledger& ledger, bool& keep) {
              return walk(k_import, seams, ImportSteps(), c, ledger, Telling::WholeRun, keep).has_value();
          }) {}

bool WholeRun::Run(const Connection& connection) {
    if (takeLock_) {
        auto lock = takeLock_();
        if (!lock) {
            log::Get().Error(lock.error().message);
            refused_ = true;
            ok_ = false;
            return false;
        }
        lock_ = std::move(*lock);
    }
    // A data directory the import did not find is not its to create.
    std::error_code ec;
    keep_ = !shape_.preparedByUseCase && std::filesystem::is_directory(dataPath_, ec);
    std::optional<ShownProgress> progress;
    if (ProgressWanted(progress_, platform::StderrIsTerminal()))
        progress.emplace(shape_.run, ledger_.Summary(), clock_, watch_);
    ok_ = run_(connection, ledger_, keep_);
    // A stop asked for while the last request was in flight still leaves the run unfinished.
    interruptedBy_ = stop_ ? stop_->Signal() : 0;
    if (interruptedBy_ != 0) ok_ = false;
    return ok_;
}

void WholeRun::Report(int exit_status) {
    if (interruptedBy_ != 0) ledger_.Summary().Interrupted(StopSignalName(interruptedBy_));
    // A run whose summary is not where it says is not a success.
    if (!refused_ && !ledger_.Finish(ok_, exit_status, dataPath_, keep_, keeper_)) ok_ = false;
    if (ok_)
        log::Get().Info(shape_.success);
    else
        log::Get().Error(shape_.failure);
    if (!refused_) {
        ledger_.Print();
        std::cerr << NextSteps(runEnd()) << std::flush;
    }
    lock_.reset();
}

RunEnd WholeRun::runEnd() const {
    namespace fs = std::filesystem;
    auto absolute = [](const fs::path& path) {
        std::error_code ec;
        const auto full = fs::absolute(path, ec);
        return (ec ? path : full).lexically_normal().string();
    };
    const usecase::Summary& summary = ledger_.Summary();
    RunEnd end;
    end.exporting = shape_.run == usecase::Summary::Run::Export;
    end.finished = ok_;
    end.resumes = resumes_;
    end.wizard = wizard_;
    const usecase::DataDirectory data(dataPath_);
    std::error_code ec;
    if (keep_) end.summary = absolute(data.File(summary.FileName()));
    const fs::path rejects = data.File(usecase::DataDirectory::k_rejects);
    if (!end.exporting && fs::is_regular_file(rejects, ec) && fs::file_size(rejects, ec) > 0)
        end.rejects = absolute(rejects);
    end.users = absolute(UsersDir());
    end.usersCreated = end.exporting ? 0 : summary.Row(usecase::Kind::Users).created;
    if (const auto log = log::Get().FilePath(); !log.empty()) end.log = absolute(log);
    end.dataDir = absolute(dataPath_);
    return end;
}

int WholeRun::RunAndReport(const Connection& connection) {
    Run(connection);
    // A run nobody waits at tells its outcome by its exit status.
    Report(ExitStatus());
    return ExitStatus();
}

Result<void> RunSubcommand(const ExportSeams& seams, const std::vector<Step<usecase::ExportUseCase>>& table,
                           const Connection& connection) {
    return runSubcommand(k_export, seams, table, connection);
}

Result<void> RunSubcommand(const ImportSeams& seams, const std::vector<Step<usecase::ImportUseCase>>& table,
                           const Connection& connection) {
    return runSubcommand(k_import, seams, table, connection);
}

int WholeRun::ExitStatus() const {
    // The shell's status for a process ended by the signal: 130 for SIGINT, 143 for SIGTERM.
    if (interruptedBy_ != 0) return 128 + interruptedBy_;
    if (!ok_) return 1;
    const usecase::Summary& summary = ledger_.Summary();
    // The export's problems: error pages kept as data, files not downloaded.
    if (!summary.Problems().empty()) return 2;
    // Records whose reason the reasons table calls a problem: refused, not translatable, not
    // written or not read. What is left behind by design or already there is none.
    return summary.Totals().problems > 0 ? 2 : 0;
}

}  // namespace kmt::controller::run
