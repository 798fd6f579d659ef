// PgCluster: a throwaway PostgreSQL cluster of one test's own, through scripts/pg-cluster.sh: the
// database "gateway" with the table public.apikeys, user postgres on 127.0.0.1.
//
//   kmt::test::PgCluster db;
//   ASSERT_TRUE(db.ok()) << db.error();
//   tree.WriteConfigs("127.0.0.1", db.port(), "postgres", db.password());
//   const auto done = db.Sql("DELETE FROM public.apikeys");
//   ASSERT_EQ(done.status, 0) << done.output;
//
// The cluster is stopped and its directory removed when the object goes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/install_tree.hpp"

namespace kmt::test {

class PgCluster {
public:
    struct SqlResult {
        int status = -1;     // the exit status of psql: 0 when every statement ran
        std::string output;  // the rows, unaligned without headers, then any error text
    };

    PgCluster() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kmt-pg-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            error_ = "mkdtemp failed";
            return;
        }
        // The script wants a directory that does not exist yet, and one the database user can reach.
        std::filesystem::remove(pattern);
        dir_ = pattern;
        const RunResult started = Script({"start", dir_});
        if (started.status != 0 || std::sscanf(started.out.c_str(), "%d", &port_) != 1 || port_ <= 0) {
            error_ = started.out + started.err;
            port_ = 0;
            return;
        }
        password_ = started.out.substr(started.out.find(' ') + 1);
        while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r'))
            password_.pop_back();
    }
    ~PgCluster() {
        if (!dir_.empty()) (void)Script({"stop", dir_});
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    const std::string& password() const { return password_; }

    // Runs one or more statements in "gateway", stopping at the first error.
    SqlResult Sql(const std::string& statement) const {
        const RunResult run = Script({"sql", dir_, statement});
        return {run.status, run.out + run.err};
    }

private:
    static RunResult Script(const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(KMT_SOURCE_DIR) + "/scripts/pg-cluster.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram("/bin/bash", argv, {}, std::filesystem::temp_directory_path());
    }

    std::string dir_;
    std::string password_;
    std::string error_;
    int port_ = 0;
};

}  // namespace kmt::test
