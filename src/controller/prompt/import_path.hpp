// The wizard's import path with what it reaches outside replaceable, so tests can drive it
// without a server or a signal.
#pragma once

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "controller/prompt/prompt.hpp"
#include "usecase/import_usecase.hpp"

namespace kmt::controller::prompt {

struct ImportPathSeams {
    // Connects to the new server on the local host with the answers; the client lives as long
    // as the returned holder.
    std::function<Result<std::shared_ptr<void>>(const Prompt&)> connect;
    // Builds the use case on the connected client.
    std::function<Result<std::unique_ptr<usecase::ImportUseCase>>(const std::shared_ptr<void>&)> newImport;
    // Waits for Ctrl+C or a termination request.
    std::function<void()> waitForSignal;
    // Ends the process (the declined confirmation).
    std::function<void(int)> exit;
};

// The real seams: the new server's client, the import use case, the process's signals.
ImportPathSeams DefaultImportPathSeams();

// Questions, confirmation, the thirteen operations, Done, the report and the wait.
void RunImportPath(Prompt& answers, const ImportPathSeams& seams);

}  // namespace kmt::controller::prompt
