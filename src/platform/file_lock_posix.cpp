#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/format.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"

namespace kmt::platform {

FileLock::~FileLock() {
    // Closing the descriptor releases the lock; the file stays for the next run to lock.
    ::close(fd_);
}

Result<LockAttempt> LockFileExclusive(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Errorf("open %s: %s", path.string(), std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) return Errorf("lock %s: %s", path.string(), std::strerror(err));
        // Only a process id is written there; anything longer was not written by a run.
        auto text = ReadFile(path, 4096);
        std::string holder = text ? *text : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        return LockAttempt{nullptr, holder.empty() ? "unknown" : holder};
    }
    LockAttempt taken{std::make_unique<FileLock>(fd), {}};
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return Errorf("write %s: %s", path.string(), std::strerror(errno));
    return taken;
}

}  // namespace kmt::platform
