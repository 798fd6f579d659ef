#include "controller/prompt/export.hpp"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "threex/threex.hpp"
#include "usecase/export.hpp"

namespace kmt::controller::prompt {

namespace {

// The wizard connects to the legacy server installed on this host.
constexpr const char* k_localHost = "127.0.0.1";

// Asks one question; on an error logs it with `failure_format` and leaves `field` as it was.
void ask(Result<std::string> answer, const char* failure_format, std::string& field) {
    if (!answer) {
        log::Get().Errorf(failure_format, answer.error().message);
        return;
    }
    field = std::move(*answer);
}

// One "*" per character of the text (UTF-8 continuation bytes do not start a character).
std::string stars(const std::string& text) {
    std::string out;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) out += '*';
    return out;
}

// Runs the whole export in its fixed order; false once an operation failed (it has been logged).
bool exportEverything(usecase::ExportUseCase& u) {
    if (auto r = u.ExportPreference(); !r) return log::Get().Errorf("ExportPreference: %s", r.error().message), false;
    auto groups = u.ExportGroup();
    if (!groups) return log::Get().Errorf("ExportGroup: %s", groups.error().message), false;
    if (auto r = u.ExportDevices(); !r) return log::Get().Errorf("ExportDevices: %s", r.error().message), false;
    std::vector<std::int64_t> ids;
    if (*groups)
        for (const auto& group : **groups) ids.push_back(group.ID);
    if (auto r = u.ExportLinks(ids); !r) return log::Get().Errorf("ExportLinks: %s", r.error().message), false;
    if (auto r = u.ExportConfigCenter(); !r)
        return log::Get().Errorf("ExportConfigCenter: %s", r.error().message), false;
    if (auto r = u.ExportCustomEvent(); !r)
        return log::Get().Errorf("ExportCustomEvent: %s", r.error().message), false;
    if (auto r = u.ExportActions(); !r) return log::Get().Errorf("ExportActions: %s", r.error().message), false;
    if (auto r = u.ExportNotifications(); !r)
        return log::Get().Errorf("ExportNotifications: %s", r.error().message), false;
    if (auto r = u.ExportJobs(); !r) return log::Get().Errorf("ExportJobs: %s", r.error().message), false;
    if (auto r = u.ExportUsers(); !r) return log::Get().Errorf("ExportUsers: %s", r.error().message), false;
    if (auto r = u.ExportAPIKeys(); !r) return log::Get().Errorf("ExportAPIKeys: %s", r.error().message), false;
    return true;
}

// Connects, exports and logs out; false when anything failed.
bool connectAndExport(const Prompt& answers, const ExportWizard& wizard) {
    auto client = wizard.new_threex(answers.sourceScheme, k_localHost, answers.sourcePort, answers.sourceUsername,
                                    answers.sourcePassword);
    if (!client) {
        log::Get().Errorf("NewThreeX: %s", client.error().message);
        return false;
    }
    auto use_case = wizard.new_export(**client);
    if (!use_case) {
        log::Get().Errorf("NewExport: %s", use_case.error().message);
        return false;
    }
    const bool ok = exportEverything(**use_case);
    if (auto r = (*use_case)->Done(); !r) log::Get().Errorf("Export Done Error: %s", r.error().message);
    return ok;
}

}  // namespace

ExportWizard DefaultExportWizard() {
    ExportWizard wizard;
    wizard.new_threex = [](const std::string& scheme, const std::string& host, const std::string& port,
                           const std::string& username,
                           const std::string& password) -> Result<std::unique_ptr<usecase::ThreeX>> {
        auto client = threex::NewThreeX(
            {threex::Scheme(scheme), threex::Host(host), threex::Port(port), threex::Username(username),
             threex::Password(password)});
        if (!client) return client.error();
        return std::unique_ptr<usecase::ThreeX>(std::move(*client));
    };
    wizard.new_export = [](usecase::ThreeX& client) { return usecase::NewExport(client); };
    wizard.hold_signals = [] { platform::HoldInterruptAndTerminate(); };
    wizard.wait_for_signal = [] { platform::WaitForInterruptOrTerminate(); };
    wizard.exit = [](int status) {
        std::cout.flush();
        std::exit(status);
    };
    return wizard;
}

void RunExportWizard(Prompt& answers, const ExportWizard& wizard) {
    ask(Select({"Existing Talvik Scheme", {"http", "https"}, true}), "ExportExistingTalvikScheme: %s",
        answers.sourceScheme);
    ask(Text({"Existing Talvik Service Port", portValidate, false, true}), "ExportExistingTalvikPort: %s",
        answers.sourcePort);
    ask(Text({"Existing Talvik Username", nullptr, false, true}), "ExportExistingTalvikUsername: %s",
        answers.sourceUsername);
    ask(Text({"Existing Talvik Password", nullptr, true, true}), "ExportExistingTalvikPassword: %s",
        answers.sourcePassword);

    auto& terminal = CurrentTerminal();
    terminal.Write(Sprintf("Export Scheme: %s\n", answers.sourceScheme));
    terminal.Write(Sprintf("Export Port: %s\n", answers.sourcePort));
    terminal.Write(Sprintf("Export Username: %s\n", answers.sourceUsername));
    terminal.Write(Sprintf("Export Password: %s\n", stars(answers.sourcePassword)));
    auto confirmed = Confirm({"Confirm", true});
    if (!confirmed || !*confirmed) {
        // Declining ends the program at once: nothing was started, so there is nothing to report.
        wizard.exit(0);
        return;
    }

    const bool exported = connectAndExport(answers, wizard);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    wizard.hold_signals();
    if (exported)
        log::Get().Info("Export success");
    else
        log::Get().Error("Export fail");
    log::Get().Info("Press Ctrl+C to exit");
    wizard.wait_for_signal();
}

void Prompt::Export() { RunExportWizard(*this, DefaultExportWizard()); }

}  // namespace kmt::controller::prompt
