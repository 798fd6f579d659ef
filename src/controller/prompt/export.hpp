// The wizard's export half: the questions about the legacy server, then the whole export.
#pragma once

#include "controller/prompt/prompt.hpp"
#include "controller/run/seams.hpp"

namespace kmt::controller::prompt {

// Asks the questions into `answers`, confirms, runs the whole export, reports and waits.
void RunExportWizard(Prompt& answers, const run::ExportSeams& seams);

}  // namespace kmt::controller::prompt
