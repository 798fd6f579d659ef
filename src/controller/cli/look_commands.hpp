// `import plan` and `import verify`: a look at the new server before and after an import, without
// writing to it; neither takes part in a run.
#pragma once

namespace kmt::controller::cli {

class ImportCommand;

// Attaches `plan` and `verify` to the import group.
void AttachImportLooks(ImportCommand& group);

}  // namespace kmt::controller::cli
