// Pty: runs a program on a pseudo-terminal, so tests can drive the wizard as a person would.
//
//   kmt::test::Pty pty(tree.program(), {}, {{"LOG_LEVEL", "info"}}, tree.bin());
//   ASSERT_TRUE(pty.WaitFor("Choose the operation"));   // read output until the text appears
//   pty.Send(kmt::test::k_down);                        // keys as a terminal sends them
//   pty.Send(kmt::test::k_enter);
//   int status = pty.Wait();                            // exit status (128 + signal if killed)
//   pty.Output();                                       // everything read so far
// Wait for a prompt's label before typing its answer: a prompt sets up the terminal when it
// starts. The time-outs are safety nets against a hanging program, not measurements. The
// environment is handled as in InstallTree (logging variables removed, `env` added).
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/install_tree.hpp"

namespace kmt::test {

inline constexpr const char* k_enter = "\r";
inline constexpr const char* k_up = "\x1b[A";
inline constexpr const char* k_down = "\x1b[B";
inline constexpr const char* k_backspace = "\x7f";
inline constexpr const char* k_ctrlC = "\x03";
inline constexpr const char* k_ctrlD = "\x04";

class Pty {
public:
    Pty(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::filesystem::path& cwd) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envp = ChildEnvironment(env);
        envp.push_back("TERM=xterm");
        auto argvC = CStrings(argv);
        auto envC = CStrings(envp);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(argvC[0], argvC.data(), envC.data());
            ::_exit(127);
        }
    }
    ~Pty() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void Send(const std::string& keys) {
        for (std::size_t done = 0; done < keys.size();) {
            const auto n = ::write(fd_, keys.data() + done, keys.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `text` appears in the output after `from` (a position in Output()); false when
    // the time-out passes or the program's side closes first.
    bool WaitFor(const std::string& text, std::size_t from = 0,
                 std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text, from) == std::string::npos) {
            if (!readSome(deadline)) return output_.find(text, from) != std::string::npos;
        }
        return true;
    }

    // Waits for the program to end, reading what it still writes; its exit status.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readSome(deadline)) {
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Signal(int sig) { ::kill(pid_, sig); }
    const std::string& Output() const { return output_; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) return errno == EINTR;
        if (r == 0) return false;
        char buf[4096];
        const auto n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;  // EIO once the program's side is closed
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string output_;
};

}  // namespace kmt::test
