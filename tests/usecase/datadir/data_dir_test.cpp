#include "usecase/datadir/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "entity/entity.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "support/fill_record.hpp"
#include "support/scratch.hpp"

namespace kmt::usecase {
namespace {

namespace fs = std::filesystem;

using DataDirTest = test::Scratch;
using test::ReadText;

TEST_F(DataDirTest, PreparingRemovesEverythingLeftByAnEarlierRun) {
    const fs::path data = dir() / "data";
    fs::create_directories(data / "dev_images" / "deep");
    std::ofstream(data / "devices.json") << "[]";
    std::ofstream(data / "dev_images" / "deep" / "icon.png") << "png";
    std::ofstream(data / "actionmap.json") << "{}";

    auto path = initialDataPath(dir());
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, dir().string() + "/data");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(*platform::GetMode(data), 0700u);

    // A parent that does not exist: the error says so and nothing is created.
    auto missing = initialDataPath(dir() / "nowhere");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("nowhere"), std::string::npos);
}

TEST_F(DataDirTest, AKillWhileTheOldExportIsDeletedLeavesNoSummaryUnderItsName) {
    const fs::path data = dir() / "data";
    fs::create_directories(data / "dev_images");
    std::ofstream(data / "export-summary.json") << R"({"result": "success"})";
    for (int i = 0; i < 20; ++i)
        std::ofstream(data / ("link_threshold_" + std::to_string(i) + ".json")) << "{}";

    // The child deletes a few files of the old export and is killed on the spot.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)initialDataPath(dir(), [](const fs::path& tree) -> Result<void> {
            std::error_code ec;
            if (!fs::exists(tree, ec)) return Ok();
            int deleted = 0;
            for (const auto& entry : fs::directory_iterator(tree, ec)) {
                fs::remove(entry.path(), ec);
                if (++deleted == 3) ::raise(SIGKILL);
            }
            return Ok();
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to die while deleting";
    EXPECT_FALSE(fs::exists(data / "export-summary.json"));
    EXPECT_FALSE(fs::exists(data)) << "the old export left its name in one step";

    // The next run deletes what the killed one left aside.
    auto path = initialDataPath(dir());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_FALSE(fs::exists(dir() / DataDirectory::k_aside));
}

TEST_F(DataDirTest, WritesTheIndentedLayoutWholeWithMode0600AndLogsTheBareName) {
    const std::string data = *initialDataPath(dir());
    std::ofstream(data + "/syslog.json") << "old content that is longer than the new one";
    const std::vector<entity::Syslog> syslog{{514, "s1"}};

    ASSERT_TRUE(marshalAndWriteFile(data, "syslog.json", syslog).has_value());
    EXPECT_EQ(ReadText(data + "/syslog.json"), "[\n {\n  \"port\": 514,\n  \"site_id\": \"s1\"\n }\n]");
    EXPECT_EQ(*platform::GetMode(data + "/syslog.json"), 0600u);
    EXPECT_NE(logged().find("write file syslog.json success"), std::string::npos) << logged();
    EXPECT_EQ(logged().find(data), std::string::npos) << "the line names the file, not its path";

    // An absent list is written as null, an empty one as [].
    ASSERT_TRUE(marshalAndWriteFile(data, "absent.json", entity::List<entity::Device>()).has_value());
    ASSERT_TRUE(
        marshalAndWriteFile(data, "empty.json", entity::List<entity::Device>(std::vector<entity::Device>{}))
            .has_value());
    EXPECT_EQ(ReadText(data + "/absent.json"), "null");
    EXPECT_EQ(ReadText(data + "/empty.json"), "[]");
    // Only the files themselves are left: no temporary files.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data)) ++files;
    EXPECT_EQ(files, 3u);
}

TEST_F(DataDirTest, RefusesNamesThatAreNotOnePlainFileAndWritesNothingWhenEncodingFails) {
    const std::string data = *initialDataPath(dir());
    for (const std::string name : {"", ".", "..", "../escape.json", "a/b.json", "a\\b.json", "/abs.json"}) {
        SCOPED_TRACE(name);
        auto r = marshalAndWriteFile(data, name, entity::User{});
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message.find("\"" + name + "\""), std::string::npos) << r.error().message;
    }
    EXPECT_TRUE(marshalAndWriteFile(data, "pref_..json", entity::Preference{}).has_value());
    EXPECT_TRUE(marshalAndWriteFile(data, "pref_ü ser.json", entity::Preference{}).has_value());
    EXPECT_FALSE(fs::exists(dir() / "escape.json"));

    entity::APIKey key;
    key.CreatedAt.seconds = 400000000000;  // a year the timestamp form cannot carry
    clearLog();
    EXPECT_FALSE(marshalAndWriteFile(data, "api_keys.json", std::vector<entity::APIKey>{key}).has_value());
    EXPECT_FALSE(fs::exists(data + "/api_keys.json"));
    EXPECT_EQ(logged(), "");

    // A directory that is gone: the write error is returned and no line is logged.
    fs::remove_all(data);
    EXPECT_FALSE(marshalAndWriteFile(data, "users.json", std::vector<entity::User>{}).has_value());
    EXPECT_EQ(logged(), "");
}

