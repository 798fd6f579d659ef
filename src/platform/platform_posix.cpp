/*
 * Wraps Linux, POSIX, OpenSSL and libsodium calls for paths, durable writes, whole-file reads,
 * digests, signals, the terminal and secrets. Failures of file operations come back as a Result
 * whose text is built from errno, so errno is taken before a close can overwrite it. ReadFile,
 * FileSha256 and ReadSecretOpened read through readPieces, which takes over the open descriptor
 * and closes it whatever happens. Signals are handled in two separate ways: blocked and awaited
 * with sigwait, or caught by a handler that leaves its mark in g_stop_signal for the program to
 * poll.
 */
#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "base/format.hpp"
#include "platform/platform.hpp"
#include "platform/posix_io.hpp"

namespace kmt::platform {
namespace fs = std::filesystem;
using posix::ErrnoError;
using posix::WriteAll;

// Linux keeps a link to the running program at /proc/self/exe, so the answer depends neither on
// argv[0] nor on the working directory.
Result<fs::path> ExecutablePath() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Errorf("cannot determine the executable's path: %s", ec.message());
    return path.lexically_normal();
}

Result<fs::path> ExecutableDir() {
    auto exe = ExecutablePath();
    if (!exe) return exe.error();
    return exe->parent_path();
}

Result<void> MakeDirectory(const fs::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST) return Ok();
        return ErrnoError("mkdir", path, errno);
    }
    // mkdir applies the process's umask, so 0770 under a umask of 022 would give 0750; the chmod
    // sets the bits asked for. A directory that existed has already returned above and is not
    // touched.
    if (::chmod(path.c_str(), mode) != 0) return ErrnoError("chmod", path, errno);
    return Ok();
}

Result<void> MakeDirectories(const fs::path& path, unsigned mode) {
    std::error_code exists;
    if (fs::is_directory(path, exists)) return Ok();
    fs::path current;
    for (const auto& part : path) {
        current /= part;
        // The root is never created, and a trailing slash yields an empty last part: "/a/b/" is
        // walked as "/", "a", "b" and "".
        if (part.empty() || current == current.root_path()) continue;
        std::error_code ec;
        if (fs::is_directory(current, ec)) continue;
        if (auto r = MakeDirectory(current, mode); !r) return r;
    }
    return Ok();
}

Result<unsigned> GetMode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    return static_cast<unsigned>(st.st_mode & 07777);
}

