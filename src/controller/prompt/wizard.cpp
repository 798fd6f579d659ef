// The wizard's two halves: the questions about the legacy server, then the whole export; the
// questions about the new server, then the whole import.
#include "controller/prompt/ask.hpp"
#include "controller/prompt/export.hpp"
#include "controller/prompt/import.hpp"

namespace kmt::controller::prompt {

void RunExportWizard(Prompt& answers, const run::ExportSeams& seams) {
    RunWizardHalf(Half::Export, answers, run::WholeRun(seams), seams);
}

void RunImportWizard(Prompt& answers, const run::ImportSeams& seams) {
    RunWizardHalf(Half::Import, answers, run::WholeRun(seams), seams);
}

void Prompt::Export() {
    RunExportWizard(*this, run::DefaultExportSeams());
}

void Prompt::Import() {
    RunImportWizard(*this, run::DefaultImportSeams());
}

}  // namespace kmt::controller::prompt
