#include "controller/prompt/export.hpp"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "threex/threex.hpp"
#include "usecase/counting_clients.hpp"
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

// Runs one operation, timed for the summary; a failure is logged with the operation's name.
template <class Operation>
auto step(usecase::Summary& summary, const char* name, Operation&& operation) {
    summary.Started(name);
    auto result = operation();
    summary.Ended(name, static_cast<bool>(result));
    if (!result) log::Get().Errorf("%s: %s", name, result.error().message);
    return result;
}

// Runs the whole export in its fixed order; false once an operation failed (it has been logged).
bool exportEverything(usecase::ExportUseCase& u, usecase::Summary& s) {
    if (!step(s, "ExportPreference", [&] { return u.ExportPreference(); })) return false;
    auto groups = step(s, "ExportGroup", [&] { return u.ExportGroup(); });
    if (!groups) return false;
    if (!step(s, "ExportDevices", [&] { return u.ExportDevices(); })) return false;
    const auto ids = usecase::GroupIDs(*groups);
    if (!step(s, "ExportLinks", [&] { return u.ExportLinks(ids); })) return false;
    if (!step(s, "ExportConfigCenter", [&] { return u.ExportConfigCenter(); })) return false;
    if (!step(s, "ExportCustomEvent", [&] { return u.ExportCustomEvent(); })) return false;
    if (!step(s, "ExportActions", [&] { return u.ExportActions(); })) return false;
    if (!step(s, "ExportNotifications", [&] { return u.ExportNotifications(); })) return false;
    if (!step(s, "ExportJobs", [&] { return u.ExportJobs(); })) return false;
    if (!step(s, "ExportUsers", [&] { return u.ExportUsers(); })) return false;
    if (!step(s, "ExportAPIKeys", [&] { return u.ExportAPIKeys(); })) return false;
    return true;
}

}  // namespace

ExportWizard DefaultExportWizard() {
    ExportWizard wizard;
    wizard.new_threex = [](const std::string& scheme, const std::string& host, const std::string& port,
                           const std::string& username,
                           const std::string& password) -> Result<std::unique_ptr<usecase::ThreeX>> {
        auto client = threex::NewThreeX({threex::Scheme(scheme), threex::Host(host), threex::Port(port),
                                         threex::Username(username), threex::Password(password)});
        if (!client) return client.error();
        return std::unique_ptr<usecase::ThreeX>(std::move(*client));
    };
    wizard.new_export = [](usecase::ThreeX& client) {
        return usecase::NewExport(client, usecase::DefaultExportSetup(usecase::modules::ReadInstallation()));
    };
    wizard.hold_signals = [] { platform::HoldInterruptAndTerminate(); };
    wizard.wait_for_signal = [] { platform::WaitForInterruptOrTerminate(); };
    wizard.exit = [](int status) {
        std::cout.flush();
        std::exit(status);
    };
    return wizard;
}

bool ExportEverything(const OpenThreeX& open, const ExportWizard& wizard, usecase::Summary& summary) {
    auto client = open();
    if (!client) {
        log::Get().Errorf("NewThreeX: %s", client.error().message);
        return false;
    }
    usecase::CountingThreeX counted(**client, summary);
    auto use_case = wizard.new_export(counted);
    if (!use_case) {
        log::Get().Errorf("NewExport: %s", use_case.error().message);
        return false;
    }
    const bool ok = exportEverything(**use_case, summary);
    if (auto r = (*use_case)->Done(); !r) log::Get().Errorf("Export Done Error: %s", r.error().message);
    return ok;
}

void ReportExport(bool ok, usecase::Summary& summary) {
    if (ok)
        log::Get().Info("Export success");
    else
        log::Get().Error("Export fail");
    // The export writes its data directory beside the program.
    auto dir = platform::ExecutableDir();
    const std::string data_path = dir ? (*dir / "data").string() : std::string("data");
    summary.Finish(data_path, ok);
    std::cerr << summary.Table() << std::flush;
    if (auto written = summary.Write(data_path); !written)
        log::Get().Errorf("write %s: %s", summary.FileName(), written.error().message);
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

    usecase::Summary summary(usecase::Summary::Run::Export);
    const bool exported = ExportEverything(
        [&] {
            return wizard.new_threex(answers.sourceScheme, k_localHost, answers.sourcePort,
                                     answers.sourceUsername, answers.sourcePassword);
        },
        wizard, summary);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    wizard.hold_signals();
    ReportExport(exported, summary);
    log::Get().Info("Press Ctrl+C to exit");
    wizard.wait_for_signal();
}

void Prompt::Export() {
    RunExportWizard(*this, DefaultExportWizard());
}

}  // namespace kmt::controller::prompt
