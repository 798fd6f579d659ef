/*
 * Asks for the legacy server's connection settings, exports its data from this host and reports
 * how it went. RunExportWizard fills the answers and passes one summary through BeginExport,
 * ExportEverything and ReportExport, in that order; the use case reports to that same summary as
 * its tally. The callables in ExportWizard stand for the client, the use case, the signals and the
 * process exit, so the path can be driven without the real ones. Operations run one after another
 * up to the first failure, and `prepared` carries to the report whether this run may write into
 * the data directory.
 */
#include "controller/prompt/export.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "controller/prompt/validate.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "threex/threex.hpp"
#include "usecase/export.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::controller::prompt {

namespace {

// The wizard connects to the legacy server installed on this host.
constexpr const char* k_localHost = "127.0.0.1";

// Asks one question; on an error logs it with `failure_format` and leaves `field` as it was.
void ask(Result<std::string> answer, const char* failure_format, std::string& field) {
    // A failed question does not stop the wizard: the remaining questions are still asked, and the
    // confirmation shows whatever the field held before.
    if (!answer) {
        log::Get().Errorf(failure_format, answer.error().message);
        return;
    }
    field = std::move(*answer);
}

// One "*" per character of the text (UTF-8 continuation bytes do not start a character).
std::string stars(const std::string& text) {
    // A continuation byte has the top bits 10, so masking it with 0xC0 gives 0x80. For "p"
    // followed by an e with an acute accent the bytes are 70 C3 A9, which mask to 40, C0 and 80:
    // the last is skipped and two stars come out.
    std::string out;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) out += '*';
    return out;
}

using usecase::Kind;

// The export's operations and the kinds each feeds, in their order.
const std::pair<const char*, std::vector<Kind>> k_steps[] = {
    {"ExportPreference", {Kind::Settings}},
    {"ExportGroup", {Kind::Groups}},
    {"ExportDevices", {Kind::Devices}},
    {"ExportLinks", {Kind::Links, Kind::LinkThresholds}},
    {"ExportConfigCenter", {Kind::ConfigCenterFiles}},
    {"ExportCustomEvent", {Kind::CustomEvents}},
    {"ExportActions", {Kind::Actions}},
    {"ExportNotifications", {Kind::Notifications}},
    {"ExportJobs", {Kind::Jobs}},
    {"ExportUsers", {Kind::Users}},
    {"ExportAPIKeys", {Kind::APIKeys}},
};

// Looks the operation up by the text of its name, not by pointer. The result is a reference into
// k_steps, so the loop must bind its entries by reference; an unknown name gets the static empty
// list, which stays valid after the return.
const std::vector<Kind>& KindsOf(const char* name) {
    static const std::vector<Kind> none;
    for (const auto& [step, kinds] : k_steps)
        if (std::string_view(step) == name) return kinds;
    return none;
}

// Runs one operation, timed for the summary; a failure is logged with the operation's name.
template <class Operation>
auto step(usecase::Summary& summary, const char* name, Operation&& operation) {
    // The name is both the label in the log and the key into k_steps, so it must be spelled as it
    // is there; otherwise the operation's time is booked to no kind.
    summary.StepStarted(name, KindsOf(name));
    auto result = operation();
    // A null error means success. The pointer refers into the local `result`, which is returned
    // afterwards so that a caller can use the value, as ExportLinks needs the groups.
    summary.StepEnded(name, result ? nullptr : &result.error());
    if (!result) log::Get().Errorf("%s: %s", name, result.error().message);
    return result;
}

