// Config-center files placed into the new server's data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fakes/fake_sorn_server.hpp"
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"

namespace kmt::sorn {
namespace {

namespace fs = std::filesystem;
using test::Client;

// Fills just the four fields these tests vary and leaves the rest of the record at its defaults.
// The two string arguments after the time are easy to swap: name comes first, then content.
entity::ConfigCenterFile file(std::string mac, std::int64_t created, std::string name, std::string content) {
    entity::ConfigCenterFile f;
    f.MacAddr = std::move(mac);
    f.CreateTime = created;
    f.Filename = std::move(name);
    f.Content = entity::Bytes(std::move(content));
    return f;
}

// Each test works in its own scratch directory, which also serves as the client's data root. A
// test saves through client() and then compares the whole tree with files(), so an extra file
// fails it just as a missing one does.
class SaveConfigCenterFilesTest : public test::Scratch {
protected:
    // Every regular file under the root, relative to the config_center directory, with content.
    std::set<std::string> files() const {
        std::set<std::string> out;
        const fs::path base = dir() / "nms-platform/runtime/generic-processor/data/config_center";
        if (!fs::exists(base)) return out;
        // The walk starts at the scratch root rather than at config_center, so a file written
        // outside that directory turns up with a leading "../" and breaks the comparison.
        for (const auto& entry : fs::recursive_directory_iterator(dir())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            out.insert(entry.path().lexically_relative(base).string() + "=" + content);
        }
        return out;
    }

    // Passing nullopt models an installation with no data root configured; the callback still
    // exists but yields nothing.
    Client client(std::optional<std::string> root) {
        return Client("1.6.1", {WithDataRoot([root] { return root; })});
    }
};

TEST_F(SaveConfigCenterFilesTest, SortsByDeviceNewestFirstAndCopiesTheNewestToLatest) {
    auto sorn = client(dir().string());
    entity::ConfigCenter center;
    // The older B record comes first, so taking records in input order would put x.ini into
    // B/latest. Sorting by time picks y.ini, since 9 is greater than 5. The record without a
    // device address goes straight into config_center and gets no latest copy.
    center.ConfigFiles = std::vector{file("B", 5, "x.ini", "old B"), file("A", 1, "a.ini", "only A"),
                                     file("B", 9, "y.ini", "new B"), file("", 3, "loose.ini", "no mac")};
    entity::ConfigCenter ignored;
    // Only the first center in the list is used, which is why nothing under C appears in the
    // expected set.
    ignored.ConfigFiles = std::vector{file("C", 1, "c.ini", "c")};
    ASSERT_TRUE(sorn->SaveConfigCenterFiles(std::vector{center, ignored}).has_value());
    EXPECT_EQ(files(), (std::set<std::string>{"A/a.ini=only A", "A/latest/a.ini=only A", "B/x.ini=old B",
                                              "B/y.ini=new B", "B/latest/y.ini=new B", "loose.ini=no mac"}));
    // Saving is purely local work, so no request may reach the server.
    EXPECT_TRUE(sorn.Sent().empty());

    const fs::path base = dir() / "nms-platform/runtime/generic-processor/data/config_center";
    EXPECT_EQ(*platform::GetMode(base / "B"), 0750u);
    EXPECT_EQ(*platform::GetMode(base / "B/latest"), 0750u);
    EXPECT_EQ(*platform::GetMode(base / "B/y.ini"), 0600u);
}

TEST_F(SaveConfigCenterFilesTest, PassesOverNamesThatWouldLeaveTheirDirectoryAndFailuresSilently) {
    auto sorn = client(dir().string());
    // A plain file where the device directory should be makes that device's files fail.
    const fs::path base = dir() / "nms-platform/runtime/generic-processor/data/config_center";
    fs::create_directories(base);
    std::ofstream(base / "blocked") << "file";
    entity::ConfigCenter center;
    // Times fall from 9 to 1, so the only acceptable record for A is also its oldest. It must
    // still reach A/latest, which shows that rejected newer names do not use up the place of the
    // newest file.
    center.ConfigFiles = std::vector{
        file("A", 9, "../x", "up"),       file("A", 8, "a\\b", "backslash"),
        file("..", 7, "a.ini", "dotdot"), file("A/B", 6, "a.ini", "slash"),
        file(".", 5, "a.ini", "dot"),     file("A", 4, "..", "dotdot name"),
        file("blocked", 3, "f.ini", "x"), file("A", 2, "", "no name"),
        file("A", 1, "ok.ini", "ok"),
    };
    // Neither a rejected name nor the failed write under "blocked" turns into an error for the
    // caller.
    ASSERT_TRUE(sorn->SaveConfigCenterFiles(std::vector{center}).has_value());
    EXPECT_EQ(files(), (std::set<std::string>{"blocked=file", "A/ok.ini=ok", "A/latest/ok.ini=ok"}));
}

TEST_F(SaveConfigCenterFilesTest, EmptyListsAndAnUnsetRoot) {
    auto sorn = client(dir().string());
    EXPECT_TRUE(sorn->SaveConfigCenterFiles(std::nullopt).has_value());
    EXPECT_TRUE(sorn->SaveConfigCenterFiles(std::vector<entity::ConfigCenter>{}).has_value());
    EXPECT_TRUE(sorn->SaveConfigCenterFiles(std::vector{entity::ConfigCenter{}}).has_value());
    EXPECT_TRUE(files().empty());

    // Without a root the layout starts at the working directory.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the first ASSERT
    // below, because a failing ASSERT leaves the test at once and would strand later tests in the
    // scratch directory.
    fs::current_path(dir());
    auto unset = client(std::nullopt);
    entity::ConfigCenter center;
    // Empty content still has to produce both files, seen as "M/m.ini=" with nothing after the
    // sign.
    center.ConfigFiles = std::vector{file("M", 1, "m.ini", "")};
    const auto result = unset->SaveConfigCenterFiles(std::vector{center});
    fs::current_path(cwd);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(files(), (std::set<std::string>{"M/m.ini=", "M/latest/m.ini="}));
}

}  // namespace
}  // namespace kmt::sorn
