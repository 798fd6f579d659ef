#include "controller/prompt/export.hpp"

#include "controller/prompt/ask.hpp"

namespace kmt::controller::prompt {

namespace {

const ConnectionQuestions k_questions = {
    {"Existing Talvik Scheme", "ExportExistingTalvikScheme: %s"},
    {"Existing Talvik Service Port", "ExportExistingTalvikPort: %s"},
    {"Existing Talvik Username", "ExportExistingTalvikUsername: %s"},
    {"Existing Talvik Password", "ExportExistingTalvikPassword: %s"},
};

}  // namespace

void RunExportWizard(Prompt& answers, const run::ExportSeams& seams) {
    const auto connection = AskConnection(k_questions, answers.sourceScheme, answers.sourcePort,
                                          answers.sourceUsername, answers.sourcePassword);
    run::WholeRun whole_run(seams);
    ConfirmRunAndWait("Export", connection, whole_run, seams);
}

void Prompt::Export() {
    RunExportWizard(*this, run::DefaultExportSeams());
}

}  // namespace kmt::controller::prompt
