/*
 * Covers the export of accounts: users with their preferences, read from a fake server, and API
 * keys, read straight from a Postgres database. The Scratch fixture supplies the directory and the
 * captured log; a test prepares the fake or a database, runs one export and compares the files,
 * the error and the log. The database is first an unreachable one, with a recording sleeper in
 * place of real waiting, and then a real test database, whose test is skipped when none is
 * configured.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fake_threex.hpp"
#include "fakes/recording_sleeper.hpp"
#include "log/log.hpp"
#include "postgres/postgres.hpp"
#include "support/install_tree.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/migrate/export.hpp"

namespace kmt::usecase {
namespace {

namespace fs = std::filesystem;
using test::ClosedPort;
using test::FilesIn;
using test::ReadText;
using test::RecordingSleeper;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class ExportUsersTest : public test::Scratch {
protected:
    // Users and preferences are two parallel lists, tied together by position. The first user gets
    // authority 65537 and the others 1, so the records in users.json can be told apart.
    void setUsers(const std::vector<std::string>& names) {
        std::vector<entity::User> users;
        std::vector<entity::Preference> prefs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            users.push_back({names[i], i == 0 ? 65537 : 1});
            entity::Preference p;
            p.Language = "lang-" + std::to_string(i);
            p.TopologyStyle = static_cast<std::int64_t>(i);
            prefs.push_back(p);
        }
        threex_.users = users;
        threex_.user_preferences = prefs;
    }
    // The user tests get by with a default DB, since their data comes from the fake; the API key
    // tests build their own Export with a filled one.
    Export makeExport() { return Export(threex_, dir().string(), modules::DB{}); }

    test::FakeThreeX threex_;
};

TEST_F(ExportUsersTest, WritesTheUserListAndEachUsersOwnPreference) {
    setUsers({"admin", "operator", "Zoë"});
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportUsers());
    EXPECT_THAT(FilesIn(dir()),
                ElementsAre("pref_Zoë.json", "pref_admin.json", "pref_operator.json", "users.json"));
    EXPECT_EQ(ReadText(dir() / "users.json"),
              "[\n {\n  \"username\": \"admin\",\n  \"authority\": 65537\n },\n"
              " {\n  \"username\": \"operator\",\n  \"authority\": 1\n },\n"
              " {\n  \"username\": \"Zoë\",\n  \"authority\": 1\n }\n]");
    auto pref = entity::Unmarshal<entity::Preference>(ReadText(dir() / "pref_operator.json"));
    ASSERT_TRUE(pref);
    EXPECT_EQ(pref->Language, "lang-1");
    EXPECT_EQ(pref->TopologyStyle, 1);
    EXPECT_THAT(logged(), HasSubstr("write file pref_Zoë.json success"));
}

TEST_F(ExportUsersTest, RefusesAUserNameThatIsNotOneFileNameBeforeWritingItsFile) {
    // The list holds both kinds of slash, the two dot names and a name with an embedded NUL, which
    // needs the explicit length 5 to survive.
    const std::string bad_names[] = {"../escape", "a/b", "a\\b", ".", "..", std::string("nul\0x", 5)};
    for (const auto& bad : bad_names) {
        SCOPED_TRACE(bad);
        // The cases share one directory, so it is emptied before each; otherwise files of the
        // previous name would stand in the list.
        fs::remove_all(dir());
        fs::create_directories(dir());
        setUsers({"admin", bad, "later"});
        auto exp = makeExport();
        auto result = exp.ExportUsers();
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message, HasSubstr(bad));
        EXPECT_THAT(FilesIn(dir()), ElementsAre("pref_admin.json", "users.json"));
        EXPECT_FALSE(fs::exists(dir().parent_path() / "escape.json"));
    }
}

TEST_F(ExportUsersTest, AFailingUserReadWritesNothing) {
    // The failing call comes before any file is written, so not even an empty users.json may
    // appear.
    threex_.fail["GetUsers"] = Error{"users down"};
    auto exp = makeExport();
    auto result = exp.ExportUsers();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "users down");
    EXPECT_THAT(FilesIn(dir()), ElementsAreArray(std::vector<std::string>{}));
}

TEST_F(ExportUsersTest, APIKeysFromAnUnreachableDatabaseFailAfterTenCountedAttempts) {
    RecordingSleeper sleeper;
    modules::DB db{"127.0.0.1", "postgres", "pw", ClosedPort()};
    // The sleeper is handed in so that the pauses can be counted; slept for real, they would add
    // up to half a minute.
    Export exp(threex_, dir().string(), db, sleeper);
    auto result = exp.ExportAPIKeys();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Postgres: connection attempts exceeded");
    // Ten attempts give ten pauses of 3 seconds, so the last failed attempt is followed by a pause
    // as well.
    EXPECT_EQ(sleeper.pauses, std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(3)));
    const auto log = logged();
    // Searching on from the end of the last match proves the descending order. It also keeps
    // "attempts left: 1" from matching inside "attempts left: 10" at the top of the log.
    std::size_t from = 0;
    for (int left = 10; left >= 1; --left) {
        const auto line = "Postgres trying connect, attempts left: " + std::to_string(left);
        const auto at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line;
        from = at + line.size();
    }
    EXPECT_EQ(log.find("attempts left: 0"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "api_keys.json"));
}

// Against the test database: the rows of this test (other tests share the table) come out
// with all ten columns.
TEST_F(ExportUsersTest, APIKeysAreReadWithTheirTenColumns) {
    const auto database = test::TestDatabase();
    if (!database) GTEST_SKIP() << "no test database (KMT_TEST_PG_PORT, KMT_TEST_PG_PASSWORD)";
    const modules::DB db{"127.0.0.1", "postgres", database->password, database->port};
    auto pg = postgres::New(modules::GatewayConnectionText(db));
    ASSERT_TRUE(pg) << pg.error().message;
    // The process ID sets this row apart from those of other test processes, so the delete below
    // hits no foreign row.
    const std::string name = "export-test-" + std::to_string(::getpid());
    // The row fills eleven columns, one more than the export reads. revokedAt is stored as 99 but
    // has to come out as 0, which shows that it is not among the ten.
    auto insert = (*pg)
                      ->Builder.Insert("public.apikeys")
                      .Columns({"accessCount", "createdAt", "createTime", "isRevoked", "key", "name",
                                "secret", "updatedAt", "username", "violationCount", "revokedAt"})
                      .Values({std::int64_t{42}, *entity::ParseRFC3339("2024-02-29T23:59:59.123456Z"),
                               std::int64_t{1709251199}, true, "k-<1>", name, "s&cret",
                               *entity::ParseRFC3339("2024-03-01T08:00:00Z"), "operator", std::int64_t{3},
                               std::int64_t{99}});
    ASSERT_TRUE((*pg)->Exec(*insert.ToSql()));

    Export exp(threex_, dir().string(), db);
    // The result is kept and judged after the delete, so that a failed export does not leave the
    // row in the shared table.
    auto result = exp.ExportAPIKeys();
    (void)(*pg)->Exec({"DELETE FROM public.apikeys WHERE \"name\" = $1", {name}});
    ASSERT_TRUE(result) << result.error().message;
    const auto json = ReadText(dir() / "api_keys.json");
    const std::string record =
        " {\n"
        "  \"accessCount\": 42,\n"
        "  \"createdAt\": \"2024-02-29T23:59:59.123456Z\",\n"
        "  \"createTime\": 1709251199,\n"
        "  \"isRevoked\": true,\n"
        "  \"key\": \"k-\\u003c1\\u003e\",\n"
        "  \"name\": \"" +
        name +
        "\",\n"
        "  \"revokedAt\": 0,\n"
        "  \"secret\": \"s\\u0026cret\",\n"
        "  \"updatedAt\": \"2024-03-01T08:00:00Z\",\n"
        "  \"username\": \"operator\",\n"
        "  \"violationCount\": 3\n"
        " }";
    // The table may hold rows of other tests, so the record is looked for inside the file instead
    // of comparing the whole of it.
    EXPECT_THAT(json, HasSubstr(record));
    EXPECT_THAT(logged(), HasSubstr("write file api_keys.json success"));
}

}  // namespace
}  // namespace kmt::usecase
