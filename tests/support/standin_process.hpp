// Runs build/standin-server as a child process for end-to-end tests: starts it with the given flags,
// reads the port it picked, and stops it when the object goes.
//
//   #include "support/standin_process.hpp"
//   kmt::test::StandinProcess legacy({"--role", "legacy"});
//   ASSERT_TRUE(legacy.ok()) << legacy.error();
//   ... talk to legacy.url() ("http://127.0.0.1:PORT"), legacy.port() ...
//
// The server's standard error goes to the test's standard error, so refused requests show in the log.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kmt::test {

class StandinProcess {
public:
    explicit StandinProcess(std::vector<std::string> flags, std::string program = DefaultProgram()) {
        bool tls = false;
        for (const auto& f : flags) tls = tls || f == "--tls";
        scheme_ = tls ? "https" : "http";
        flags.insert(flags.begin(), program);
        flags.push_back("--print-port");
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ < 0) {
            error_ = std::string("fork: ") + std::strerror(errno);
            close(out[0]);
            close(out[1]);
            return;
        }
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& f : flags) argv.push_back(f.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
        // The first line of its standard output is the port; give it thirty seconds to get there (a generated
        // site takes a moment).
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                error_ = "standin-server did not print its port within thirty seconds";
                return;
            }
            char buffer[64];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                error_ = "standin-server ended before printing its port (see its standard error)";
                return;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) error_ = "standin-server printed no port: " + line;
    }

    ~StandinProcess() { Stop(); }
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    const std::string& scheme() const { return scheme_; }
    std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    // Stops the server (SIGTERM, then SIGKILL after two seconds) and reaps it.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (stdout_ >= 0) {
            close(stdout_);
            stdout_ = -1;
        }
    }

    static std::string DefaultProgram() {
#ifdef KMT_BINARY_DIR
        return std::string(KMT_BINARY_DIR) + "/standin-server";
#else
        return "build/standin-server";
#endif
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string scheme_;
    std::string error_;
};

}  // namespace kmt::test
