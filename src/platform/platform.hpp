// Everything that depends on the operating system: the executable's path, file modes and
// whole-file writes, signals, the terminal and the secure random source.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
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
// Sets a file's permission bits.
Result<void> SetMode(const std::filesystem::path& path, unsigned mode);
// The permission bits of a file (for tests and checks).
Result<unsigned> GetMode(const std::filesystem::path& path);

// Writes a file whole: into a temporary file in the same directory, flushed to disk, then
// renamed over the target, so no reader ever sees half a file. The file gets exactly `mode`.
Result<void> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Like WriteFileAtomic, but the content reaches the disk with the system's own write-back: for runs
// that write many files and make them durable together with FlushFileSystem.
Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Writes everything still held in memory for the file system that holds `path` to disk.
Result<void> FlushFileSystem(const std::filesystem::path& path);
// Creates or truncates a file with `mode` less the process's file-creation mask and writes it.
Result<void> WriteFileUmask(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Appends `data` to a file (created with exactly `mode` when missing) and flushes it to disk
// before returning, the directory entry of a new file included: a record appended this way
// survives a crash or a kill that follows.
Result<void> AppendDurably(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Reads a whole file.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Blocks until the process receives an interrupt (SIGINT) or a termination request (SIGTERM);
// the signal ends the wait instead of the process.
void WaitForInterruptOrTerminate();
// Holds back an interrupt or termination request from now on, so one that arrives before
// WaitForInterruptOrTerminate starts ends that wait instead of the process.
void HoldInterruptAndTerminate();

// True when standard input is a terminal.
bool StdinIsTerminal();
// True when standard output is a terminal.
bool StdoutIsTerminal();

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

// A uniformly drawn number in [0, upper) from the system's secure random source.
Result<std::uint32_t> RandomUniform(std::uint32_t upper);

}  // namespace kmt::platform
