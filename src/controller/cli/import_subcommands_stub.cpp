// Until the import subcommands are written, the group has none.
#include "controller/cli/import_command.hpp"

namespace kmt::controller::cli {

void AttachImportSubcommands(ImportCommand&) {}

}  // namespace kmt::controller::cli
