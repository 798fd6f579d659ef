// InstallTree: the built program copied into a throwaway installation, for end-to-end tests.
//
// The program writes migrate.log and data/ beside its own executable and reads ../configs/, so
// every test gets its own tree:
//   <root>/bin/KelvoMigrationTool   copied from KMT_PROGRAM_PATH
//   <root>/configs/                 always there
//   <root>/configs/config.json      WriteConfig(text) or WriteConfigs(host, port, user, password)
//   <root>/configs/version.json     WriteVersion("3.2.13")
// Usage:
//   kmt::test::InstallTree tree;
//   tree.WriteVersion("3.2.13");
//   auto run = tree.Run({"export", "device", "--source-port", "8080"}, {.env = {{"LOG_LEVEL", "debug"}}});
//   EXPECT_EQ(run.status, 0);  // run.out, run.err: standard output and error
//   tree.MigrateLog();         // bin/migrate.log, "" when missing
// The child gets this process's environment less LOG_LEVEL, LOG_FORMAT and LOG_NEED_CALLER, plus
// the given variables; its working directory is bin/ unless Options.cwd says otherwise; its
// standard input is the given text, or /dev/null. The tree is removed when the object goes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace kmt::test {

// The environment of this process less the logging variables, plus `extra`, as NAME=VALUE texts.
inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LOG_LEVEL" || name == "LOG_FORMAT" || name == "LOG_NEED_CALLER" || extra.count(name))
            continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status; 128 + signal number when a signal ended the program
};

struct RunOptions {
    std::map<std::string, std::string> env;    // added to the environment
    std::optional<std::string> stdinText;      // standard input; /dev/null when absent
    std::optional<std::filesystem::path> cwd;  // working directory; bin/ when absent
    std::chrono::seconds limit{120};           // safety net: the child is killed after this
    // Sends `signal` to the child once its standard output holds `text` (once).
    std::optional<std::pair<std::string, int>> signalOnOutput;
    // Asked about every 20 ms while the child runs: once it answers true the child is killed with
    // SIGKILL (a kill timed by what a server saw, not by what the program printed).
    std::function<bool()> killWhen;
    // Runs the child as this user (needs root; see NobodyIds), to meet a permission it lacks.
    std::optional<std::pair<uid_t, gid_t>> runAs;
};

// The user and group "nobody", to run a child as a user that owns nothing; none when this process
// cannot switch users (not root) or the system has no such user.
inline std::optional<std::pair<uid_t, gid_t>> NobodyIds() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) return std::nullopt;
    return std::make_pair(user->pw_uid, user->pw_gid);
}

// Runs `program` with `args`, feeding stdin and collecting both outputs.
inline RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const RunOptions& options, const std::filesystem::path& defaultCwd) {
    // A program that ends before reading its input must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(options.env);
    auto argvC = CStrings(argv);
    auto envC = CStrings(envp);
    const std::string cwd = options.cwd.value_or(defaultCwd).string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.stdinText) {
            ::dup2(in[0], 0);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
        }
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (options.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(options.runAs->second) != 0 ||
                              ::setuid(options.runAs->first) != 0))
            ::_exit(125);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argvC[0], argvC.data(), envC.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (options.stdinText) {
        // Small texts only: the whole input fits the pipe, so writing first cannot block.
        const std::string& text = *options.stdinText;
        for (std::size_t done = 0; done < text.size();) {
            const auto n = ::write(in[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(in[1]);
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool signal_pending = options.signalOnOutput.has_value();
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        const int wait = options.killWhen ? std::min<int>(20, static_cast<int>(left.count()))
                                          : static_cast<int>(left.count());
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
        if (options.killWhen && options.killWhen()) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                if (i == 0 && signal_pending &&
                    result.out.find(options.signalOnOutput->first) != std::string::npos) {
                    ::kill(pid, options.signalOnOutput->second);
                    signal_pending = false;
                }
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class InstallTree {
public:
    InstallTree() {
        std::filesystem::create_directories(bin());
        // An installation has its configs/: without one the program refuses to start.
        std::filesystem::create_directories(configs());
        std::filesystem::copy_file(KMT_PROGRAM_PATH, program(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path bin() const { return root() / "bin"; }
    std::filesystem::path program() const { return bin() / "KelvoMigrationTool"; }
    std::filesystem::path configs() const { return root() / "configs"; }

    void WriteConfig(const std::string& json) const { WriteText(configs() / "config.json", json); }
    // config.json for a PostgreSQL server on 127.0.0.1.
    void WriteConfigs(const std::string& host, int port, const std::string& user,
                      const std::string& password) const {
        std::ostringstream json;
        json << R"({"db_addr":")" << host << R"(","db_username":")" << user << R"(","db_password":")"
             << password << R"(","db_port":)" << port << "}";
        WriteConfig(json.str());
    }
    void WriteVersion(const std::string& version) const {
        WriteText(configs() / "version.json", R"({"Version":")" + version + R"("})");
    }

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return RunProgram(program(), args, options, bin());
    }

    std::string MigrateLog() const { return ReadText(bin() / "migrate.log"); }

private:
    TempDir dir_;
};

}  // namespace kmt::test
