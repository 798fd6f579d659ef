// The wizard's import path: asks for the new server's connection settings, imports everything
// in one fixed order, reports, and waits for the user to close the program.
#include "usecase/import.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "controller/prompt/import_path.hpp"
#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::controller::prompt {

namespace {

// The wizard connects to the new server installed on this host.
constexpr const char* k_localHost = "127.0.0.1";

// The four question functions share one pattern: a failure is logged and returns early, leaving
// the field as it was, and RunImportPath goes on to the next question regardless. An answer left
// from before therefore reaches the confirmation and, after a yes, the connection.
void ImportDestScheme(Prompt& p) {
    auto answer = Select({"New Talvik Sorn Scheme", {"http", "https"}, true});
    if (!answer) return log::Get().Errorf("ImportNewTalvikSornScheme: %s", answer.error().message);
    p.destScheme = answer.value();
}

void ImportDestPort(Prompt& p) {
    auto answer = Text({"New Talvik Sorn Service Port", portValidate, false, true});
    if (!answer) return log::Get().Errorf("ImportNewTalvikSornPort: %s", answer.error().message);
    p.destPort = answer.value();
}

void ImportDestUsername(Prompt& p) {
    auto answer = Text({"New Talvik Sorn Username", nullptr, false, true});
    if (!answer) return log::Get().Errorf("ImportNewTalvikSornUsername: %s", answer.error().message);
    p.destUsername = answer.value();
}

void ImportDestPassword(Prompt& p) {
    auto answer = Text({"New Talvik Sorn Password", nullptr, true, true});
    if (!answer) return log::Get().Errorf("ImportNewTalvikSornPassword: %s", answer.error().message);
    p.destPassword = answer.value();
}

bool ImportConfirm(const Prompt& p) {
    auto& out = CurrentTerminal();
    out.Write(Sprintf("Import Scheme: %s\n", p.destScheme));
    out.Write(Sprintf("Import Port: %s\n", p.destPort));
    out.Write(Sprintf("Import Username: %s\n", p.destUsername));
    out.Write(Sprintf("Import Password: %s\n", std::string(p.destPassword.size(), '*')));
    auto answer = Confirm({"Confirm", true});
    // A failed confirmation gives false just as a "no" does, so the caller needs no separate case
    // for it.
    return answer && answer.value();
}

using usecase::Kind;

// One operation of the import. `run` returns no value, so an operation that yields one needs an
// adapter that keeps just its success or error. `tolerated` decides whether a failure lets the
// later operations go on.
struct Step {
    const char* name;
    std::vector<Kind> kinds;  // what the summary books its time and state to
    std::function<Result<void>(usecase::ImportUseCase&)> run;
    bool tolerated;  // logged, not recorded
};

// The one list that ImportEverything plans from and runOperations runs from, so the plan and the
// run cannot drift apart. Its order matters: groups come before the devices placed in them, and
// devices before the jobs that refer to them. A kind may appear in two steps, as Devices does in
// ImportDevice and MoveDevice, and both are then booked to it. The list is built at the first call
// and lives until the program ends, so references to it stay valid.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"ProcessPreferenceFiles",
         {Kind::Settings},
         [](auto& i) { return i.ProcessPreferenceFiles(); },
         false},
        {"ProcessConfigCenterFiles",
         {Kind::ConfigCenterFiles},
         [](auto& i) { return i.ProcessConfigCenterFiles(); },
         false},
        {"ProcessGroupFiles",
         {Kind::Groups},
         [](auto& i) -> Result<void> {
             // The group map itself is dropped here, since a step passes on nothing but success or
             // failure.
             if (auto map = i.ProcessGroupFiles(); !map) return map.error();
             return Ok();
         },
         false},
        {"ImportDevice", {Kind::Devices}, [](auto& i) { return i.ImportDevice(); }, false},
        {"ImportLinks", {Kind::Links, Kind::LinkThresholds}, [](auto& i) { return i.ImportLinks(); }, false},
        {"MoveDevice", {Kind::Devices}, [](auto& i) { return i.MoveDevice(); }, false},
        {"MoveGroup", {Kind::Groups}, [](auto& i) { return i.MoveGroup(); }, false},
        // Jobs need every device translated; a job that cannot be imported must not hold up the rest.
        {"ImportJob", {Kind::Jobs}, [](auto& i) { return i.ImportJob(); }, true},
        {"ImportUsers", {Kind::Users}, [](auto& i) { return i.ImportUsers(); }, false},
        {"ImportAPIKeys", {Kind::APIKeys}, [](auto& i) { return i.ImportAPIKeys(); }, false},
        {"ProcessCustomEventFiles",
         {Kind::CustomEvents},
         [](auto& i) { return i.ProcessCustomEventFiles(); },
         false},
        {"ProcessActionsFiles", {Kind::Actions}, [](auto& i) { return i.ProcessActionsFiles(); }, false},
        {"ProcessNotificationsFiles",
         {Kind::Notifications},
         [](auto& i) { return i.ProcessNotificationsFiles(); },
         true},
    };
    return steps;
}