Result<void> FlushFileSystem(const fs::path& path) {
    // syncfs accepts a descriptor of any file or directory on the file system, so opening `path`
    // for reading is enough.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open", path, errno);
    if (::syncfs(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoError("sync", path, err);
    }
    ::close(fd);
    return Ok();
}

Result<void> WriteFileUmask(const fs::path& path, std::string_view data, unsigned mode) {
    // `mode` counts only when this call creates the file; an existing one is emptied and keeps its
    // permission bits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return ErrnoError("open", path, errno);
    auto r = WriteAll(fd, data, path);
    ::close(fd);
    return r;
}

bool IsWritableDirectory(const fs::path& path) {
    std::error_code ec;
    // Creating an entry needs search permission on the directory as well as write permission.
    return fs::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

Result<Ownership> OwnershipOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
    Ownership out;
    // The record belongs to the C library and a later lookup may overwrite it, so the name is
    // copied out at once.
    const passwd* user = ::getpwuid(st.st_uid);
    out.owner = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
    const group* grp = ::getgrgid(st.st_gid);
    out.group = grp != nullptr ? grp->gr_name : std::to_string(st.st_gid);
    out.mode = st.st_mode & 07777;
    return out;
}

std::string CurrentUserName() {
    const uid_t uid = ::geteuid();
    const passwd* user = ::getpwuid(uid);
    return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

// Walks from the root towards the file and stops at the first directory that may not be searched.
// For writing /data/a/b.txt when /data exists but "a" does not, the walk ends at /data/a with
// `deepest` at /data, and /data is returned if it takes no new files. The order matters: whether a
// part exists can be told only once its parent is known to be searchable.
std::optional<fs::path> FirstDenied(const fs::path& path, Need need) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    // Normalised so that the comparison of `way` with `full` below can recognise the last part.
    full = full.lexically_normal();
    fs::path way;
    fs::path deepest;  // the deepest directory on the way that exists
    for (auto part = full.begin(); part != full.end(); ++part) {
        way /= *part;
        if (way == full) break;
        if (!fs::is_directory(way, ec)) break;
        if (::access(way.c_str(), X_OK) != 0) return way;
        deepest = way;
    }
    const bool exists = fs::exists(full, ec);
    if (exists) {
        const bool dir = fs::is_directory(full, ec);
        int mode = need == Need::Read ? R_OK : W_OK;
        // Using the entries of a directory, or adding one, needs search permission too.
        if (dir) mode |= X_OK;
        if (::access(full.c_str(), mode) != 0) return full;
        return std::nullopt;
    }
    if (need == Need::Write && !deepest.empty() && ::access(deepest.c_str(), W_OK | X_OK) != 0)
        return deepest;
    return std::nullopt;
}

Result<void> AppendDurably(const fs::path& path, std::string_view data, unsigned mode) {
    bool created = true;
    // O_EXCL makes the open fail on an existing file, which tells whether this call created it.
    // Only then are the mode set and the parent directory flushed.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return ErrnoError("open", path, errno);
    // The Error argument is built before the body runs, so errno is read before close can change
    // it.
    const auto fail = [&](Error error) {
        ::close(fd);
        return error;
    };
    if (created && ::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod", path, errno));
    if (auto r = WriteAll(fd, data, path); !r) return fail(r.error());
    if (::fsync(fd) != 0) return fail(ErrnoError("fsync", path, errno));
    // No call to `fail` here: the descriptor must not be closed a second time.
    if (::close(fd) != 0) return ErrnoError("close", path, errno);
    if (!created) return Ok();
    // A new file's name must reach the disk too, or a crash loses the file with its record.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return ErrnoError("open", dir, errno);
    const int synced = ::fsync(dfd);
    const int err = errno;
    ::close(dfd);
    if (synced != 0) return ErrnoError("fsync", dir, err);
    return Ok();
}

Result<void> TruncateDurably(const fs::path& path, std::uintmax_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open", path, errno);
    // Takes the name of the operation rather than a finished error, and saves errno itself before
    // closing.
    const auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        return ErrnoError(what, path, err);
    };
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail("truncate");
    if (::fsync(fd) != 0) return fail("fsync");
    if (::close(fd) != 0) return ErrnoError("close", path, errno);
    return Ok();
}

namespace {

// Reads `fd` to its end, or until `take` answers false, handing `take` each piece; closes `fd`
// either way.
Result<void> readPieces(int fd, const fs::path& path, const std::function<bool(const char*, size_t)>& take) {
    char chunk[65536];
    for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return ErrnoError("read", path, err);
        }
        // A stop asked for by `take` still ends in Ok, so a caller that stops early must note the
        // reason in a variable of its own, as ReadFile does with `too_large`.
        if (!take(chunk, static_cast<size_t>(n))) break;
    }
    ::close(fd);
    return Ok();
}

}  // namespace

Error TooLargeError(const fs::path& path, std::uint64_t size, std::uint64_t limit) {
    // The limit in the largest unit that shows it exactly.
    std::string shown = Sprintf("%d bytes", limit);
    // Tries the largest unit first and takes the first that divides evenly: 1 << 30 shows as "1
    // GiB", 1536 MiB stays "1536 MiB" because it is no whole number of GiB, and 5000 stays "5000
    // bytes".
    for (const auto& [shift, unit] : {std::pair{30, "GiB"}, std::pair{20, "MiB"}, std::pair{10, "KiB"}}) {
        // Zero divides evenly by every unit and would show as "0 GiB", so it keeps the form in
        // bytes.
        if (limit != 0 && limit % (std::uint64_t{1} << shift) == 0) {
            shown = Sprintf("%d %s", limit >> shift, unit);
            break;
        }
    }
    return Errorf("%s is too large to read: %d bytes, more than the %s a file read whole may hold",
                  path.string(), size, shown);
}

Result<std::string> ReadFile(const fs::path& path, std::uint64_t limit) {
    // One buffer of the file's size: data files can be large, and a stream copy would hold
    // the content twice.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open", path, errno);
    struct stat st {};
    std::string data;
    // Files under /proc, for example, report size 0 though they have content; those skip this
    // early refusal and rely on the check made while reading.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > limit) {
            ::close(fd);
            return TooLargeError(path, size, limit);
        }
        // Only reserves: data.size() stays 0 and goes on counting the bytes actually read, which
        // the check below depends on.
        data.reserve(static_cast<size_t>(size));
    }
    // A file that grows while it is read, or one whose size the system does not tell, is held to
    // the same limit.
    bool too_large = false;
    if (auto r = readPieces(fd, path,
                            [&](const char* piece, size_t n) {
                                // Tested before the append, so `data` never grows past the limit.
                                // With a limit of 4096, a first piece of 5000 bytes is dropped
                                // whole and ends the reading.
                                if (data.size() + n > limit) {
                                    too_large = true;
                                    return false;
                                }
                                data.append(piece, n);
                                return true;
                            });
        !r)
        return r.error();
    if (too_large) return TooLargeError(path, data.size(), limit);
    return data;
}

