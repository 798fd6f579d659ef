// The built program holding a password writes no core dump when it is made to abort, where an
// ordinary process on the same system does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/test_support.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;

// Starts `argv` in `cwd` with core dumps allowed as far as the system lets, writes `input` to its
// standard input (kept open, so it waits for more), waits until its standard output shows
// `shown`, then aborts it with SIGABRT. Returns the wait status, or -1 when `shown` did not show.
int AbortWhenShown(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& input,
                   const std::string& shown) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    (void)!::write(in[1], input.data(), input.size());
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(shown) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buf[4096];
        const auto n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    const bool reached = seen.find(shown) != std::string::npos;
    ::kill(pid, SIGABRT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    ::close(out[0]);
    return reached ? status : -1;
}

TEST(Memory, AProgramHoldingAPasswordWritesNoCoreDump) {
    TempDir control_dir;
    const int control =
        AbortWhenShown({"/bin/sh", "-c", "echo waiting; exec sleep 30"}, control_dir.path(), "", "waiting");
    ASSERT_NE(control, -1);
    ASSERT_TRUE(WIFSIGNALED(control));
    if (!WCOREDUMP(control)) GTEST_SKIP() << "this system writes no core dumps of ordinary processes either";

    InstallTree tree;
    tree.WriteVersion("1.7.2");
    // The wizard holds the password it was given while it waits for the confirmation.
    const int status =
        AbortWhenShown({tree.program().string()}, tree.bin(),
                       "Import to Talvik Sorn\nhttp\n1\nadmin\nsecret-of-the-admin\n", "Password: ");
    ASSERT_NE(status, -1) << "the wizard did not show its answers";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status)) << "the program wrote a core dump";
    for (const auto& entry : fs::directory_iterator(tree.bin()))
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace kmt::test
