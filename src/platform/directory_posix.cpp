/*
 * Works on files relative to a directory's open descriptor, so a path swapped after the opening
 * does not redirect later calls. Open, walk and OpenParent produce Directory objects, each owning
 * its descriptor until it is destroyed or moved from. The methods that open a file share one
 * pattern: plainName admits a single name, openat refuses links, and where a file may have existed
 * before, fstat examines the opened file itself before its contents are touched.
 * DistrustOfDirectory and LookBelow only look and report.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "platform/posix_io.hpp"

namespace kmt::platform {
namespace fs = std::filesystem;
using posix::ErrnoError;
using posix::WriteAll;

namespace {

// A link where a file or directory was to be opened without following one: O_NOFOLLOW answers
// ELOOP, and a directory opened with O_DIRECTORY through a link to a file ENOTDIR.
bool isLink(int dir_fd, const std::string& name) {
    // Describes the entry itself, not what it points to. A failed lookup counts as no link, so the
    // caller reports its own error instead. The call may overwrite errno, which is why callers
    // that still need the value copy it first.
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Error linkRefused(std::string_view op, const fs::path& path) {
    return Errorf("%s %s: it is a symbolic link", std::string(op), path.string());
}

// A file name of one part, as every call below takes it.
Result<std::string> plainName(std::string_view name, const fs::path& dir) {
    // A slash or ".." would lead out of the directory, and an embedded NUL would cut the name
    // short once it is passed as a C string: "a", NUL, "b" would open "a".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return Errorf("invalid file name \"%s\" in %s", std::string(name), dir.string());
    return std::string(name);
}

// A name for a temporary file beside `name` that no entry has yet.
Result<std::string> temporaryName(const std::string& name) {
    static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i) {
        // sizeof counts the terminating NUL, 37 in all, so one is taken off to choose among the 36
        // characters.
        auto pick = RandomUniform(sizeof k_letters - 1);
        if (!pick) return pick.error();
        suffix += k_letters[*pick];
    }
    // "a.json" becomes ".a.json.tmp-" and ten random characters. Being in the same directory, it
    // can be renamed over the target without crossing file systems.
    return "." + name + ".tmp-" + suffix;
}

std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both are tested;
    // either way the number stands in for the name. The name found points into the buffer and is
    // copied out on return.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

}  // namespace

Result<Directory> Directory::Open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before lstat, which may overwrite errno.
        const int err = errno;
        struct stat st {};
        // ENOTDIR also comes from an ordinary file at the path, so the error alone does not prove
        // a link; lstat settles it.
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return Errorf("%s is a symbolic link, not a directory", path.string());
        return ErrnoError("open", path, err);
    }
    return Directory(fd, path);
}

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // The source gives up the descriptor, or its destructor would close the one now held here.
    other.fd_ = -1;
}

Directory& Directory::operator=(Directory&& other) noexcept {
    // Moving onto itself must do nothing: otherwise the descriptor would be closed and then lost.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Directory> Directory::Make(const fs::path& relative, unsigned mode) const {
    return walk(relative, mode);
}

Result<Directory> Directory::Enter(const fs::path& relative) const {
    return walk(relative, std::nullopt);
}

// Goes down one part at a time, each looked up from the directory opened just before, so links in
// the middle are caught as well as one at the end. Make("a/b", 0700) on "data" makes and opens
// "a", makes and opens "b" from there, and returns a Directory with the path "data/a/b".
Result<Directory> Directory::walk(const fs::path& relative, std::optional<unsigned> make) const {
    // The first step starts from a descriptor of its own, so every step can close the one before.
    int current = ::dup(fd_);
    if (current < 0) return ErrnoError("open", path_, errno);
    fs::path reached = path_;
    // Normalizing folds "a/../b" into "b", so a ".." still present leads above this directory. An
    // absolute path yields the part "/", which the slash test below rejects.
    for (const auto& part : relative.lexically_normal()) {
        const std::string name = part.string();
        // A trailing slash gives an empty part and an empty walk gives "."; neither is a step
        // down.
        if (name.empty() || name == ".") continue;
        reached /= part;
        if (name == ".." || name.find('/') != std::string::npos) {
            ::close(current);
            return Errorf("%s leads outside %s", (path_ / relative).string(), path_.string());
        }
        // True only when this call made the directory, so one that was there keeps its mode.
        // EEXIST is not yet an error: the openat below finds out whether the entry is a directory.
        const bool made = make && ::mkdirat(current, name.c_str(), *make) == 0;
        if (make && !made && errno != EEXIST) {
            const int err = errno;
            ::close(current);
            return ErrnoError("mkdir", reached, err);
        }
        const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        // Asked while the parent is still open, and after errno was saved.
        const bool link = next < 0 && isLink(current, name);
        ::close(current);
        if (link) return Errorf("%s is a symbolic link, not a directory", reached.string());
        // Something else of that name stood in the way of the directory to be made.
        if (next < 0 && make && err == ENOTDIR) return ErrnoError("mkdir", reached, EEXIST);
        if (next < 0) return ErrnoError("open", reached, err);
        current = next;
        // The mode exactly, whatever the file-creation mask; set on the directory opened, not on a
        // name that could have been swapped in between.
        if (made && ::fchmod(current, *make) != 0) {
            const int chmod_err = errno;
            ::close(current);
            return ErrnoError("chmod", reached, chmod_err);
        }
    }
    // The last descriptor passes to the result, whose destructor closes it. For an empty path or
    // "." that is the duplicate of this directory's own.
    return Directory(current, path_ / relative);
}

Result<void> Directory::Replace(std::string_view name, std::string_view data, unsigned mode,
                                Durability durability) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    std::string temporary;
    int fd = -1;
    // Draws a new name while the drawn one is taken. Attempts run from 0 to 8, so after nine
    // collisions, or at once on another error, the call gives up.
    for (int attempt = 0; fd < 0; ++attempt) {
        auto picked = temporaryName(*file);
        if (!picked) return picked.error();
        temporary = *picked;
        // O_EXCL ensures the temporary file is this call's own, so removing it on failure cannot
        // hit someone else's file. It stays at 0600 until fchmod sets the wanted mode, which the
        // file-creation mask does not affect.
        fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt >= 8)) return ErrnoError("create", target, errno);
    }
    // The Error is built before this runs, so it already holds the errno of the failed call and
    // the clean-up cannot change it.
    auto fail = [&](Error e) -> Result<void> {
        ::close(fd);
        ::unlinkat(fd_, temporary.c_str(), 0);
        return e;
    };
    if (::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod", target, errno));
    if (auto r = WriteAll(fd, data, target); !r) return fail(r.error());
    // Comes before the rename: otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (durability == Durability::Synced && ::fsync(fd) != 0) return fail(ErrnoError("fsync", target, errno));
    // Does not go through fail, which would close the descriptor a second time; by then the number
    // could belong to another open file.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        return ErrnoError("close", target, err);
    }
    // Both names are looked up from the same descriptor. Until this succeeds the old entry is
    // untouched, so every earlier failure leaves the previous contents in place.
    if (::renameat(fd_, temporary.c_str(), fd_, file->c_str()) != 0) {
        const int err = errno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        return ErrnoError("rename", target, err);
    }
    return Ok();
}

Result<void> Directory::WriteInPlace(std::string_view name, std::string_view data, unsigned mode) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // Emptied only once it is known to be a regular file: a fifo or a device is not written. A link
    // at the name is replaced by the file, never followed.
    int fd = ::openat(fd_, file->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP && isLink(fd_, *file)) {
        if (::unlinkat(fd_, file->c_str(), 0) != 0) return ErrnoError("create", target, errno);
        // O_EXCL this time: if another entry has appeared since the link was removed, the call
        // fails instead of opening it.
        fd = ::openat(fd_, file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      mode);
    }
    if (fd < 0) return ErrnoError("create", target, errno);
    // Closes without removing, since the file may have existed before the call. After the
    // truncation below, a failure therefore leaves it empty or partly written.
    auto fail = [&](Error e) -> Result<void> {
        ::close(fd);
        return e;
    };
    struct stat st {};
    // O_NONBLOCK keeps the open from waiting on a fifo; a fifo that did open, or a device, is
    // turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Errorf("create %s: not a regular file", target.string()));
    if (::ftruncate(fd, 0) != 0) return fail(ErrnoError("create", target, errno));
    // The file-creation mask may have taken bits away, and a file that was there keeps its own.
    if (::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod", target, errno));
    if (auto r = WriteAll(fd, data, target); !r) return fail(r.error());
    if (::close(fd) != 0) return ErrnoError("close", target, errno);
    return Ok();
}

Result<void> Directory::CreateExclusive(std::string_view name, std::string_view data, unsigned mode) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // Success proves that the entry is new, which is what lets the failure paths below remove it
    // by name.
    const int fd = ::openat(fd_, file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrnoError("create", target, errno);
    auto fail = [&](Error e) -> Result<void> {
        ::close(fd);
        ::unlinkat(fd_, file->c_str(), 0);
        return e;
    };
    if (::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod", target, errno));
    if (auto r = WriteAll(fd, data, target); !r) return fail(r.error());
    if (::fsync(fd) != 0) return fail(ErrnoError("fsync", target, errno));
    // The data was synced before this, but a failed close is still treated as a failed write and
    // the file is removed.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(fd_, file->c_str(), 0);
        return ErrnoError("close", target, err);
    }
    return Ok();
}

Result<void> Directory::AppendDurably(std::string_view name, std::string_view data, unsigned mode) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // Creation is tried exclusively first, because a plain O_CREAT would not tell whether the file
    // is new. That answer decides below whether the mode is set and the directory synced.
    bool created = true;
    int fd =
        ::openat(fd_, file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        // Without O_CREAT: if the file vanished after the first try, this reports ENOENT rather
        // than making a file that would count as old.
        fd = ::openat(fd_, file->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && isLink(fd_, *file)) return linkRefused("open", target);
        return ErrnoError("open", target, err);
    }
    // The file stays in place, along with whatever part of the data was already appended.
    const auto fail = [&](Error error) {
        ::close(fd);
        return error;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(ErrnoError("stat", target, errno));
    if (!S_ISREG(st.st_mode)) return fail(Errorf("open %s: not a regular file", target.string()));
    // An existing file keeps the mode it has; only a new one is freed from the effect of the
    // file-creation mask.
    if (created && ::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod", target, errno));
    if (auto r = WriteAll(fd, data, target); !r) return fail(r.error());
    if (::fsync(fd) != 0) return fail(ErrnoError("fsync", target, errno));
    if (::close(fd) != 0) return ErrnoError("close", target, errno);
    // A new file's name must reach the disk too, or a crash loses the file with its record.
    if (created && ::fsync(fd_) != 0) return ErrnoError("fsync", path_, errno);
    return Ok();
}

Result<void> Directory::TruncateDurably(std::string_view name, std::uintmax_t size) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // Without O_CREAT, so a missing file is an error and is not made.
    const int fd = ::openat(fd_, file->c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && isLink(fd_, *file)) return linkRefused("open", target);
        return ErrnoError("open", target, err);
    }
    // Reads errno itself, before close can change it, so it has to be called directly after the
    // call that failed.
    const auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        return ErrnoError(what, target, err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("stat");
    // A wrong file type sets no errno, so it is reported without fail.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Errorf("open %s: not a regular file", target.string());
    }
    // With a size of 120, a file of 150 bytes keeps bytes 0 to 119 and loses the last 30.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail("truncate");
    if (::fsync(fd) != 0) return fail("fsync");
    if (::close(fd) != 0) return ErrnoError("close", target, errno);
    return Ok();
}

Result<int> Directory::OpenForWriting(std::string_view name, unsigned mode) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // Emptied only once it is known to be a regular file: a fifo or a device is not written.
    const int fd =
        ::openat(fd_, file->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && isLink(fd_, *file)) return linkRefused("open", target);
        return ErrnoError("open", target, err);
    }
    struct stat st {};
    // Comes before the truncation, so an entry of another type is closed with nothing changed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Errorf("open %s: not a regular file", target.string());
    }
    // O_NONBLOCK was wanted for the opening alone. Clearing the status flags gives the caller a
    // descriptor with ordinary blocking writes; F_SETFL leaves the access mode as it is.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoError("open", target, err);
    }
    return fd;
}

Result<std::string> Directory::ReadOwnSecret(std::string_view name) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    // O_NONBLOCK avoids waiting for a fifo's writer, and O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    const int fd = ::openat(fd_, file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && isLink(fd_, *file)) return linkRefused("open", target);
        return ErrnoError("open", target, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoError("stat", target, err);
    }
    // The owner is taken from the opened file and compared with the effective user, so swapping
    // the name afterwards does not change which file was checked.
    if (const uid_t self = ::geteuid(); st.st_uid != self) {
        ::close(fd);
        return Errorf("%s belongs to %s (uid %d), not to %s, who runs this program", target.string(),
                      userName(st.st_uid), static_cast<long>(st.st_uid), userName(self));
    }
    // Hands on the descriptor rather than the name, so no second lookup could arrive at a
    // different file.
    return ReadSecretOpened(fd, target);
}

// An invalid name or a failed lookup of any kind gives false, so false does not prove that the
// name is free.
bool Directory::Has(std::string_view name) const {
    auto file = plainName(name, path_);
    if (!file) return false;
    struct stat st {};
    return ::fstatat(fd_, file->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::string> Directory::Read(std::string_view name, std::uint64_t limit) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    const fs::path target = path_ / *file;
    const int fd = ::openat(fd_, file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && isLink(fd_, *file)) return linkRefused("open", target);
        return ErrnoError("open", target, err);
    }
    struct stat st {};
    // Checked on the opened file: a directory can be opened for reading too, and a fifo or device
    // has no fixed end.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Errorf("open %s: not a regular file", target.string());
    }
    // Refuses a file already known to be too large before reading any of it. A reported size of 0
    // proves nothing, so the loop below keeps its own count.
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return TooLargeError(target, static_cast<std::uint64_t>(st.st_size), limit);
    }
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; nothing was lost, so it is
            // simply tried again.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return ErrnoError("read", target, err);
        }
        // A file that grows while it is read is held to the same limit.
        if (data.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            return TooLargeError(target, data.size() + static_cast<size_t>(n), limit);
        }
        // With a limit of 100000, chunks of 65536 and 34464 bytes add up to exactly the limit and
        // are kept; one further byte is refused before it is appended.
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<void> Directory::Remove(std::string_view name) const {
    auto file = plainName(name, path_);
    if (!file) return file.error();
    // With flags 0 unlinkat does not remove directories, so a directory of that name is an error
    // and stays.
    if (::unlinkat(fd_, file->c_str(), 0) != 0 && errno != ENOENT)
        return ErrnoError("remove", path_ / *file, errno);
    return Ok();
}

Result<std::pair<Directory, std::string>> OpenParent(const fs::path& path) {
    // "data/a.json" splits into "data" and "a.json", and a bare "a.json" gets "." as its
    // directory. "data/" has an empty file name and is refused.
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return Errorf("invalid file name \"%s\"", path.string());
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return Errorf("%s is a symbolic link, not a directory", parent.string());
        // Named by the file, as opening the file itself would have named it.
        return ErrnoError("open", path, err);
    }
    return std::pair<Directory, std::string>(Directory(fd, parent), name.string());
}

std::optional<DirectoryDistrust> DistrustOfDirectory(const fs::path& path) {
    struct stat st {};
    // lstat, so that a link is judged as a link and not by the directory it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return DirectoryDistrust{Sprintf("cannot be looked at: %s", std::strerror(errno)), ""};
    }
    const std::string shown = path.string();
    if (S_ISLNK(st.st_mode))
        return DirectoryDistrust{"is a symbolic link, not a directory",
                                 "put the directory itself in its place"};
    if (!S_ISDIR(st.st_mode)) return DirectoryDistrust{"is not a directory", ""};
    const uid_t self = ::geteuid();
    // Keeps the permission bits together with set-uid, set-gid and sticky, so a sticky directory
    // is shown as 1777.
    const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
    // Ownership is judged before the mode: chmod would not help in a directory that belongs to
    // someone else, whose owner can change the mode back.
    if (st.st_uid != self) {
        const std::string me = userName(self);
        return DirectoryDistrust{Sprintf("belongs to %s (uid %d), not to %s, who runs this program",
                                         userName(st.st_uid), static_cast<long>(st.st_uid), me),
                                 Sprintf("chown %s %s", me, shown)};
    }
    // 022 is the write bit of group and others. 0755 has neither and passes; 0775 leaves 020 and
    // is reported, and the sticky bit of 1777 makes no exception.
    if ((mode & 022) != 0)
        return DirectoryDistrust{
            Sprintf("is writable by other users (mode %04o, owner %s)", mode, userName(st.st_uid)),
            Sprintf("chmod go-w %s", shown)};
    return std::nullopt;
}

Result<void> CheckPrivateDirectory(const fs::path& path) {
    const auto distrust = DistrustOfDirectory(path);
    if (!distrust) return Ok();
    // Without a fix the message ends after the reason, with no dangling colon.
    if (distrust->fix.empty()) return Errorf("%s %s", path.string(), distrust->reason);
    return Errorf("%s %s: %s", path.string(), distrust->reason, distrust->fix);
}

// Descends like walk, but makes nothing and answers with a kind instead of an error. For "a/b/c"
// where "b" is a link, the result is Link at dir/a/b, and "c" is never looked up.
EntryBelow LookBelow(const fs::path& dir, const fs::path& relative) {
    using Kind = EntryBelow::Kind;
    // No O_NOFOLLOW here: dir itself may be reached through a link, and only the parts below it
    // are held to the rule. If it cannot be opened, the answer is Missing at dir.
    int current = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return {Kind::Missing, dir};
    std::vector<std::string> parts;
    for (const auto& part : relative.lexically_normal()) {
        const std::string name = part.string();
        // Dropping "/" means that an absolute path is looked up below dir as if it were relative.
        if (!name.empty() && name != "." && name != "/") parts.push_back(name);
    }
    fs::path reached = dir;
    EntryBelow found{Kind::Missing, dir / relative};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        reached /= parts[i];
        struct stat st {};
        // A ".." left after normalizing would climb above dir, so it is answered as Missing
        // without a lookup. Other failures, such as a denied search, also count as Missing.
        if (parts[i] == ".." || ::fstatat(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            found = {Kind::Missing, reached};
            break;
        }
        const bool last = i + 1 == parts.size();
        // Tested before the last part is classified, so a link is reported as Link wherever it
        // stands in the path.
        if (S_ISLNK(st.st_mode)) {
            found = {Kind::Link, reached};
            break;
        }
        if (last) {
            found = {S_ISREG(st.st_mode)   ? Kind::RegularFile
                     : S_ISDIR(st.st_mode) ? Kind::Directory
                                           : Kind::Other,
                     reached};
            break;
        }
        // More parts follow, but this entry cannot contain them; the result names it rather than
        // the full path.
        if (!S_ISDIR(st.st_mode)) {
            found = {Kind::Other, reached};
            break;
        }
        // The entry may have changed since fstatat, so the open again refuses links and
        // non-directories; a failure is reported as Missing.
        const int next = ::openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
        if (current < 0) return {Kind::Missing, reached};
    }
    // An empty path or "." leaves no parts, so the loop never ran and the answer is dir itself,
    // already opened as a directory.
    if (parts.empty()) found = {Kind::Directory, dir};
    ::close(current);
    return found;
}

}  // namespace kmt::platform
