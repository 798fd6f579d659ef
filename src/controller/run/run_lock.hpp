// The installation's one-run lock: every run that writes (an export, an import, whole or one kind)
// holds it, so two runs never delete or fill the same data directory or create the same objects
// twice at once. Read-only commands do not take it.
#pragma once

#include <functional>
#include <memory>

#include "base/result.hpp"

namespace kmt::controller::run {

// A lock held until the last copy goes; an empty holder when none was asked for.
using RunLock = std::shared_ptr<void>;
using RunLockTaker = std::function<Result<RunLock>()>;

// Takes the lock on "<program>.lock" in the bin directory of the place the process works in (the
// program being the executable's file name) without waiting; a bin directory that takes no files
// is refused first, with the words of its check. When another run holds it, the error names that
// run's process:
// "another run is in progress: %s is held by process %s; one export or import runs at a time".
Result<RunLock> TakeRunLock();

}  // namespace kmt::controller::run
