// An exclusive advisory lock on a file, so that only one process at a time does what the lock
// guards; the operating system drops it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace kmt::platform {

class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// What an attempt to take a lock found: the lock, or the process that holds it.
struct LockAttempt {
    std::unique_ptr<FileLock> lock;  // null when another process holds it
    std::string holder;              // that process's id as it wrote it; "unknown" when it wrote none yet
};

// Takes the lock on `path` (created with mode 0600 when missing) without waiting, and writes this
// process's id into the file for whoever finds it taken. A lock held elsewhere is no error; a file
// that cannot be opened or locked is.
Result<LockAttempt> LockFileExclusive(const std::filesystem::path& path);

}  // namespace kmt::platform
