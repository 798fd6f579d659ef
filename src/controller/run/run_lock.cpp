#include "controller/run/run_lock.hpp"

#include "base/format.hpp"
#include "controller/run/checks.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"

namespace kmt::controller::run {

Result<RunLock> TakeRunLock() {
    auto place = usecase::modules::CurrentPlace();
    if (!place) return place.error();
    // A bin directory that takes no files is refused once, before the lock or anything else.
    if (auto writable = RunChecks({BinCheck(*place)}); !writable)
        return Errorf("Checks: %s", writable.error().message);
    auto program = platform::ExecutablePath();
    if (!program) return program.error();
    const auto path = place->LockFile(program->filename().string());
    auto attempt = platform::LockFileExclusive(path);
    if (!attempt) return attempt.error();
    if (!attempt->lock) {
        return Errorf(
            "another run is in progress: %s is held by process %s; one export or import runs at a time",
            path.string(), attempt->holder);
    }
    return RunLock(std::move(attempt->lock));
}

}  // namespace kmt::controller::run
