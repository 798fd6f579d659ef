/*
 * Runs the user export against a fake server and checks the files it leaves: users.json plus one
 * pref_ file per user, or less when a name or a read is refused. The fixture gives a test its own
 * empty directory under the system temp path and diverts the global log into a string stream. A
 * test fills the fake with setUsers, builds the use case with makeExport, calls ExportUsers and
 * then reads the directory back, so the fake must be filled before the export runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fake_threex.hpp"
#include "log/log.hpp"
#include "usecase/export.hpp"

namespace kmt::usecase {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names are relative to dir and sorted, because directory iteration has no defined order. The sort
// is by bytes, so "pref_Zoë.json" comes before "pref_admin.json". Recursion also brings a file in
// a subdirectory to light.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kmt-export-users-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left files under the same test name, and the exact
        // file lists below would then fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log::Get().SetOutput(&log_);
    }
    void TearDown() override {
        // The logger outlives the fixture, so it must let go of log_ before that stream is
        // destroyed.
        log::Get().SetOutput(&std::cout);
        fs::remove_all(dir_);
    }
    void setUsers(const std::vector<std::string>& names) {
        std::vector<entity::User> users;
        std::vector<entity::Preference> prefs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            users.push_back({names[i], i == 0 ? 65537 : 1});
            entity::Preference p;
            // The index goes into both preference fields, so a preference written under the wrong
            // user shows: "operator" at index 1 must come back with "lang-1" and 1.
            p.Language = "lang-" + std::to_string(i);
            p.TopologyStyle = static_cast<std::int64_t>(i);
            prefs.push_back(p);
        }
        threex_.users = users;
        threex_.user_preferences = prefs;
    }
    Export makeExport() { return Export(threex_, dir_.string(), modules::DB{}); }

    fs::path dir_;
    std::ostringstream log_;
    fakes::FakeThreeX threex_;
};

TEST_F(ExportUsersTest, WritesTheUserListAndEachUsersOwnPreference) {
    setUsers({"admin", "operator", "Zoë"});
    auto exp = makeExport();
    ASSERT_TRUE(exp.ExportUsers());
    EXPECT_THAT(filesIn(dir_),
                ElementsAre("pref_Zoë.json", "pref_admin.json", "pref_operator.json", "users.json"));
    EXPECT_EQ(readFile(dir_ / "users.json"),
              "[\n {\n  \"username\": \"admin\",\n  \"authority\": 65537\n },\n"
              " {\n  \"username\": \"operator\",\n  \"authority\": 1\n },\n"
              " {\n  \"username\": \"Zoë\",\n  \"authority\": 1\n }\n]");
    auto pref = entity::Unmarshal<entity::Preference>(readFile(dir_ / "pref_operator.json"));
    ASSERT_TRUE(pref);
    EXPECT_EQ(pref->Language, "lang-1");
    EXPECT_EQ(pref->TopologyStyle, 1);
    EXPECT_THAT(log_.str(), HasSubstr("write file pref_Zoë.json success"));
}

TEST_F(ExportUsersTest, RefusesAUserNameThatIsNotOneFileNameBeforeWritingItsFile) {
    // The explicit length 5 keeps the NUL and the x behind it; built from the literal alone, the
    // string would end at "nul".
    const std::string bad_names[] = {"../escape", "a/b", "a\\b", ".", "..", std::string("nul\0x", 5)};
    for (const auto& bad : bad_names) {
        SCOPED_TRACE(bad);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setUsers({"admin", bad, "later"});
        auto exp = makeExport();
        auto result = exp.ExportUsers();
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message, HasSubstr(bad));
        // The bad name stands between two good ones: admin's file is already written and stays,
        // while "later" is not reached.
        EXPECT_THAT(filesIn(dir_), ElementsAre("pref_admin.json", "users.json"));
        EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.json"));
    }
}

TEST_F(ExportUsersTest, AFailingUserReadWritesNothing) {
    threex_.fail["GetUsers"] = Error{"users down"};
    auto exp = makeExport();
    auto result = exp.ExportUsers();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "users down");
    EXPECT_THAT(filesIn(dir_), ElementsAreArray(std::vector<std::string>{}));
}

}  // namespace
}  // namespace kmt::usecase
