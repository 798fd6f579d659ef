/*
 * Checks how user accounts are imported: generated passwords, the mapping of old authorities to
 * roles, and the order of server calls, password files and language settings. A test writes
 * users.json and pref files into the data directory, gives sorn the users, roles or failures it
 * should answer with, runs ImportUsers, then compares the calls sorn recorded with the files under
 * users/. The rule behind most cases is that a new account's password is on disk before the
 * account is requested, so no failure leaves an account with an unknown password. Loops over cases
 * share one sorn and one directory and must reset both themselves.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "support/import_fixture.hpp"

namespace kmt::usecase {
namespace {

using test::ImportTest;

TEST(RandomPasswordTest, SevenLowerSevenUpperADigitAndASign) {
    // regex_match must cover the whole string, so the groups also fix the length: 7 + 7 + 1 + 1 =
    // 16. The last class lists the signs a password may end in; a quote, a slash or a backslash
    // would fail here.
    const std::regex shape(R"([a-z]{7}[A-Z]{7}[0-9][~!@#$%^&*\-_|;:,.<>\[\]{}()])");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto password = randomPassword();
        EXPECT_EQ(password.size(), 16u);
        EXPECT_TRUE(std::regex_match(password, shape)) << password;
        seen.insert(password);
    }
    // Tolerates up to nine repeats in 200 draws, yet fails for a generator that returns a constant
    // or cycles through a few values.
    EXPECT_GT(seen.size(), 190u);
}

TEST(AuthorityTest, MapsTheThreeLegacyAuthoritiesToRoleNames) {
    EXPECT_EQ(authorityMapToV2Role(65537), "Administrator");
    EXPECT_EQ(authorityMapToV2Role(131073), "Supervisor");
    EXPECT_EQ(authorityMapToV2Role(131074), "User");
    // An unmapped number gives an empty name, not an error. The second-generation import then
    // creates no account for it, as user odd with authority 3 shows below.
    EXPECT_EQ(authorityMapToV2Role(3), "");
    EXPECT_EQ(authorityMapToV2Role(0), "");
}

class AccountsTest : public ImportTest {
protected:
    // Returns the text of users/<name>.txt, or "<missing>" when it cannot be read. That marker has
    // 9 characters and a generated password 16, so a missing file never compares equal to a
    // generated password.
    std::string password(const std::string& name) {
        auto text = platform::ReadFile(dir() / "users" / (name + ".txt"));
        return text ? text.value() : "<missing>";
    }
};

TEST_F(AccountsTest, FirstGenerationCreatesMissingUsersWithPasswordFilesAndSetsEveryLanguage) {
    write("users.json", R"([{"username":"admin","authority":65537},{"username":"op","authority":131074}])");
    write("pref_admin.json", R"({"language":"de"})");
    write("pref_op.json", R"({"language":"fr"})");
    entity::User admin;
    admin.Username = "admin";
    // The server already knows admin, so of the two users in the file only op has to be created.
    sorn.users = std::vector<entity::User>{admin};

    ASSERT_TRUE(import().ImportUsers());
    // The order matters: existing users are read first, then the missing one is created, and
    // languages come last. admin gets its language too, although its account was not created by
    // this run.
    EXPECT_EQ(sorn.calls, (std::vector<std::string>{"GetUsers", "PutUser op 131074", "PutLanguage admin de",
                                                    "PutLanguage op fr"}));
    EXPECT_EQ(password("op"), sorn.putUsers.at(0).second);
    EXPECT_EQ(platform::GetMode(dir() / "users").value(), 0700u);
    EXPECT_EQ(platform::GetMode(dir() / "users" / "op.txt").value(), 0600u);
    // An existing account keeps the password it has, so the import must not write a file that
    // claims another one.
    EXPECT_FALSE(std::filesystem::exists(dir() / "users" / "admin.txt"));
    EXPECT_FALSE(logHas(sorn.putUsers.at(0).second));
    EXPECT_TRUE(logHasInOrder({"import users, total: 2", "user admin exist", "import user op",
                               "import 1 users success, exist: 1", "import admin language success",
                               "import op language success"}));
}

TEST_F(AccountsTest, SecondGenerationGivesEachUserTheRoleOfItsAuthority) {
    write("users.json", R"([
        {"username":"sup","authority":131073},{"username":"odd","authority":3},
        {"username":"boss","authority":65537},{"username":"known","authority":131074}])");
    write("pref_sup.json", R"({"language":"en"})");
    entity::VornuRole zero, supervisor, supervisorLate, user;
    // Role ID 0 is the case under test: boss maps to "Administrator", whose role has this ID, and
    // no PutUserV2 for boss is expected below.
    zero.ID = 0, zero.Name = "Administrator";
    supervisor.ID = 2, supervisor.Name = "Supervisor", supervisor.Description = "first";
    // A second role of the same name with a higher ID. The check on Description "first" shows that
    // the earlier entry of the list is the one used.
    supervisorLate.ID = 9, supervisorLate.Name = "Supervisor";
    user.ID = 3, user.Name = "User";
    sorn.roles = std::vector<entity::VornuRole>{zero, supervisor, supervisorLate, user};
    entity::VornuUser known;
    known.Name = "known";
    sorn.usersV2.Data = std::vector<entity::VornuUser>{known};

    ASSERT_TRUE(import(true).ImportUsers());
    // Of four users only sup is created: odd has no role name, boss has the role with ID 0, and
    // known exists already. Only sup has a pref file, hence the single PutLanguage.
    EXPECT_EQ(sorn.calls,
              (std::vector<std::string>{"GetRolesV2", "GetUsersV2", "PutUserV2 sup", "PutLanguage sup en"}));
    const auto& created = sorn.putUsersV2.at(0).first;
    ASSERT_TRUE(created.Roles);
    ASSERT_EQ(created.Roles->size(), 1u);
    EXPECT_EQ(created.Roles->front().Description, "first");
    EXPECT_EQ(password("sup"), sorn.putUsersV2.at(0).second);
    EXPECT_EQ(password("boss"), "<missing>");
    EXPECT_TRUE(logHasInOrder({"import users, total: 4", "import user sup", "user known exist",
                               "import 1 users success, exist: 1", "user odd pref file not exist",
                               "user boss pref file not exist"}));
    EXPECT_FALSE(logHas("import user odd"));
}

TEST_F(AccountsTest, AUserNameThatIsNotOneFileNameEndsTheImportBeforeAnythingIsDone) {
    for (const std::string bad : {"../evil", "a\\b", ".", ".."}) {
        SCOPED_TRACE(bad);
        // The valid name stands before the bad one, so an import that checked names while creating
        // accounts would already have called the server for "fine". The backslash is doubled for
        // JSON, where a single one followed by b would be read as a backspace.
        write("users.json", R"([{"username":"fine"},{"username":")" +
                                (bad == "a\\b" ? std::string("a\\\\b") : bad) + R"("}])");
        // Both generations must refuse the name, and before even the call that lists the users.
        for (bool next : {false, true}) {
            ImportSettings settings;
            settings.dataPath = dataPath();
            settings.usersDir = dir() / "users";
            Import use(sorn, settings, modules::DB{}, next);
            auto r = use.ImportUsers();
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find("\"" + bad + "\""), std::string::npos) << r.error().message;
            EXPECT_TRUE(sorn.calls.empty());
            EXPECT_FALSE(std::filesystem::exists(dir() / "users"));
        }
    }
}

TEST_F(AccountsTest, FailuresEndTheImportWithTheErrorAsItCame) {
    write("users.json", R"([{"username":"a"},{"username":"b"}])");
    // a is created before b fails, so a keeps its password file while the file written for b is
    // taken away again.
    sorn.failures = {{"PutUser b", Error{"API fail: b"}}};
    EXPECT_EQ(import().ImportUsers().error().message, "API fail: b");
    EXPECT_EQ(password("a"), sorn.putUsers.at(0).second);
    EXPECT_EQ(password("b"), "<missing>") << "an account that was not created leaves no password file";

    sorn.failures = {{"PutLanguage", Error{"API fail: lang"}}};
    write("users.json", R"([{"username":"c"}])");
    write("pref_c.json", "[]");
    EXPECT_FALSE(import().ImportUsers());  // a list is not a preference
    // The first attempt created c: the server now lists it.
    entity::User c;
    c.Username = "c";
    sorn.users = std::vector<entity::User>{c};
    // An empty object is a valid preference, unlike the list above, so the run gets as far as
    // PutLanguage and returns the failure planted there.
    write("pref_c.json", "{}");
    EXPECT_EQ(import().ImportUsers().error().message, "API fail: lang");

    // users.json is required: without it the import fails instead of treating the list as empty.
    std::filesystem::remove(dir() / "data" / "users.json");
    EXPECT_FALSE(import().ImportUsers());
}

TEST_F(AccountsTest, APasswordThatCannotBeWrittenLeavesNoAccount) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // A part of the expected message, enough to tell which check refused the run.
        const char* error;
    };
    const Case cases[] = {
        {"users is not a directory", [&] { test::WriteText(dir() / "users", "a file"); }, "users"},
        {"users is a link to a directory elsewhere",
         [&] {
             std::filesystem::create_directories(dir() / "elsewhere");
             std::filesystem::create_directory_symlink(dir() / "elsewhere", dir() / "users");
         },
         "users is a symbolic link, not a directory"},
        {"the password file's name is a dangling link",
         [&] {
             std::filesystem::create_directories(dir() / "users");
             // The target does not exist, so a plain create that followed the link would make
             // planted.txt outside users/. The check after the loop looks for exactly that file.
             std::filesystem::create_symlink(dir() / "planted.txt", dir() / "users" / "a.txt");
         },
         "a.txt: it is a symbolic link"},
        {"a password file of an earlier run that others may read",
         [&] {
             std::filesystem::create_directories(dir() / "users");
             // This case must stay last: the loop clears users/ before each case, and the check
             // for "older password" after the loop reads the file left here.
             test::WriteText(dir() / "users" / "a.txt", "older password");
             ::chmod((dir() / "users" / "a.txt").c_str(), 0644);
         },
         "may be read by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a symbolic link itself and not what it points to, so elsewhere/
        // survives for the check after the loop.
        std::filesystem::remove_all(dir() / "users");
        c.arrange();
        write("users.json", R"([{"username":"a"}])");
        sorn.calls.clear();
        sorn.putUsers.clear();
        auto r = import().ImportUsers();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        EXPECT_TRUE(sorn.putUsers.empty()) << "no account without its password";
    }
    EXPECT_EQ(password("a"), "older password") << "an earlier file is left as it was";
    EXPECT_TRUE(std::filesystem::is_empty(dir() / "elsewhere")) << "no password where a link points";
    EXPECT_FALSE(std::filesystem::exists(dir() / "planted.txt"));
}

// A run stopped between writing the password file and creating the account left the file: the
// next run gives the account that password, so the file stays true and nothing is overwritten.
TEST_F(AccountsTest, APasswordFileLeftByAStoppedRunGivesTheAccountItsPassword) {
    std::filesystem::create_directories(dir() / "users");
    // Mode 0600 is what lets this file be taken over; the same content with mode 0644 is refused
    // in the test above.
    ASSERT_TRUE(platform::Directory::Open(dir() / "users")->CreateExclusive("a.txt", "older password", 0600));
    write("users.json", R"([{"username":"a"},{"username":"b"}])");

    ASSERT_TRUE(import().ImportUsers());
    ASSERT_EQ(sorn.putUsers.size(), 2u);
    EXPECT_EQ(sorn.putUsers.at(0).second, "older password");
    EXPECT_EQ(password("a"), "older password");
    // b had no file, so it gets a fresh password, which is written out as usual.
    EXPECT_EQ(password("b"), sorn.putUsers.at(1).second);
    EXPECT_FALSE(logHas("older password"));
}

// The password file goes only with an account the server refused (or a request a signal kept from
// going out): when the answer was lost the account may exist with that password, so it stays.
TEST_F(AccountsTest, APasswordFileIsRemovedOnlyWhenTheServerRefusedTheAccount) {
    struct Case {
        const char* name;
        Error error;
        bool kept;
    };
    Error lost{"PUT https://h/api/users/a: Connection reset by peer"};
    // Marks the request as possibly carried out: the connection broke after sending, so the server
    // may have created the account.
    lost.in_doubt = true;
    Error stopped{"stopped"};
    // A request given up because of signal 2, SIGINT, with in_doubt left unset: nothing reached
    // the server, so the file can go.
    stopped.stoppedBy = 2;
    const Case cases[] = {
        {"refused", Error{"API fail: user exists"}, false},
        {"answer lost", lost, true},
        {"stopped before it was sent", stopped, false},
    };
    write("users.json", R"([{"username":"a"}])");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "answer lost" case keeps its file. Left in place, it would supply the password of
        // the next case, which has to start from a newly written one.
        std::filesystem::remove_all(dir() / "users");
        sorn.putUsers.clear();
        sorn.failures = {{"PutUser a", c.error}};
        EXPECT_FALSE(import().ImportUsers());
        // sorn records the request even when it returns a failure, which gives the password to
        // compare with the kept file.
        ASSERT_EQ(sorn.putUsers.size(), 1u);
        if (c.kept)
            EXPECT_EQ(password("a"), sorn.putUsers.front().second);
        else
            EXPECT_FALSE(std::filesystem::exists(dir() / "users" / "a.txt"));
    }
}

// What another local user put into users/ is never an account's password: a file of another owner
// or a directory others may write to, and the account is not created, the reason named.
TEST_F(AccountsTest, APasswordFileOrDirectoryAnotherUserCouldPlantIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"a password file of another owner",
         [&] {
             // The directory gets root as owner and mode 0700, and the file mode 0600, so that the
             // file's owner is the one thing left to refuse.
             std::filesystem::create_directories(dir() / "users");
             ::chmod((dir() / "users").c_str(), 0700);
             test::WriteText(dir() / "users" / "a.txt", "planted");
             ::chmod((dir() / "users" / "a.txt").c_str(), 0600);
             // A failed ASSERT inside a lambda leaves only the lambda, not the test; the loop
             // would then go on with the case half arranged.
             ASSERT_EQ(::chown((dir() / "users" / "a.txt").c_str(), 1, 1), 0);
         },
         "(uid 1), not to root, who runs this program"},
        {"users writable by others",
         [&] {
             // The mode is set by a separate chmod because the umask would otherwise strip write
             // bits from a newly made directory.
             std::filesystem::create_directories(dir() / "users");
             ::chmod((dir() / "users").c_str(), 0777);
         },
         "is writable by other users (mode 0777"},
        {"users of another owner",
         [&] {
             std::filesystem::create_directories(dir() / "users");
             ::chmod((dir() / "users").c_str(), 0700);
             // root can still write into a directory owned by uid 1, so the refusal has to come
             // from an ownership check and not from a failing write.
             ASSERT_EQ(::chown((dir() / "users").c_str(), 1, 1), 0);
         },
         "(uid 1), not to root, who runs this program"},
    };
    write("users.json", R"([{"username":"a"}])");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir() / "users");
        c.arrange();
        sorn.putUsers.clear();
        auto r = import().ImportUsers();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        EXPECT_TRUE(sorn.putUsers.empty()) << "no account with a password someone else chose";
    }
}

}  // namespace
}  // namespace kmt::usecase
