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

run::Connection AskConnection(const ConnectionQuestions& q, std::string& scheme, std::string& port,
                              std::string& username, std::string& password) {
    ask(Select({q.scheme.label, {"http", "https"}, true}), q.scheme.failure_format, scheme);
    ask(Text({q.port.label, portValidate, false, true}), q.port.failure_format, port);
    ask(Text({q.username.label, nullptr, false, true}), q.username.failure_format, username);
    ask(Text({q.password.label, nullptr, true, true}), q.password.failure_format, password);
    return {scheme, k_localHost, port, username, password};
}

void ConfirmRunAndWait(const char* title, const run::Connection& c, run::WholeRun& whole_run,
                       const run::ProcessSeams& process) {
    auto& terminal = CurrentTerminal();
    terminal.Write(Sprintf("%s Scheme: %s\n", title, c.scheme));
    terminal.Write(Sprintf("%s Port: %s\n", title, c.port));
    terminal.Write(Sprintf("%s Username: %s\n", title, c.username));
    terminal.Write(Sprintf("%s Password: %s\n", title, Stars(c.password)));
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
