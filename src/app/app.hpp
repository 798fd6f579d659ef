// The root command and the choice between the wizard and the command tree.
#pragma once

namespace kmt::app {

// Builds the root command and runs one of the two modes: the wizard when there are no
// arguments, the command tree otherwise.
void RunAPP(int argc, char** argv);

}  // namespace kmt::app
