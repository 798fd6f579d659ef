#include "app/app.hpp"

#include "log/log.hpp"

namespace kmt::app {

void RunAPP(int, char**) { log::Get().Infof("KelvoMigrationTool version: %s", "v1.7.0"); }

}  // namespace kmt::app
