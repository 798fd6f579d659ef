/*
 * Derives the lock file's path from the running executable and tries to lock it, so runs of the
 * same program file contend for one lock.
 */
#include "controller/run/run_lock.hpp"

#include "base/format.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"

namespace kmt::controller::run {

Result<RunLock> TakeRunLock() {
    auto program = platform::ExecutablePath();
    if (!program) return program.error();
    auto path = *program;
    // += extends the file name itself, "/opt/tool" to "/opt/tool.lock"; /= would add a path
    // component.
    path += ".lock";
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