namespace {

// OpenSSL's SHA-256, fetched once: its implementation uses the processor's SHA instructions.
const EVP_MD* sha256Method() {
    // The static is initialised once, even with several threads calling, and the fetched object is
    // kept for the life of the process. EVP_sha256 takes over when the fetch yields null.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

std::string hexOf(const unsigned char* bytes, unsigned size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string hex(size * 2, '0');
    // High half first: the byte 0xa7 gives index 10, "a", then index 7, "7". A SHA-256 digest of
    // 32 bytes becomes 64 characters.
    for (unsigned i = 0; i < size; ++i) {
        hex[2 * i] = k_digits[bytes[i] >> 4];
        hex[2 * i + 1] = k_digits[bytes[i] & 15];
    }
    return hex;
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

Result<void> SyncDirectory(const fs::path& dir) {
    // A directory cannot be opened for writing; fsync works on a read-only descriptor. O_DIRECTORY
    // makes the open fail on anything else.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open", dir, errno);
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) return ErrnoError("fsync", dir, err);
    return Ok();
}

Result<std::string> FileSha256(const fs::path& path) {
    // Set up before the file is opened, so a failure here has no descriptor to close; the deleter
    // frees the context on every return.
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), sha256Method(), nullptr) != 1)
        return Error{"the hash functions are unavailable"};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoError("open", path, errno);
    if (auto r = readPieces(fd, path,
                            [&](const char* piece, size_t n) {
                                EVP_DigestUpdate(context.get(), piece, n);
                                return true;
                            });
        !r)
        return r.error();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return Error{"the hash functions are unavailable"};
    return hexOf(digest, size);
}

Result<std::string> Sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, sha256Method(), nullptr) != 1)
        return Error{"the hash functions are unavailable"};
    return hexOf(digest, size);
}

Result<fs::path> ResolveInside(const fs::path& dir, const fs::path& relative) {
    // An absolute `relative` replaces `dir` in this join, so it too must pass the check on the
    // resolved path.
    const fs::path given = dir / relative;
    std::error_code ec;
    // The root is resolved as well: if `dir` is itself reached through a link, comparing its
    // unresolved form with a resolved path would refuse files that are inside.
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return Errorf("resolve %s: %s", dir.string(), ec.message());
    const fs::path resolved = fs::weakly_canonical(given, ec);
    if (ec) return Errorf("resolve %s: %s", given.string(), ec.message());
    // Part by part, so "data2" is not taken for a place inside "data".
    const fs::path below = resolved.lexically_relative(root);
    // With a root of /srv/data, /srv/data2/x gives "../data2/x" and is refused, while /srv/data/x
    // gives "x". The root itself gives "." and passes.
    if (below.empty() || *below.begin() == "..")
        return Errorf("%s leads outside %s", given.string(), dir.string());
    return resolved;
}

void WaitForInterruptOrTerminate() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigset_t old;
    // sigwait needs the signals blocked, or their usual action would run instead. One already
    // pending, held back by HoldInterruptAndTerminate, ends the wait at once.
    pthread_sigmask(SIG_BLOCK, &set, &old);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // Restores the caller's mask, so signals that were held before the wait stay held after it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The mask belongs to the calling thread and is inherited by threads it starts later. Call this
// before starting others, since a signal sent to the process may go to any thread that does not
// block it.
void HoldInterruptAndTerminate() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// Written by the signal handler and read by ordinary code, hence the type and volatile: a handler
// may store to such an object without a torn or cached value.
volatile sig_atomic_t g_stop_signal = 0;

void recordStop(int signal) {
    if (g_stop_signal != 0) {
        // The second request: end now, with the status the signal itself gives.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // A signal is blocked while its own handler runs, so the raised one stays pending and ends
        // the process once this returns.
        return;
    }
    g_stop_signal = signal;
}

}  // namespace

