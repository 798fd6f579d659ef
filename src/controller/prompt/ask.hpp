// What the wizard's two halves share: asking for a server's connection settings, and confirming
// them before the whole run, its report and the wait for Ctrl+C.
#pragma once

#include <string>

#include "controller/prompt/prompt.hpp"
#include "controller/run/seams.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::prompt {

// One question: its label, the format its failure is logged with ("<Format>: %s"), and the
// answer it fills.
struct Question {
    const char* label;
    const char* failure_format;
    std::string Prompt::*answer;
};

// A half of the wizard: the word its confirmation lines start with, and its questions for the
// scheme, the port, the username and the password (asked masked), in that order.
struct WizardHalf {
    const char* title;
    Question questions[4];
};

// Asks the questions into `answers`; a failed question is logged and leaves its answer as it was.
// Then shows "<title> Scheme: ", "<title> Port: ", "<title> Username: " and "<title> Password: "
// with the password as stars, and asks to confirm. Anything but yes ends the program at once with
// status 0: nothing was started, so there is nothing to report. Yes runs the whole run against
// the server on this host, reports and waits for Ctrl+C.
void RunWizardHalf(const WizardHalf& half, Prompt& answers, run::WholeRun whole_run,
                   const run::ProcessSeams& process);

}  // namespace kmt::controller::prompt
