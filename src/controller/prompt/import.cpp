// The wizard's import path: asks for the new server's connection settings, imports everything
// in one fixed order, reports, and waits for the user to close the program.
#include "usecase/import.hpp"

#include <cstdlib>
#include <iostream>

#include "controller/prompt/import_path.hpp"
#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"
#include "usecase/counting_clients.hpp"

namespace kmt::controller::prompt {

namespace {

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
    return answer && answer.value();
}

struct Step {
    const char* name;
    std::function<Result<void>(usecase::ImportUseCase&)> run;
    bool tolerated;  // logged, not recorded
};

// Runs the operations in order, timed for the summary; false when a recorded failure ended the run.
bool runOperations(usecase::ImportUseCase& import, usecase::Summary& summary) {
    const Step steps[] = {
        {"ProcessPreferenceFiles", [](auto& i) { return i.ProcessPreferenceFiles(); }, false},
        {"ProcessConfigCenterFiles", [](auto& i) { return i.ProcessConfigCenterFiles(); }, false},
        {"ProcessGroupFiles",
         [](auto& i) -> Result<void> {
             if (auto map = i.ProcessGroupFiles(); !map) return map.error();
             return Ok();
         },
         false},
        {"ImportDevice", [](auto& i) { return i.ImportDevice(); }, false},
        {"ImportLinks", [](auto& i) { return i.ImportLinks(); }, false},
        {"MoveDevice", [](auto& i) { return i.MoveDevice(); }, false},
        {"MoveGroup", [](auto& i) { return i.MoveGroup(); }, false},
        // Jobs need every device translated; a job that cannot be imported must not hold up the rest.
        {"ImportJob", [](auto& i) { return i.ImportJob(); }, true},
        {"ImportUsers", [](auto& i) { return i.ImportUsers(); }, false},
        {"ImportAPIKeys", [](auto& i) { return i.ImportAPIKeys(); }, false},
        {"ProcessCustomEventFiles", [](auto& i) { return i.ProcessCustomEventFiles(); }, false},
        {"ProcessActionsFiles", [](auto& i) { return i.ProcessActionsFiles(); }, false},
        {"ProcessNotificationsFiles", [](auto& i) { return i.ProcessNotificationsFiles(); }, true},
    };
    for (const auto& step : steps) {
        summary.Started(step.name);
        auto r = step.run(import);
        summary.Ended(step.name, static_cast<bool>(r));
        if (r) continue;
        log::Get().Errorf("%s: %s", step.name, r.error().message);
        if (!step.tolerated) return false;
    }
    return true;
}

}  // namespace

ImportPathSeams DefaultImportPathSeams() {
    ImportPathSeams seams;
    seams.installation = std::make_shared<usecase::modules::InstallationOnce>();
    seams.connect = [installation =
                         seams.installation](const Prompt& p) -> Result<std::shared_ptr<usecase::Sorn>> {
        auto client =
            sorn::NewSorn({sorn::Scheme(p.destScheme), sorn::Host("127.0.0.1"), sorn::Port(p.destPort),
                           sorn::Username(p.destUsername), sorn::Password(p.destPassword),
                           sorn::InstalledVersion(installation->Get().version)});
        if (!client) return client.error();
        return std::shared_ptr<usecase::Sorn>(std::move(client.value()));
    };
    seams.newImport = [installation = seams.installation](
                          usecase::Sorn& client,
                          usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        usecase::ImportSettings settings;
        settings.summary = &summary;
        settings.installation = installation->Get();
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
    auto client = connect();
    if (!client) {
        log::Get().Errorf("NewSorn: %s", client.error().message);
        return false;
    }
    // The config-center files go under the new server's data root, where the summary looks for them.
    const char* root = std::getenv("TalvikPro_Data");
    usecase::CountingSorn counted(*client.value(), summary, root ? root : "");
    auto import = seams.newImport(counted, summary);
    if (!import) {
        log::Get().Errorf("NewImport: %s", import.error().message);
        return false;
    }
    const bool ok = runOperations(*import.value(), summary);
    if (auto done = import.value()->Done(); !done)
        log::Get().Errorf("Import Done Error: %s", done.error().message);
    return ok;
}

void ReportImport(bool ok, usecase::Summary& summary, const std::string& data_path) {
    if (ok)
        log::Get().Info("Import success");
    else
        log::Get().Error("Import fail");
    summary.Finish(data_path, ok);
    std::cerr << summary.Table() << std::flush;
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

    usecase::Summary summary(usecase::Summary::Run::Import);
    const bool ok = ImportEverything([&] { return seams.connect(answers); }, seams, summary);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    if (seams.holdSignals) seams.holdSignals();
    ReportImport(ok, summary, seams.dataPath);
    log::Get().Info("Press Ctrl+C to exit");
    seams.waitForSignal();
}

void Prompt::Import() {
    RunImportPath(*this, DefaultImportPathSeams());
}

}  // namespace kmt::controller::prompt
