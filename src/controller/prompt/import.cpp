// The wizard's import path: asks for the new server's connection settings, imports everything
// in one fixed order, reports, and waits for the user to close the program.
#include "usecase/import.hpp"

#include <cstdlib>

#include "controller/prompt/import_path.hpp"
#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"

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

// Runs the operations in order; false when a recorded failure ended the run.
bool runOperations(usecase::ImportUseCase& import) {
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
        auto r = step.run(import);
        if (r) continue;
        log::Get().Errorf("%s: %s", step.name, r.error().message);
        if (!step.tolerated) return false;
    }
    return true;
}

}  // namespace

ImportPathSeams DefaultImportPathSeams() {
    ImportPathSeams seams;
    seams.connect = [](const Prompt& p) -> Result<std::shared_ptr<void>> {
        auto client =
            sorn::NewSorn({sorn::Scheme(p.destScheme), sorn::Host("127.0.0.1"), sorn::Port(p.destPort),
                           sorn::Username(p.destUsername), sorn::Password(p.destPassword)});
        if (!client) return client.error();
        return std::shared_ptr<void>(std::shared_ptr<sorn::Sorn>(std::move(client.value())));
    };
    seams.newImport =
        [](const std::shared_ptr<void>& client) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        auto import = usecase::NewImport(*static_cast<sorn::Sorn*>(client.get()));
        if (!import) return import.error();
        return std::unique_ptr<usecase::ImportUseCase>(std::move(import.value()));
    };
    seams.waitForSignal = [] { platform::WaitForInterruptOrTerminate(); };
    seams.exit = [](int status) { std::exit(status); };
    return seams;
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

    bool failed = false;
    std::shared_ptr<void> client;
    if (auto connected = seams.connect(answers); !connected) {
        log::Get().Errorf("NewSorn: %s", connected.error().message);
        failed = true;
    } else {
        client = std::move(connected.value());
        if (auto import = seams.newImport(client); !import) {
            log::Get().Errorf("NewImport: %s", import.error().message);
            failed = true;
        } else {
            failed = !runOperations(*import.value());
            if (auto done = import.value()->Done(); !done) {
                log::Get().Errorf("Import Done Error: %s", done.error().message);
            }
        }
    }

    if (failed) {
        log::Get().Error("Import fail");
    } else {
        log::Get().Info("Import success");
    }
    log::Get().Info("Press Ctrl+C to exit");
    seams.waitForSignal();
}

void Prompt::Import() {
    RunImportPath(*this, DefaultImportPathSeams());
}

}  // namespace kmt::controller::prompt
