#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "postgres/postgres.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::usecase::modules {
namespace {

namespace fs = std::filesystem;

class InstallationTree : public test::Scratch {
protected:
    void SetUp() override {
        fs::create_directories(dir() / "bin");
        fs::create_directories(dir() / "configs");
    }
    void Config(const std::string& name, const std::string& text) {
        std::ofstream(dir() / "configs" / name) << text;
    }
};

TEST_F(InstallationTree, ReadsTheDatabaseSettingsWithKeysInAnyLetterCase) {
    struct Case {
        std::string json;
        DB db;
    };
    const Case cases[] = {
        {R"({"db_addr":"10.0.0.5","db_username":"gw","db_password":"p@ss:/#","db_port":5432,"other":[1]})",
         {"10.0.0.5", "gw", "p@ss:/#", 5432}},
        {R"({"DB_ADDR":"h","Db_Username":"u","db_port":1})", {"h", "u", "", 1}},
        {R"({})", {"", "", "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Config("config.json", c.json);
        auto db = NewDatabase(dir() / "bin");
        ASSERT_TRUE(db.has_value()) << db.error().message;
        EXPECT_EQ(db->DBAddr, c.db.DBAddr);
        EXPECT_EQ(db->DBUsername, c.db.DBUsername);
        EXPECT_EQ(db->DBPassword, c.db.DBPassword);
        EXPECT_EQ(db->DBPort, c.db.DBPort);
    }
}

TEST_F(InstallationTree, ErrorsComeBackUnchanged) {
    auto missing = NewDatabase(dir() / "bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find((dir() / "configs" / "config.json").string()), std::string::npos)
        << missing.error().message;
    EXPECT_FALSE(ParseCurrentVersion(dir() / "bin").has_value());

    Config("config.json", R"({"db_port":"5432"})");
    auto text_port = NewDatabase(dir() / "bin");
    ASSERT_FALSE(text_port.has_value());
    EXPECT_EQ(text_port.error().message,
              "json: cannot unmarshal string into field DB.db_port of type integer");
    Config("version.json", R"({"Version":3.2})");
    EXPECT_FALSE(ParseCurrentVersion(dir() / "bin").has_value());
    Config("version.json", "not json");
    EXPECT_FALSE(ParseCurrentVersion(dir() / "bin").has_value());
}

TEST_F(InstallationTree, ReadsTheVersionUnderEitherSpelling) {
    for (const std::string json : {R"({"Version":"3.2.13"})", R"({"version":"3.2.13","Other":1})"}) {
        Config("version.json", json);
        auto version = ParseCurrentVersion(dir() / "bin");
        ASSERT_TRUE(version.has_value()) << version.error().message;
        EXPECT_EQ(*version, "3.2.13");
    }
}

// The real program finds the files next to its own directory whatever the working directory:
// this test binary is copied into bin/ of a fresh installation tree and run from elsewhere.
TEST_F(InstallationTree, FoundBesideTheProgramFromAnotherWorkingDirectory) {
    if (std::getenv("KMT_MODULES_CHILD")) GTEST_SKIP() << "inside the copied program";
    Config("config.json", R"({"db_addr":"127.0.0.1","db_port":6543})");
    Config("version.json", R"({"Version":"1.7.2"})");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::copy_file(self, dir() / "bin" / "program");
    fs::create_directories(dir() / "elsewhere" / "configs");
    std::ofstream(dir() / "elsewhere" / "configs" / "version.json") << R"({"Version":"wrong"})";
    const std::string command =
        "cd '" + (dir() / "elsewhere").string() +
        "' && KMT_MODULES_CHILD=1 ../bin/program --gtest_filter=ChildProgram.* >child.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir() / "elsewhere" / "child.log").rdbuf();
}

TEST(ChildProgram, ReadsTheInstallationFiles) {
    if (!std::getenv("KMT_MODULES_CHILD")) GTEST_SKIP() << "runs only inside the copied program";
    const Installation installation = ReadInstallation();
    ASSERT_TRUE(installation.programDir.has_value()) << installation.programDir.error().message;
    EXPECT_EQ(installation.programDir->filename(), "bin");
    const auto& version = installation.version;
    ASSERT_TRUE(version.has_value()) << version.error().message;
    EXPECT_EQ(*version, "1.7.2");
    const auto& db = installation.database;
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_EQ(db->DBAddr, "127.0.0.1");
    EXPECT_EQ(db->DBPort, 6543);
}

TEST(GatewayConnectionText, EncodesUserAndPassword) {
    struct Case {
        DB db;
        std::string text;
    };
    const Case cases[] = {
        {{"127.0.0.1", "postgres", "secret", 5432}, "postgres://postgres:secret@127.0.0.1:5432/gateway"},
        {{"db.local", "us er", "p@ss:w/rd#?%", 5433},
         "postgres://us%20er:p%40ss%3Aw%2Frd%23%3F%25@db.local:5433/gateway"},
        {{"::1", "u", "", 1}, "postgres://u:@[::1]:1/gateway"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GatewayConnectionText(c.db), c.text);
    }
}

// User names and passwords holding the URL's own signs still reach the server as they are.
TEST(GatewayConnectionText, ConnectsWithAPasswordFullOfUrlSigns) {
    const auto database = kmt::test::TestDatabase();
    if (!database) GTEST_SKIP() << "no test database (KMT_TEST_PG_PORT, KMT_TEST_PG_PASSWORD)";
    const DB admin{"127.0.0.1", "postgres", database->password, database->port};
    auto pg = postgres::New(GatewayConnectionText(admin));
    ASSERT_TRUE(pg.has_value()) << pg.error().message;

    const std::string user = "kmt user@" + std::to_string(::getpid());
    const std::string secret = "p@ss:w/rd#?% 'q";
    std::string literal;
    for (char c : secret) literal += c == '\'' ? std::string("''") : std::string(1, c);
    ASSERT_TRUE(
        (*pg)
            ->Exec(
                {"CREATE ROLE " + postgres::QuoteIdentifier(user) + " LOGIN PASSWORD '" + literal + "'", {}})
            .has_value());
    auto as_user =
        postgres::New(GatewayConnectionText({"127.0.0.1", user, secret, database->port}),
                      {postgres::ConnAttempts(1), postgres::ConnTimeout(std::chrono::milliseconds(0))});
    EXPECT_TRUE(as_user.has_value()) << as_user.error().message;
    if (as_user) (*as_user)->Close();
    EXPECT_TRUE((*pg)->Exec({"DROP ROLE " + postgres::QuoteIdentifier(user), {}}).has_value());
}

}  // namespace
}  // namespace kmt::usecase::modules
