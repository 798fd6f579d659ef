// Files made inside a directory that cannot be turned against the host: the directory is held open
// by its descriptor and every name below it is looked up from there without following a link, so
// a link planted in it (even a dangling one) never sends a write elsewhere; and the check that a
// directory is its user's own, so nobody else can plant one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace kmt::platform {

// Whether a replaced file reaches the disk before the call returns, or with the system's own
// write-back (for runs that flush the file system once at their end).
enum class Durability { Synced, WriteBack };

class Directory {
public:
    // Opens the directory at `path`. Its last part must be the directory itself: a link there is
    // the error "%s is a symbolic link, not a directory"; the parts before it are taken as they
    // resolve.
    static Result<Directory> Open(const std::filesystem::path& path);

    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    // The directory `relative` below this one, each part made with exactly `mode` where it is
    // missing. A part that is a link or no directory is an error naming it.
    Result<Directory> Make(const std::filesystem::path& relative, unsigned mode) const;
    // The existing directory `relative` below this one, reached as Make reaches it; a missing part
    // is the error "open PATH: No such file or directory".
    Result<Directory> Enter(const std::filesystem::path& relative) const;

    // Writes `name` whole: a temporary file made in this directory, then renamed over the name, so
    // no reader sees half a file and a link of that name is replaced, never followed. The file
    // gets exactly `mode`.
    Result<void> Replace(std::string_view name, std::string_view data, unsigned mode,
                         Durability durability = Durability::Synced) const;
    // Writes `name` in place, for a directory only this run writes into and nobody reads before
    // it ends: made, or emptied when it is a regular file (a link of that name is replaced by the
    // file, never followed), with exactly `mode`, reaching the disk with the system's own
    // write-back.
    Result<void> WriteInPlace(std::string_view name, std::string_view data, unsigned mode) const;
    // Creates `name`, which must not exist (a file or link of that name, even a dangling one, is the
    // error "create PATH: File exists" and is left as it is), with exactly `mode`, writes `data` and
    // puts it on disk. A failed write removes the file again.
    Result<void> CreateExclusive(std::string_view name, std::string_view data, unsigned mode) const;
    // Appends `data` to `name` (created with exactly `mode` when missing) and puts it on disk, the
    // new file's name included. A link of that name is refused, not followed: "open PATH: it is a
    // symbolic link".
    Result<void> AppendDurably(std::string_view name, std::string_view data, unsigned mode) const;
    // Cuts the existing regular file `name` down to its first `size` bytes and puts it on disk. A
    // link of that name is refused as AppendDurably refuses it.
    Result<void> TruncateDurably(std::string_view name, std::uintmax_t size) const;
    // Opens `name` for writing from its start: made with `mode` less the file-creation mask, or an
    // existing regular file emptied. A link of that name is refused as AppendDurably refuses it.
    // The caller owns the descriptor.
    Result<int> OpenForWriting(std::string_view name, unsigned mode) const;
    // Reads the regular file `name` whole, of at most `limit` bytes (a larger one is the
    // TooLargeError). A link of that name is refused as AppendDurably refuses it:
    // what another user linked in is never read.
    Result<std::string> Read(std::string_view name, std::uint64_t limit = k_wholeFileLimit) const;
    // The first line of `name`, a file that holds a secret as ReadSecretFile reads one, and that
    // must be this user's own: a link of that name is refused as AppendDurably refuses it, a file
    // of another owner is "PATH belongs to alice (uid 1001), not to root, who runs this program".
    // What another user planted is never taken for a secret.
    Result<std::string> ReadOwnSecret(std::string_view name) const;
    // Whether an entry `name` is there (a link counts, even a dangling one).
    bool Has(std::string_view name) const;
    // Removes the entry `name` (a link is removed itself, never what it names); a missing one is no
    // error.
    Result<void> Remove(std::string_view name) const;

    // The path the directory was opened by, for messages.
    const std::filesystem::path& Path() const { return path_; }

private:
    friend Result<std::pair<Directory, std::string>> OpenParent(const std::filesystem::path& path);
    Directory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // Make and Enter: each part opened without following a link, made with `make` when missing.
    Result<Directory> walk(const std::filesystem::path& relative, std::optional<unsigned> make) const;

    int fd_ = -1;
    std::filesystem::path path_;
};

// `path`'s directory and file name, the directory opened as Directory::Open opens it: for writing
// one file whose directory is not otherwise held. A directory that cannot be opened is the error
// "open PATH: ..." of the file's own path, as opening the file would have named it.
Result<std::pair<Directory, std::string>> OpenParent(const std::filesystem::path& path);

// Why a directory cannot be trusted with the run's files, and what to run about it.
struct DirectoryDistrust {
    std::string reason;  // "is writable by other users (mode 0777, owner root)"
    std::string fix;     // "chmod go-w data"; empty when there is nothing to run
};

// Whether the directory at `path` can be trusted with the run's files: a directory itself (not a
// link), owned by the user the program runs as, and writable by nobody else. The reasons and
// fixes, with the path as given:
//   "is writable by other users (mode 0777, owner root)", "chmod go-w PATH"
//   "belongs to alice (uid 1001), not to root, who runs this program", "chown root PATH"
//   "is a symbolic link, not a directory", "put the directory itself in its place"
// A directory that does not exist yet passes: whoever makes it makes it private.
std::optional<DirectoryDistrust> DistrustOfDirectory(const std::filesystem::path& path);
// The same as an error: "PATH REASON: FIX".
Result<void> CheckPrivateDirectory(const std::filesystem::path& path);

// What a path below a directory is, each of its parts looked at without following a link.
struct EntryBelow {
    enum class Kind { Missing, RegularFile, Directory, Link, Other } kind = Kind::Missing;
    // The part that is a link, missing or no directory where one was needed; the whole path when
    // it is the last part or the entry is as it should be.
    std::filesystem::path at;
};
EntryBelow LookBelow(const std::filesystem::path& dir, const std::filesystem::path& relative);

}  // namespace kmt::platform
