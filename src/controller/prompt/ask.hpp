// What the wizard's two halves share: asking for a server's connection settings, and confirming
// them before the whole run, its report and the wait for Ctrl+C.
#pragma once

#include <functional>

#include "controller/prompt/prompt.hpp"
#include "controller/run/seams.hpp"
#include "controller/run/whole_run.hpp"

namespace kmt::controller::prompt {

// The wizard's halves.
enum class Half { Export, Import };

// Asks the half's questions into `answers` (the scheme, the port, the username and the password,
// asked masked); a failed question is logged and leaves its answer as it was. Then shows
// "<title> Scheme: ", "<title> Port: ", "<title> Username: " and "<title> Password: "
// with the password as stars, and asks to confirm. Anything but yes ends the program at once with
// status 0: nothing was started, so there is nothing to report. Yes runs the whole run against
// the server on this host, reports and waits for Ctrl+C; a run refused because another one holds
// the one-run lock logs why and its failure line and ends the program with status 1.
// `before_run` (may be empty) runs once the answers are confirmed, before the whole run.
void RunWizardHalf(Half half, Prompt& answers, run::WholeRun whole_run, const run::ProcessSeams& process,
                   const std::function<void()>& before_run = {});

}  // namespace kmt::controller::prompt