// Every record of the data directory, filled in every field, goes through a file and comes back
// the same.
template <class T>
void RoundTrip(const std::string& data, const std::string& name) {
    SCOPED_TRACE(name);
    test::RecordFiller filler;
    const std::vector<T> records{filler.Filled<T>(), filler.Filled<T>(), T{}};
    ASSERT_TRUE(marshalAndWriteFile(data, name, records).has_value());
    auto text = platform::ReadFile(data + "/" + name);
    ASSERT_TRUE(text.has_value());
    auto back = entity::Unmarshal<std::vector<T>>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*entity::Marshal(*back), *entity::Marshal(records));
    EXPECT_EQ(*entity::MarshalIndent(*back), *text);
}

TEST_F(DataDirTest, EveryRecordComesBackFromItsFile) {
    const std::string data = *initialDataPath(dir());
    using namespace entity;
    RoundTrip<Preference>(data, "preference.json");
    RoundTrip<Access>(data, "access.json");
    RoundTrip<Background>(data, "background.json");
    RoundTrip<PasswordPolicy>(data, "passwordPolicy.json");
    RoundTrip<Suppress>(data, "suppress.json");
    RoundTrip<DeviceAlias>(data, "deviceAlias.json");
    RoundTrip<LinkThresholds>(data, "linkThresholds.json");
    RoundTrip<LinkColors>(data, "linkColors.json");
    RoundTrip<ManagementInterfaces>(data, "managementInterfaces.json");
    RoundTrip<Syslog>(data, "syslog.json");
    RoundTrip<SyslogStatus>(data, "syslogStatus.json");
    RoundTrip<Email>(data, "email.json");
    RoundTrip<SecurityView>(data, "securityview.json");
    RoundTrip<SecurityViewItems>(data, "securityviewItem.json");
    RoundTrip<BottomLabel>(data, "bottomLable.json");
    RoundTrip<Group>(data, "groups.json");
    RoundTrip<GroupBackground>(data, "groupbackground.json");
    RoundTrip<Device>(data, "devices.json");
    RoundTrip<DeviceAccessSetting>(data, "deviceAccessSetting.json");
    RoundTrip<Link>(data, "links.json");
    RoundTrip<ConfigCenter>(data, "configcenter.json");
    RoundTrip<CustomEvent>(data, "customevent.json");
    RoundTrip<Action>(data, "actions.json");
    RoundTrip<Notification>(data, "notification.json");
    RoundTrip<Job>(data, "job.json");
    RoundTrip<User>(data, "users.json");
    RoundTrip<APIKey>(data, "api_keys.json");
    // Records only exchanged with the servers take the same road.
    RoundTrip<SitInfo>(data, "sites.json");
    RoundTrip<Messages>(data, "messages.json");
    RoundTrip<DeviceFromSorn>(data, "sorn_devices.json");
    RoundTrip<LinkGetFromSorn>(data, "sorn_links.json");
    RoundTrip<NewLink>(data, "new_links.json");
    RoundTrip<CustomEventReturn>(data, "custom_event_return.json");
    RoundTrip<VornuLoginResp>(data, "login.json");
    RoundTrip<VornuUsers>(data, "vornu_users.json");
    RoundTrip<VornuRolesResp>(data, "vornu_roles.json");
    RoundTrip<TalvikToken>(data, "token.json");

    // One record per file where the file holds one.
    test::RecordFiller filler;
    const auto thresholds = filler.Filled<LinkThresholds>();
    ASSERT_TRUE(marshalAndWriteFile(data, "link_threshold_7.json", thresholds).has_value());
    auto back = entity::Unmarshal<LinkThresholds>(*platform::ReadFile(data + "/link_threshold_7.json"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*entity::Marshal(*back), *entity::Marshal(thresholds));
}

}  // namespace
}  // namespace kmt::usecase
