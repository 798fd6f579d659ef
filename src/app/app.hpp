// The root command and the choice between the wizard and the command tree.
#pragma once

namespace kmt::app {

inline constexpr const char* k_name = "KelvoMigrationTool";
inline constexpr const char* k_version = "v1.7.0";

// Builds the root command and runs one of the two modes: the wizard when there are no
// arguments, the command tree otherwise. Returns when the run is over; a failing command ends the
// process through a fatal line (exit status 1).
void RunAPP(int argc, char** argv);

}  // namespace kmt::app
