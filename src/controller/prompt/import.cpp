#include "controller/prompt/import.hpp"

#include "controller/prompt/ask.hpp"

namespace kmt::controller::prompt {

void RunImportWizard(Prompt& answers, const run::ImportSeams& seams) {
    static const WizardHalf half = {
        "Import",
        {{"New Talvik Sorn Scheme", "ImportNewTalvikSornScheme: %s", &Prompt::destScheme},
         {"New Talvik Sorn Service Port", "ImportNewTalvikSornPort: %s", &Prompt::destPort},
         {"New Talvik Sorn Username", "ImportNewTalvikSornUsername: %s", &Prompt::destUsername},
         {"New Talvik Sorn Password", "ImportNewTalvikSornPassword: %s", &Prompt::destPassword}}};
    RunWizardHalf(half, answers, run::WholeRun(seams), seams);
}

void Prompt::Import() {
    RunImportWizard(*this, run::DefaultImportSeams());
}

}  // namespace kmt::controller::prompt
