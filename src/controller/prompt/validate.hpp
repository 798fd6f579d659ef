// The checks the wizard runs on typed answers.
#pragma once

#include <string>

#include "base/result.hpp"

namespace kmt::controller::prompt {

// Accepts any text that reads whole as a floating-point number ("443", "80.5", "-1", "1e3");
// anything else fails with "invalid number". Whole numbers and the port range are not checked.
Result<void> portValidate(const std::string& input);

}  // namespace kmt::controller::prompt