// Runs the whole export in its fixed order; false once an operation failed (it has been logged).
bool exportEverything(usecase::ExportUseCase& u, usecase::Summary& s) {
    // The order of these calls decides what runs, while k_steps decides what ExportEverything
    // plans, so a change to one needs the same change in the other. If ExportLinks fails, for
    // example, ExportConfigCenter and all that follow it are planned but not started.
    if (!step(s, "ExportPreference", [&] { return u.ExportPreference(); })) return false;
    auto groups = step(s, "ExportGroup", [&] { return u.ExportGroup(); });
    if (!groups) return false;
    if (!step(s, "ExportDevices", [&] { return u.ExportDevices(); })) return false;
    // The links are exported by group, so the result of ExportGroup is kept past its own step to
    // supply the IDs.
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

// The export writes its data directory beside the program.
std::string DataPath() {
    // When the program's own directory cannot be found, "data" under the current working directory
    // takes its place.
    auto dir = platform::ExecutableDir();
    return dir ? (*dir / "data").string() : std::filesystem::absolute("data").string();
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
    wizard.new_export = [](usecase::ThreeX& client, usecase::Tally& tally) {
        auto setup = usecase::DefaultExportSetup();
        // The setup holds a pointer to the tally, not a copy, so the tally must outlive the use
        // case. RunExportWizard ensures it by declaring the summary before ExportEverything builds
        // anything.
        setup.tally = &tally;
        return usecase::NewExport(client, setup);
    };
    wizard.hold_signals = [] { platform::HoldInterruptAndTerminate(); };
    wizard.wait_for_signal = [] { platform::WaitForInterruptOrTerminate(); };
    wizard.exit = [](int status) {
        std::cout.flush();
        // std::exit does not unwind the stack, so the destructors of the callers' local objects do
        // not run.
        std::exit(status);
    };
    return wizard;
}

void BeginExport(usecase::Summary& summary, const std::string& url, const std::string& user) {
    usecase::RunInfo info;
    info.url = url;
    info.user = user;
    // An installed version that cannot be read does not stop the export; the field just keeps its
    // initial value.
    if (auto version = usecase::modules::ParseCurrentVersion(); version) info.installedVersion = *version;
    info.dataDir = DataPath();
    summary.Begin(std::move(info));
}

bool ExportEverything(const OpenThreeX& open, const ExportWizard& wizard, usecase::Summary& summary,
                      bool& prepared) {
    // Cleared first so that both early returns below leave it false, whatever the caller passed
    // in.
    prepared = false;
    // All operations are planned before the client is opened, so that the summary knows of them
    // even when the connection fails and none is started.
    for (const auto& [name, kinds] : k_steps) summary.PlanStep(name, kinds);
    summary.StepStarted("NewThreeX", {});
    auto client = open();
    summary.StepEnded("NewThreeX", client ? nullptr : &client.error());
    if (!client) {
        log::Get().Errorf("NewThreeX: %s", client.error().message);
        return false;
    }
    summary.StepStarted("NewExport", {});
    auto use_case = wizard.new_export(**client, summary);
    summary.StepEnded("NewExport", use_case ? nullptr : &use_case.error());
    if (!use_case) {
        log::Get().Errorf("NewExport: %s", use_case.error().message);
        return false;
    }
    // Set as soon as the use case exists, before any operation runs: an export that fails halfway
    // still gets its summary written to the data directory.
    prepared = true;
    const bool ok = exportEverything(**use_case, summary);
    // Done runs after a failed operation as well as after a full export. Its own failure is logged
    // but leaves the result as the operations made it.
    if (auto r = (*use_case)->Done(); !r) log::Get().Errorf("Export Done Error: %s", r.error().message);
    return ok;
}

void ReportExport(bool ok, usecase::Summary& summary, bool prepared, int exit_status) {
    if (ok)
        log::Get().Info("Export success");
    else
        log::Get().Error("Export fail");
    // Finish comes before Table and Write so that both show the final outcome. The exit status is
    // handed to the summary; nothing here ends the process.
    summary.Finish(ok, exit_status);
    std::cerr << summary.Table() << std::flush;
    // A data directory this run did not prepare may hold an earlier export: it stays as it was.
    if (!prepared) return;
    if (auto written = summary.Write(DataPath()); !written)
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
    // A confirmation that failed counts as a refusal, so the export starts after a clear yes and
    // not otherwise.
    if (!confirmed || !*confirmed) {
        // Declining ends the program at once: nothing was started, so there is nothing to report.
        wizard.exit(0);
        return;
    }

    usecase::Summary summary(usecase::Summary::Run::Export);
    BeginExport(summary, Sprintf("%s://%s:%s", answers.sourceScheme, k_localHost, answers.sourcePort),
                answers.sourceUsername);
    bool prepared = false;
    const bool exported = ExportEverything(
        [&] {
            return wizard.new_threex(answers.sourceScheme, k_localHost, answers.sourcePort,
                                     answers.sourceUsername, answers.sourcePassword);
        },
        wizard, summary, prepared);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    wizard.hold_signals();
    // The wizard ends with status 0 whatever happened.
    ReportExport(exported, summary, prepared, 0);
    log::Get().Info("Press Ctrl+C to exit");
    wizard.wait_for_signal();
}

void Prompt::Export() {
    RunExportWizard(*this, DefaultExportWizard());
}

}  // namespace kmt::controller::prompt
