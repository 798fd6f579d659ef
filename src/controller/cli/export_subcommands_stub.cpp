// Until the export subcommands are written, the group has none.
#include "controller/cli/export_command.hpp"

namespace kmt::controller::cli {

void AttachExportSubcommands(ExportCommand&) {}

}  // namespace kmt::controller::cli