// The handler is installed for the whole process but runs only in a thread that does not block the
// signal; where HoldInterruptAndTerminate is in force in every thread, nothing is recorded.
void RecordInterruptAndTerminate() {
    struct sigaction action {};
    action.sa_handler = recordStop;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the transfer in flight must finish.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int RecordedStopSignal() {
    return g_stop_signal;
}

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
int StderrColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool ColourAllowed(bool terminal, const char* no_color) {
    // Only emptiness counts, not the value: NO_COLOR=0 turns colour off just as NO_COLOR=1 does.
    return terminal && (no_color == nullptr || *no_color == '\0');
}

bool ColourFor(Stream stream) {
    return ColourAllowed(stream == Stream::Out ? StdoutIsTerminal() : StderrIsTerminal(),
                         std::getenv("NO_COLOR"));
}

Result<std::string> ReadSecretFile(const std::filesystem::path& path) {
    // The mode is checked on the file opened, not on a name that could be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ErrnoError("open", path, errno);
    // Hands the descriptor over; ReadSecretOpened closes it on success and on failure, so it must
    // not be used or closed here.
    return ReadSecretOpened(fd, path);
}

Result<std::string> ReadSecretOpened(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoError("stat", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Errorf("%s is not a regular file", path.string());
    }
    // 077 covers all bits of the group and of others: 0640 leaves 040 and is refused, 0600 leaves
    // 0 and passes.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return Errorf("%s may be read by other users (mode %04o): allow its owner only (chmod 600)",
                      path.string(), static_cast<unsigned>(st.st_mode & 07777));
    }
    // Only as far as the first line's end, and not beyond what a password could be.
    constexpr std::size_t k_lineLimit = 65536;
    std::string read;
    bool too_long = false;
    if (auto r = readPieces(fd, path,
                            [&](const char* piece, size_t n) {
                                read.append(piece, n);
                                if (read.find('\n') != std::string::npos) return false;
                                // Reached only while no newline has been read: exactly 65536 bytes
                                // without one may still be a whole file, one byte more ends the
                                // reading.
                                too_long = read.size() > k_lineLimit;
                                return !too_long;
                            });
        !r) {
        WipeSecret(read);
        return r.error();
    }
    if (too_long) {
        WipeSecret(read);
        return Errorf("%s holds no password: its first line is longer than %d bytes", path.string(),
                      k_lineLimit);
    }
    // Without a newline find returns npos and substr takes everything, so a file lacking a final
    // line ending works. An empty file gives an empty string, not an error.
    std::string line = read.substr(0, read.find('\n'));
    WipeSecret(read);
    // Removes the carriage return of a file with CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The 128 must match the size of `saved_` in the header, which holds the settings as plain bytes.
static_assert(sizeof(termios) <= 128, "saved terminal settings do not fit");

RawTerminal::RawTerminal() {
    termios saved{};
    // When standard input is no terminal, `active_` stays false and the destructor changes
    // nothing.
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    std::memcpy(saved_, &saved, sizeof saved);
    termios raw = saved;
    // With ISIG off Ctrl-C arrives as the byte 3 instead of raising SIGINT, so the reader has to
    // act on it.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    // With ICRNL off the Enter key arrives as a carriage return (13), not as a newline; with IXON
    // off Ctrl-S and Ctrl-Q arrive as bytes.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    // A read waits without a time limit for at least one byte, so ReadByte does not mistake a
    // pause in typing for the end of input.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Keys typed ahead of the prompt are kept, not flushed.
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

// Restores the saved settings after output already written has drained. This needs the object to
// be destroyed: a process killed by a signal leaves the terminal raw.
RawTerminal::~RawTerminal() {
    if (!active_) return;
    termios saved{};
    std::memcpy(&saved, saved_, sizeof saved);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
}

int ReadByte() {
    // Unsigned, so the byte 0xff is returned as 255 and cannot be confused with -1. The read
    // bypasses the buffers of stdio and iostreams, which may hold input already taken from the
    // descriptor.
    unsigned char c = 0;
    for (;;) {
        const auto n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

void WipeSecret(std::string& secret) {
    // The whole buffer, so a shorter text written over a longer one leaves nothing behind.
    secret.resize(secret.capacity());
    // sodium_memzero is not optimised away, as a plain memset before clear might be. Only this
    // buffer is erased; copies of the secret need their own call.
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

void KeepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Sets the soft and the hard limit; child processes inherit both, and an unprivileged process
    // cannot raise the hard one again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

Result<std::uint32_t> RandomUniform(std::uint32_t upper) {
    // Runs once, and its result, a failure included, is kept for later calls. sodium_init returns
    // 1 when the library was already set up, so only a negative value is an error.
    static const int init = sodium_init();
    if (init < 0) return Error{"secure random source unavailable"};
    // Drawn without the bias towards small numbers that a plain remainder would bring; an `upper`
    // of 0 or 1 gives 0.
    return randombytes_uniform(upper);
}

}  // namespace kmt::platform
