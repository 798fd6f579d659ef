// `import plan` and `import verify`: a look at the new server before and after an import, without
// writing to it; neither takes part in a run.
#pragma once

#include "base/result.hpp"
#include "controller/run/seams.hpp"
#include "usecase/look/look.hpp"

namespace kmt::controller::cli {

class ImportCommand;

// Reads what the import would read, after the import's own checks of the installation, and logs
// out: nothing is written to the new server or its database.
Result<usecase::Look> ReadImportLook(const ImportCommand& group, const run::ImportSeams& seams,
                                     bool resend = false);

// Attaches `plan` and `verify` to the import group.
void AttachImportLooks(ImportCommand& group);

}  // namespace kmt::controller::cli
