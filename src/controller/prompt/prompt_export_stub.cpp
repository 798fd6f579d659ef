// Until the wizard's export path is written, choosing it does nothing.
#include "controller/prompt/prompt.hpp"

namespace kmt::controller::prompt {

void Prompt::Export() {}

}  // namespace kmt::controller::prompt
