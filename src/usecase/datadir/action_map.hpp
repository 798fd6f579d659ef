// The action map file: legacy to new action identifiers, written by the action import into the
// data directory for the notification import, which may run in a later run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kmt::usecase {

// Legacy action identifier to the identifier of the e-mail action created for it.
using ActionMap = std::map<std::int64_t, std::int64_t>;

// One JSON object, compact with no final line break: each key in decimal as a member name, the
// members in byte order of their names ({"10":2,"9":1}).
std::string EncodeActionMap(const ActionMap& map);
// A member whose name is not a decimal integer (a leading sign accepted) is passed over; a value
// that is not an integer fails the whole file.
Result<ActionMap> DecodeActionMap(std::string_view text);

// Replaces the file in the data directory with `map`, mode 0600.
Result<void> WriteActionMap(const std::string& data_path, const ActionMap& map);
// Reads the file; a missing one fails with the file system's error.
Result<ActionMap> ReadActionMap(const std::string& data_path);

}  // namespace kmt::usecase
