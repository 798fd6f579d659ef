// The wizard's import half: the questions about the new server, then the whole import.
#pragma once

#include "controller/prompt/prompt.hpp"
#include "controller/run/seams.hpp"

namespace kmt::controller::prompt {

// Asks the questions into `answers`, confirms, runs the whole import, reports and waits.
void RunImportWizard(Prompt& answers, const run::ImportSeams& seams);

}  // namespace kmt::controller::prompt
