#include "controller/prompt/ask.hpp"

#include "base/format.hpp"
#include "controller/prompt/prompt.hpp"
#include "controller/prompt/validate.hpp"
#include "log/log.hpp"

namespace kmt::controller::prompt {

namespace {

constexpr const char* k_localHost = "127.0.0.1";

void ask(Result<std::string> answer, const char* failure_format, std::string& field) {
    if (!answer) {
        log::Get().Errorf(failure_format, answer.error().message);
        return;
    }
    field = std::move(*answer);
}

}  // namespace

void RunWizardHalf(const WizardHalf& half, Prompt& answers, run::WholeRun whole_run,
                   const run::ProcessSeams& process) {
    const auto& [scheme, port, username, password] = half.questions;
    ask(Select({scheme.label, {"http", "https"}, true}), scheme.failure_format, answers.*scheme.answer);
    ask(Text({port.label, portValidate, false, true}), port.failure_format, answers.*port.answer);
    ask(Text({username.label, nullptr, false, true}), username.failure_format, answers.*username.answer);
    ask(Text({password.label, nullptr, true, true}), password.failure_format, answers.*password.answer);
    const run::Connection c = {answers.*scheme.answer, k_localHost, answers.*port.answer,
                               answers.*username.answer, answers.*password.answer};

    auto& terminal = CurrentTerminal();
    terminal.Write(Sprintf("%s Scheme: %s\n", half.title, c.scheme));
    terminal.Write(Sprintf("%s Port: %s\n", half.title, c.port));
    terminal.Write(Sprintf("%s Username: %s\n", half.title, c.username));
    terminal.Write(Sprintf("%s Password: %s\n", half.title, Stars(c.password)));
    auto confirmed = Confirm({"Confirm", true});
    if (!confirmed || !*confirmed) {
        process.exit(0);
        return;
    }
    whole_run.Run(c);
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    process.hold_signals();
    whole_run.Report();
    log::Get().Info("Press Ctrl+C to exit");
    process.wait_for_signal();
}

}  // namespace kmt::controller::prompt
