// The one-run lock: every run that writes (an export, an import, whole or one kind) holds it, so
// two runs never delete or fill the same data directory or create the same objects twice at once.
// It covers the installation the program belongs to (every copy of the program beside the same
// configs/) and the data directory the run reads or writes (every installation whose run uses it).
// Read-only commands do not take it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace kmt::controller::run {

// A lock held until the last copy goes; an empty holder when none was asked for.
using RunLock = std::shared_ptr<void>;
using RunLockTaker = std::function<Result<RunLock>()>;

// The name of the lock file, in the bin directory the process works in and beside the data
// directory.
inline constexpr const char* k_runLockFile = "KelvoMigrationTool.lock";

// Takes, without waiting, the lock on k_runLockFile in the bin directory of the place the process
// works in (the program's own unless an installation was named) and the one in the directory that
// holds `data_dir` (one lock when both are the same file); a bin directory that takes no files is
// refused first, with the words of its check. When another run holds either, the error names that
// run's process: "another run is in progress: %s is held by process %s; one export or import runs
// at a time".
Result<RunLock> TakeRunLock(const std::filesystem::path& data_dir);

}  // namespace kmt::controller::run
