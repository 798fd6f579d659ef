#include "controller/run/run_lock.hpp"

#include <memory>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "controller/run/checks.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"

namespace kmt::controller::run {

namespace fs = std::filesystem;

namespace {

// The directory as the file system knows it, so two spellings of one directory take one lock.
fs::path sameDirectory(const fs::path& dir) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return ec ? dir.lexically_normal() : canonical;
}

}  // namespace

Result<RunLock> TakeRunLock(const fs::path& data_dir) {
    auto place = usecase::modules::CurrentPlace();
    if (!place) return place.error();
    // A bin directory that takes no files is refused once, before the lock or anything else.
    if (auto writable = RunChecks({BinCheck(*place)}); !writable)
        return Errorf("Checks: %s", writable.error().message);
    std::vector<fs::path> paths{sameDirectory(place->bin) / k_runLockFile};
    const fs::path beside_data = sameDirectory(data_dir).parent_path() / k_runLockFile;
    if (beside_data != paths.front()) paths.push_back(beside_data);

    auto held = std::make_shared<std::vector<std::unique_ptr<platform::FileLock>>>();
    for (const auto& path : paths) {
        auto attempt = platform::LockFileExclusive(path);
        if (!attempt) return attempt.error();
        if (!attempt->lock) {
            return Errorf(
                "another run is in progress: %s is held by process %s; one export or import runs at a time",
                path.string(), attempt->holder);
        }
        held->push_back(std::move(attempt->lock));
    }
    return RunLock(std::move(held));
}

}  // namespace kmt::controller::run
