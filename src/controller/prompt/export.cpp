#include "controller/prompt/export.hpp"

#include "controller/prompt/ask.hpp"

namespace kmt::controller::prompt {

void RunExportWizard(Prompt& answers, const run::ExportSeams& seams) {
    static const WizardHalf half = {
        "Export",
        {{"Existing Talvik Scheme", "ExportExistingTalvikScheme: %s", &Prompt::sourceScheme},
         {"Existing Talvik Service Port", "ExportExistingTalvikPort: %s", &Prompt::sourcePort},
         {"Existing Talvik Username", "ExportExistingTalvikUsername: %s", &Prompt::sourceUsername},
         {"Existing Talvik Password", "ExportExistingTalvikPassword: %s", &Prompt::sourcePassword}}};
    RunWizardHalf(half, answers, run::WholeRun(seams), seams);
}

void Prompt::Export() {
    RunExportWizard(*this, run::DefaultExportSeams());
}

}  // namespace kmt::controller::prompt
