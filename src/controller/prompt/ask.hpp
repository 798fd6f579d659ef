// What the wizard's two halves share: asking for a server's connection settings, and confirming
// them before the whole run, its report and the wait for Ctrl+C.
#pragma once

#include <string>

#include "controller/run/connection.hpp"
#include "controller/run/seams.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::prompt {

// One question: its label and the format its failure is logged with ("<Format>: %s").
struct Question {
    const char* label;
    const char* failure_format;
};

// The four questions for a server's connection settings, in the order they are asked.
struct ConnectionQuestions {
    Question scheme;
    Question port;
    Question username;
    Question password;  // asked masked
};

// Asks the questions into the four fields; a failed question is logged and leaves its field as
// it was. The wizard always connects to the server on this host.
run::Connection AskConnection(const ConnectionQuestions& questions, std::string& scheme, std::string& port,
                              std::string& username, std::string& password);

// Shows "<title> Scheme: ", "<title> Port: ", "<title> Username: " and "<title> Password: " with
// the password as stars, and asks to confirm. Anything but yes ends the program at once with
// status 0: nothing was started, so there is nothing to report. Yes runs the whole run, reports
// and waits for Ctrl+C.
void ConfirmRunAndWait(const char* title, const run::Connection& connection, run::WholeRun& whole_run,
                       const run::ProcessSeams& process);

}  // namespace kmt::controller::prompt