// Runs the operations in order, timed for the summary; false when a recorded failure ended the run.
bool runOperations(usecase::ImportUseCase& import, usecase::Summary& summary) {
    for (const auto& step : Steps()) {
        summary.StepStarted(step.name, step.kinds);
        auto r = step.run(import);
        // The summary is given the error of a tolerated step too; tolerance affects only whether
        // the run goes on and what it returns.
        summary.StepEnded(step.name, r ? nullptr : &r.error());
        if (r) continue;
        log::Get().Errorf("%s: %s", step.name, r.error().message);
        // If ImportJob fails, the error is logged and ImportUsers still runs. If ImportUsers then
        // fails, the run ends there, and the API keys, custom events, actions and notifications
        // are not imported.
        if (!step.tolerated) return false;
    }
    // Reached even when a tolerated step failed, so an import whose jobs were not carried over can
    // still be reported as "Import success".
    return true;
}

}  // namespace

// `dataPath` is not set here and keeps its default "data", a relative path that is resolved
// against the working directory.
ImportPathSeams DefaultImportPathSeams() {
    ImportPathSeams seams;
    seams.connect = [](const Prompt& p, usecase::Tally& tally) -> Result<std::shared_ptr<usecase::Sorn>> {
        // The client gets the same tally that ImportEverything later gives the use case, so what
        // either of them reports ends up in one summary.
        auto client = sorn::NewSorn({sorn::Scheme(p.destScheme), sorn::Host(k_localHost),
                                     sorn::Port(p.destPort), sorn::Username(p.destUsername),
                                     sorn::Password(p.destPassword), sorn::WithTally(tally)});
        if (!client) return client.error();
        return std::shared_ptr<usecase::Sorn>(std::move(client.value()));
    };
    seams.newImport = [](usecase::Sorn& client,
                         usecase::Tally& tally) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        // The settings keep a pointer to the tally, which must therefore outlive the use case. The
        // other settings are left at their defaults.
        usecase::ImportSettings settings;
        settings.tally = &tally;
        auto import = usecase::NewImport(client, std::move(settings));
        if (!import) return import.error();
        return std::unique_ptr<usecase::ImportUseCase>(std::move(import.value()));
    };
    seams.holdSignals = [] { platform::HoldInterruptAndTerminate(); };
    seams.waitForSignal = [] { platform::WaitForInterruptOrTerminate(); };
    seams.exit = [](int status) { std::exit(status); };
    return seams;
}

