// The wizard's export path, with the parts that reach outside the process replaceable for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "controller/prompt/prompt.hpp"
#include "usecase/export_usecase.hpp"
#include "usecase/threex.hpp"

namespace kmt::controller::prompt {

struct ExportWizard {
    // Opens the legacy client on this host with the wizard's answers.
    std::function<Result<std::unique_ptr<usecase::ThreeX>>(const std::string& scheme, const std::string& host,
                                                          const std::string& port, const std::string& username,
                                                          const std::string& password)>
        new_threex;
    std::function<Result<std::unique_ptr<usecase::ExportUseCase>>(usecase::ThreeX&)> new_export;
    // From the final report on, Ctrl+C or a termination request ends the wait, not the process.
    std::function<void()> hold_signals;
    // Blocks until Ctrl+C or a termination request.
    std::function<void()> wait_for_signal;
    // Ends the process; a test's replacement returns and the path ends right away.
    std::function<void(int status)> exit;
};

// The real client, use case, signal wait and process exit.
ExportWizard DefaultExportWizard();

// Asks the questions into `answers`, confirms, runs the whole export and reports.
void RunExportWizard(Prompt& answers, const ExportWizard& wizard);

}  // namespace kmt::controller::prompt
