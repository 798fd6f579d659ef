// Everything that depends on the operating system: the executable's path, file modes and
// whole-file writes, signals, the terminal and the secure random source.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kmt::platform {

// The running executable's own path, as the operating system reports it, cleaned.
Result<std::filesystem::path> ExecutablePath();
// The directory that holds the running executable, cleaned.
Result<std::filesystem::path> ExecutableDir();

// Creates one directory with exactly the given mode (the file-creation mask does not apply).
// An existing directory is not an error; its mode is left as it is.
Result<void> MakeDirectory(const std::filesystem::path& path, unsigned mode);
// Creates the directory and its missing parents, each new one with the given mode.
Result<void> MakeDirectories(const std::filesystem::path& path, unsigned mode);
// The permission bits of a file (for tests and checks).
Result<unsigned> GetMode(const std::filesystem::path& path);

// Writes everything still held in memory for the file system that holds `path` to disk.
Result<void> FlushFileSystem(const std::filesystem::path& path);
// The path-based writes here follow links in the paths they are given; files in a directory
// another user might plant links in (the data directory, users/) go through platform::Directory.
//
// Creates or truncates a file with `mode` less the process's file-creation mask and writes it.
Result<void> WriteFileUmask(const std::filesystem::path& path, std::string_view data, unsigned mode);
// True when `path` is a directory this process may create files in.
bool IsWritableDirectory(const std::filesystem::path& path);

// Who may use a file: the names of its owner and group (their numbers when they have none) and its
// permission bits.
struct Ownership {
    std::string owner;
    std::string group;
    unsigned mode = 0;
};
Result<Ownership> OwnershipOf(const std::filesystem::path& path);
// The name of the user this process runs as (its number when it has none).
std::string CurrentUserName();
// What this process needs of a file.
enum class Need { Read, Write };
// The first part of `path` this process is denied: a directory on the way it may not pass
// through, or the file itself when it exists and may not be read (a directory: listed) or
// written (a directory: given new files); for a file that does not exist yet and `Need::Write`,
// the deepest directory above it that exists, when that one takes no new files. Nothing when the
// way is open.
std::optional<std::filesystem::path> FirstDenied(const std::filesystem::path& path, Need need);

// Appends `data` to a file (created with exactly `mode` when missing) and flushes it to disk
// before returning, the directory entry of a new file included: a record appended this way
// survives a crash or a kill that follows.
Result<void> AppendDurably(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Cuts an existing file down to its first `size` bytes and flushes it to disk before returning.
Result<void> TruncateDurably(const std::filesystem::path& path, std::uintmax_t size);
// The most a whole file read into memory may hold, unless the caller sets less: twenty times the
// largest data file of a site of 50,000 devices and 100,000 links (links.json, about 60 MB), and
// still a fraction of the memory of the hosts the program runs on. A file beyond it (or a special
// file that never ends) is refused before it is read, not left to exhaust the memory.
inline constexpr std::uint64_t k_wholeFileLimit = std::uint64_t{1} << 30;
// "%s is too large to read: %d bytes, more than the %s a file read whole may hold" for a file of
// `size` bytes; `limit` is shown in MiB or GiB.
Error TooLargeError(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit);
// Reads a whole file of at most `limit` bytes; a larger one is the TooLargeError.
Result<std::string> ReadFile(const std::filesystem::path& path, std::uint64_t limit = k_wholeFileLimit);
// Puts the directory entries of `dir` on disk: a file created, renamed or removed in it stays so
// after a crash.
Result<void> SyncDirectory(const std::filesystem::path& dir);

// `relative` (a path below `dir`) with every link in it and in `dir` followed, when the file it
// leads to lies inside `dir`; a part that does not exist yet is taken as written. A path that
// leads out of `dir` is the error "%s leads outside %s" of the path as given and `dir`.
Result<std::filesystem::path> ResolveInside(const std::filesystem::path& dir,
                                            const std::filesystem::path& relative);

// The SHA-256 digest of a whole file, in lower-case hex, read in pieces so a large file is never
// held in memory.
Result<std::string> FileSha256(const std::filesystem::path& path);
// The SHA-256 digest of bytes in memory, in lower-case hex.
Result<std::string> Sha256(std::string_view data);

// Blocks until the process receives an interrupt (SIGINT) or a termination request (SIGTERM);
// the signal ends the wait instead of the process.
void WaitForInterruptOrTerminate();
// Holds back an interrupt or termination request from now on, so one that arrives before
// WaitForInterruptOrTerminate starts ends that wait instead of the process.
void HoldInterruptAndTerminate();

// From now on the first interrupt (SIGINT) or termination request (SIGTERM) is recorded instead of
// ending the process, so a run can finish the request in flight and stop before the next one; a
// second such signal ends the process at once, as if none had been recorded.
void RecordInterruptAndTerminate();
// The signal recorded since RecordInterruptAndTerminate; 0 while none arrived.
int RecordedStopSignal();

// True when standard input is a terminal.
bool StdinIsTerminal();
// True when standard output is a terminal.
bool StdoutIsTerminal();
// True when standard error is a terminal.
bool StderrIsTerminal();
// The columns of the terminal on standard error; 0 when it is none or does not say.
int StderrColumns();

// The program's two output streams.
enum class Stream { Out, Err };
// Whether output meant for `stream` may carry colour and cursor escapes: only when the stream is a
// terminal and NO_COLOR is unset or empty. Every styled output but the log lines, whose form is
// fixed, asks here.
bool ColourFor(Stream stream);
// The rule itself, for a stream that is or is not a terminal and NO_COLOR's value (nullptr: unset).
bool ColourAllowed(bool terminal, const char* no_color);

// The first line of a file that holds a secret (a password), without its line ending. Refused
// when the file is not a regular file or when its group or others may read or write it, so a
// secret that every local user could read is never taken on.
Result<std::string> ReadSecretFile(const std::filesystem::path& path);
// The same of a file already opened: `fd` is read and closed; `path` names it in errors.
Result<std::string> ReadSecretOpened(int fd, const std::filesystem::path& path);

// Puts standard input into raw mode (no echo, no line editing, no signal keys) for its lifetime.
class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    unsigned char saved_[128] = {};  // the saved terminal settings, opaque here
};

// Reads one byte from standard input; -1 at end of input or on error.
int ReadByte();

// The broken-down local time of `when` (thread-safe).
std::tm LocalTime(std::time_t when);

// Overwrites a secret's bytes, the unused capacity of its buffer included, and empties it: a
// password the program is done with is not left in memory for a core dump or a swap file.
void WipeSecret(std::string& secret);
// From now on the process writes no core dump and other processes of the same user cannot read its
// memory (not dumpable, core size 0): the passwords it holds stay in it.
void KeepMemoryPrivate();

// A uniformly drawn number in [0, upper) from the system's secure random source.
Result<std::uint32_t> RandomUniform(std::uint32_t upper);

}  // namespace kmt::platform
