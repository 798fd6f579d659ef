// The wizard's two halves: the questions about the legacy server, then the whole export; the
// questions about the new server, then the whole import.
#include "controller/prompt/ask.hpp"
#include "controller/prompt/export.hpp"
#include "controller/prompt/import.hpp"
#include "controller/run/checks.hpp"
#include "log/log.hpp"

namespace kmt::controller::prompt {

void RunExportWizard(Prompt& answers, const run::ExportSeams& seams) {
    RunWizardHalf(Half::Export, answers, run::WholeRun(seams), seams);
}

void RunImportWizard(Prompt& answers, const run::ImportSeams& seams) {
    // The wizard runs without the checks of `import all`, but says where its config-center files
    // would land when that is most likely wrong.
    RunWizardHalf(Half::Import, answers, run::WholeRun(seams), seams, [data_path = seams.data_path] {
        const run::Check target = run::ConfigCenterTargetCheck(data_path);
        if (const auto outcome = target.run(); !outcome.ok)
            log::Get().Warnf("%s: %s: %s; %s", target.name, outcome.value, outcome.cause, outcome.next);
    });
}

void Prompt::Export() {
    auto seams = run::DefaultExportSeams();
    seams.wording = run::Wording::Wizard;
    RunExportWizard(*this, seams);
}

void Prompt::Import() {
    auto seams = run::DefaultImportSeams(run::ImportRun::Wizard);
    seams.wording = run::Wording::Wizard;
    RunImportWizard(*this, seams);
}

}  // namespace kmt::controller::prompt
