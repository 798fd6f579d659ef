// Until the wizard's import path is written, choosing it does nothing.
#include "controller/prompt/prompt.hpp"

namespace kmt::controller::prompt {

void Prompt::Import() {}

}  // namespace kmt::controller::prompt