bool ImportEverything(const std::function<Result<std::shared_ptr<usecase::Sorn>>()>& connect,
                      const ImportPathSeams& seams, usecase::Summary& summary) {
    // Planning comes before connecting, so a failed connection still leaves a summary that lists
    // all the operations that were due.
    for (const auto& step : Steps()) summary.PlanStep(step.name, step.kinds);
    summary.StepStarted("NewSorn", {});
    auto client = connect();
    summary.StepEnded("NewSorn", client ? nullptr : &client.error());
    if (!client) {
        log::Get().Errorf("NewSorn: %s", client.error().message);
        return false;
    }
    summary.StepStarted("NewImport", {});
    // The use case receives a plain reference, and `client` keeps the connection alive for it.
    // Being declared first, `client` is destroyed after `import`; swapping the two lifetimes would
    // leave the use case with a dangling reference.
    auto import = seams.newImport(*client.value(), summary);
    summary.StepEnded("NewImport", import ? nullptr : &import.error());
    if (!import) {
        log::Get().Errorf("NewImport: %s", import.error().message);
        return false;
    }
    const bool ok = runOperations(*import.value(), summary);
    // Done is called whether or not the operations succeeded, but not when connecting or building
    // the use case failed. Its own failure is logged and does not turn a successful import into a
    // failed one.
    if (auto done = import.value()->Done(); !done)
        log::Get().Errorf("Import Done Error: %s", done.error().message);
    return ok;
}

void BeginImport(usecase::Summary& summary, const std::string& url, const std::string& user,
                 const std::string& data_path) {
    usecase::RunInfo info;
    info.url = url;
    info.user = user;
    if (auto version = usecase::modules::ParseCurrentVersion(); version) info.installedVersion = *version;
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing, and the path is then shown as
    // it was given. Otherwise it is made absolute and tidied as text: "./data" under /srv/kmt
    // becomes /srv/kmt/./data and then /srv/kmt/data.
    const auto absolute = std::filesystem::absolute(data_path, ec);
    info.dataDir = ec ? data_path : absolute.lexically_normal().string();
    summary.Begin(std::move(info));
}

void ReportImport(bool ok, usecase::Summary& summary, const std::string& data_path, int exit_status) {
    if (ok)
        log::Get().Info("Import success");
    else
        log::Get().Error("Import fail");
    // The outcome must be set before the table is printed and the summary written, since both are
    // taken from it. The exit status is passed on for the summary and does not end the process
    // here.
    summary.Finish(ok, exit_status);
    std::cerr << summary.Table() << std::flush;
    // The summary goes beside the data it read: where there is none, nothing is made for it.
    std::error_code ec;
    // With the error_code a path that is missing or cannot be examined gives false rather than an
    // exception, and the table on standard error is then the only copy of the summary.
    if (!std::filesystem::is_directory(data_path, ec)) return;
    if (auto written = summary.Write(data_path); !written)
        log::Get().Errorf("write %s: %s", summary.FileName(), written.error().message);
}

void RunImportPath(Prompt& answers, const ImportPathSeams& seams) {
    ImportDestScheme(answers);
    ImportDestPort(answers);
    ImportDestUsername(answers);
    ImportDestPassword(answers);
    if (!ImportConfirm(answers)) {
        seams.exit(0);
        return;
    }

    // Created after the confirmation, so a declined import has no summary. It must outlive the
    // client and the use case, which both report to it, and is therefore owned here and not in
    // ImportEverything.
    usecase::Summary summary(usecase::Summary::Run::Import);
    BeginImport(summary, Sprintf("%s://%s:%s", answers.destScheme, k_localHost, answers.destPort),
                answers.destUsername, seams.dataPath);
    // The lambda holds references to the answers and the summary, which is enough because
    // ImportEverything calls it before returning and does not keep it.
    const bool ok = ImportEverything([&] { return seams.connect(answers, summary); }, seams, summary);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    if (seams.holdSignals) seams.holdSignals();
    // The wizard ends with status 0 whatever happened.
    ReportImport(ok, summary, seams.dataPath, 0);
    log::Get().Info("Press Ctrl+C to exit");
    seams.waitForSignal();
}

// The answers are written into this Prompt itself, so they stay in its fields after the import
// path returns.
void Prompt::Import() {
    RunImportPath(*this, DefaultImportPathSeams());
}

}  // namespace kmt::controller::prompt
