#include "controller/run/whole_run.hpp"

#include <filesystem>

#include "controller/run/steps.hpp"
#include "log/log.hpp"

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

template <class Client, class UseCase>
bool runSteps(const WholeRun::Shape& shape, const Seams<Client, UseCase>& seams,
              const std::vector<Step<UseCase>>& steps, const Connection& connection, Ledger& ledger,
              bool& keep) {
    ledger.Begin(connection, seams.installation.get(), seams.data_path);
    usecase::Summary& summary = ledger.Summary();
    for (const auto& step : steps) summary.PlanStep(step.name, step.kinds);
    summary.StepStarted(shape.openStep, {});
    auto client = seams.open_client(connection, summary);
    summary.StepEnded(shape.openStep, client ? nullptr : &client.error());
    if (!client) {
        log::Get().Errorf(shape.openFailure, client.error().message);
        return false;
    }
    summary.StepStarted(shape.buildStep, {});
    auto use_case = seams.new_use_case(**client, summary);
    summary.StepEnded(shape.buildStep, use_case ? nullptr : &use_case.error());
    if (!use_case) {
        log::Get().Errorf(shape.buildFailure, use_case.error().message);
        return false;
    }
    if (shape.preparedByUseCase) keep = true;
    bool ok = true;
    for (const auto& step : steps) {
        summary.StepStarted(step.name, step.kinds);
        auto result = step.call(**use_case);
        summary.StepEnded(step.name, result ? nullptr : &result.error());
        if (result) continue;
        log::Get().Errorf("%s: %s", step.name, result.error().message);
        if (step.tolerated) continue;
        ok = false;
        break;
    }
    if (auto done = (*use_case)->Done(); !done) log::Get().Errorf(shape.doneFailure, done.error().message);
    return ok;
}

}  // namespace

WholeRun::WholeRun(const Shape& shape, const std::string& data_path, usecase::Summary::Clock clock,
                   Runner run)
    : shape_(shape), dataPath_(data_path), ledger_(shape.run, std::move(clock)), run_(std::move(run)) {}

WholeRun::WholeRun(const ExportSeams& seams)
    : WholeRun(k_export, seams.data_path, seams.clock,
               [seams](const Connection& c, Ledger& ledger, bool& keep) {
                   return runSteps(k_export, seams, ExportSteps(), c, ledger, keep);
               }) {}

WholeRun::WholeRun(const ImportSeams& seams)
    : WholeRun(k_import, seams.data_path, seams.clock,
               [seams](const Connection& c, Ledger& ledger, bool& keep) {
                   return runSteps(k_import, seams, ImportSteps(), c, ledger, keep);
               }) {}

bool WholeRun::Run(const Connection& connection) {
    // A data directory the import did not find is not its to create.
    std::error_code ec;
    keep_ = !shape_.preparedByUseCase && std::filesystem::is_directory(dataPath_, ec);
    ok_ = run_(connection, ledger_, keep_);
    return ok_;
}

void WholeRun::Report(int exit_status) {
    if (ok_)
        log::Get().Info(shape_.success);
    else
        log::Get().Error(shape_.failure);
    ledger_.Finish(ok_, exit_status, dataPath_, keep_);
}

bool WholeRun::RunAndReport(const Connection& connection) {
    Run(connection);
    // A run nobody waits at tells its outcome by its exit status.
    Report(ExitStatus());
    return ok_;
}

int WholeRun::ExitStatus() {
    if (!ok_) return 1;
    if (shape_.run != usecase::Summary::Run::Import) return 0;
    const usecase::Summary& summary = ledger_.Summary();
    std::int64_t problems = 0;
    for (const usecase::Kind kind : summary.Kinds()) {
        const auto& row = summary.Row(kind);
        problems += row.failed + row.notTranslatable;
        // A notification whose actions all stay behind is left out by design, not for a fault.
        if (const auto by_design = row.reasons.find(usecase::reason::k_noEmailAction);
            by_design != row.reasons.end())
            problems -= by_design->second;
    }
    return problems > 0 ? 2 : 0;
}

}  // namespace kmt::controller::run
