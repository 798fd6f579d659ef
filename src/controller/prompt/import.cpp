#include "controller/prompt/import.hpp"

#include "controller/prompt/ask.hpp"

namespace kmt::controller::prompt {

namespace {

const ConnectionQuestions k_questions = {
    {"New Talvik Sorn Scheme", "ImportNewTalvikSornScheme: %s"},
    {"New Talvik Sorn Service Port", "ImportNewTalvikSornPort: %s"},
    {"New Talvik Sorn Username", "ImportNewTalvikSornUsername: %s"},
    {"New Talvik Sorn Password", "ImportNewTalvikSornPassword: %s"},
};

}  // namespace

void RunImportWizard(Prompt& answers, const run::ImportSeams& seams) {
    const auto connection = AskConnection(k_questions, answers.destScheme, answers.destPort,
                                          answers.destUsername, answers.destPassword);
    run::WholeRun whole_run(seams);
    ConfirmRunAndWait("Import", connection, whole_run, seams);
}

void Prompt::Import() {
    RunImportWizard(*this, run::DefaultImportSeams());
}

}  // namespace kmt::controller::prompt
