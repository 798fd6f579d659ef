#include "controller/prompt/ask.hpp"

#include <cstddef>
#include <iostream>
#include <string>
#include <tuple>

#include "base/format.hpp"
#include "controller/prompt/prompt.hpp"
#include "controller/prompt/validate.hpp"
#include "log/log.hpp"

namespace kmt::controller::prompt {

namespace {

constexpr const char* k_localHost = "127.0.0.1";

// A half's title (the word its confirmation lines start with) and the answers it fills: the
// scheme, the port, the username and the password.
struct HalfAnswers {
    const char* title;
    std::string Prompt::*answers[4];
};

const HalfAnswers k_halves[] = {
    {"Export",
     {&Prompt::sourceScheme, &Prompt::sourcePort, &Prompt::sourceUsername, &Prompt::sourcePassword}},
    {"Import", {&Prompt::destScheme, &Prompt::destPort, &Prompt::destUsername, &Prompt::destPassword}},
};

// One question: its label, and the format its failure is logged with ("<Format>: %s").
struct Question {
    const char* label;
    const char* failure_format;
};

// The questions for the scheme, the port, the username and the password, as the export half and
// the import half word them.
const Question k_questions[4][2] = {
    {{"Existing Talvik Scheme", "ExportExistingTalvikScheme: %s"},
     {"New Talvik Sorn Scheme", "ImportNewTalvikSornScheme: %s"}},
    {{"Existing Talvik Service Port", "ExportExistingTalvikPort: %s"},
     {"New Talvik Sorn Service Port", "ImportNewTalvikSornPort: %s"}},
    {{"Existing Talvik Username", "ExportExistingTalvikUsername: %s"},
     {"New Talvik Sorn Username", "ImportNewTalvikSornUsername: %s"}},
    {{"Existing Talvik Password", "ExportExistingTalvikPassword: %s"},
     {"New Talvik Sorn Password", "ImportNewTalvikSornPassword: %s"}},
};

void ask(Result<std::string> answer, const char* failure_format, std::string& field) {
    if (!answer) {
        log::Get().Errorf(failure_format, answer.error().message);
        return;
    }
    field = std::move(*answer);
}

}  // namespace

void RunWizardHalf(Half which, Prompt& answers, run::WholeRun whole_run, const run::ProcessSeams& process,
                   const std::function<void()>& before_run) {
    const auto column = static_cast<std::size_t>(which);
    const HalfAnswers& half = k_halves[column];
    const auto& [scheme, port, username, password] = std::tie(k_questions[0][column], k_questions[1][column],
                                                              k_questions[2][column], k_questions[3][column]);
    const auto& [schemeAnswer, portAnswer, usernameAnswer, passwordAnswer] = half.answers;
    ask(Select({scheme.label, {"http", "https"}, true}), scheme.failure_format, answers.*schemeAnswer);
    ask(Text({port.label, portValidate, false, true}), port.failure_format, answers.*portAnswer);
    ask(Text({username.label, nullptr, false, true}), username.failure_format, answers.*usernameAnswer);
    ask(Text({password.label, nullptr, true, true}), password.failure_format, answers.*passwordAnswer);
    const run::Connection c = {answers.*schemeAnswer, k_localHost, answers.*portAnswer,
                               answers.*usernameAnswer, answers.*passwordAnswer};

    auto& terminal = CurrentTerminal();
    terminal.Write(Sprintf("%s Scheme: %s\n", half.title, c.scheme));
    terminal.Write(Sprintf("%s Port: %s\n", half.title, c.port));
    terminal.Write(Sprintf("%s Username: %s\n", half.title, c.username));
    terminal.Write(Sprintf("%s Password: %s\n", half.title, Stars(c.password)));
    if (process.warning_before_confirm)
        if (const std::string warning = process.warning_before_confirm(c); !warning.empty())
            std::cerr << warning << std::endl;
    auto confirmed = Confirm({"Confirm", true});
    if (!confirmed || !*confirmed) {
        process.exit(0);
        return;
    }
    if (before_run) before_run();
    whole_run.Run(c);
    if (whole_run.Refused()) {
        // Nothing was started: the other run's report is the one that counts.
        whole_run.Report();
        process.exit(1);
        return;
    }
    // Someone who presses Ctrl+C as soon as the prompt shows must not kill the program.
    process.hold_signals();
    whole_run.Report();
    log::Get().Info("Press Ctrl+C to exit");
    process.wait_for_signal();
}

}  // namespace kmt::controller::prompt
