/*
 * Checks file operations that are bound to one opened directory: where they write, which modes
 * they leave and how they treat symbolic links. The fixture puts the directory under test beside
 * another one holding a file that must not change, and the tests plant links from the first to the
 * second. After an operation they look at the result or its message, and often at the file on the
 * other side too. The last tests cover the check for a private directory and the lookup that
 * reports where a path stops.
 */
#include "platform/directory.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace kmt;
using ::testing::HasSubstr;

namespace {

// Every test starts with an empty "data" and an "elsewhere" that holds one file. That file's text
// serves as the alarm: if it changes, something was written through a link.
class PlatformDirectory : public kmt::test::Scratch {
protected:
    void SetUp() override {
        fs::create_directories(dir() / "data");
        fs::create_directories(dir() / "elsewhere");
        test::WriteText(dir() / "elsewhere/config.json", "precious");
    }
    fs::path data() const { return dir() / "data"; }
    fs::path precious() const { return dir() / "elsewhere/config.json"; }
    // Ends the test with an exception if the directory can't be opened, so callers needn't check.
    platform::Directory open() const { return platform::Directory::Open(data()).value(); }
};

TEST_F(PlatformDirectory, NoWriteGoesThroughALinkPlantedInTheDirectory) {
    using Write = std::function<Result<void>(const platform::Directory&)>;
    struct Case {
        const char* name;
        Write write;
        bool written;         // the name holds the data afterwards, as a regular file
        const char* refusal;  // else the error says this
    };
    // Two outcomes are accepted. Replacing and writing in place put a regular file where the link
    // was; creating exclusively, appending and opening for writing refuse and leave the link
    // alone.
    const Case cases[] = {
        {"replace", [](const auto& d) { return d.Replace("f.jsonl", "new", 0600); }, true, ""},
        {"replace, written back later",
         [](const auto& d) { return d.Replace("f.jsonl", "new", 0600, platform::Durability::WriteBack); },
         true, ""},
        {"write in place", [](const auto& d) { return d.WriteInPlace("f.jsonl", "new", 0600); }, true, ""},
        {"create exclusive", [](const auto& d) { return d.CreateExclusive("f.jsonl", "new", 0600); }, false,
         "File exists"},
        {"append", [](const auto& d) { return d.AppendDurably("f.jsonl", "new", 0600); }, false,
         "it is a symbolic link"},
        {"open for writing",
         [](const auto& d) -> Result<void> {
             // Wraps the descriptor in the table's common result type. If the open did succeed,
             // the write that follows would show up in the link's target.
             auto fd = d.OpenForWriting("f.jsonl", 0600);
             if (!fd) return fd.error();
             (void)::write(*fd, "new", 3);
             ::close(*fd);
             return Ok();
         },
         false, "it is a symbolic link"},
    };
    // A dangling link is tried as well, because an ordinary open that may create files would make
    // the missing target in the other directory, with no existing file changed to reveal it.
    for (const bool dangling : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling link" : ", link to a file"));
            const fs::path target = dangling ? dir() / "elsewhere/planted" : precious();
            // The previous case left a link or a regular file under this name. Removing a link
            // takes away the link, not what it points to.
            fs::remove(data() / "f.jsonl");
            fs::create_symlink(target, data() / "f.jsonl");
            const auto result = c.write(open());
            if (c.written) {
                ASSERT_TRUE(result) << result.error().message;
                EXPECT_FALSE(fs::is_symlink(data() / "f.jsonl")) << "the link itself was replaced";
                EXPECT_EQ(test::ReadText(data() / "f.jsonl"), "new");
            } else {
                ASSERT_FALSE(result);
                EXPECT_THAT(result.error().message, HasSubstr((data() / "f.jsonl").string()));
                EXPECT_THAT(result.error().message, HasSubstr(c.refusal));
                EXPECT_TRUE(fs::is_symlink(data() / "f.jsonl")) << "left as it is";
            }
            EXPECT_EQ(test::ReadText(precious()), "precious");
            EXPECT_FALSE(fs::exists(dir() / "elsewhere/planted"))
                << "nothing made where a dangling link points";
            // Counts the entries of the directory: the one under test must be all there is, on
            // success and on refusal.
            EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1)
                << "no temporary left behind";
        }
    }
}

TEST_F(PlatformDirectory, WritesRegularFilesWithExactModes) {
    // With a umask of 0 the system takes nothing away from a requested mode, so the modes read
    // back are those the calls asked for.
    const auto old = ::umask(0);
    const auto d = open();
    // Longer than the next content, so any leftover tail would show; its mode differs too, so the
    // second call has to change it.
    ASSERT_TRUE(d.Replace("a.json", "old content that is longer", 0644));
    ASSERT_TRUE(d.Replace("a.json", "new", 0600));
    EXPECT_EQ(test::ReadText(data() / "a.json"), "new");
    EXPECT_EQ(*platform::GetMode(data() / "a.json"), 0600u);
    ASSERT_TRUE(d.WriteInPlace("b.json", "old content that is longer", 0644));
    ASSERT_TRUE(d.WriteInPlace("b.json", "new", 0600));
    EXPECT_EQ(test::ReadText(data() / "b.json"), "new") << "truncated";
    EXPECT_EQ(*platform::GetMode(data() / "b.json"), 0600u) << "a file that was there gets the mode too";
    ASSERT_TRUE(d.AppendDurably("j.jsonl", "one\n", 0600));
    // Asks for 0644 on a file that exists with 0600; the mode must stay, unlike with Replace and
    // WriteInPlace above.
    ASSERT_TRUE(d.AppendDurably("j.jsonl", "two\n", 0644));
    EXPECT_EQ(test::ReadText(data() / "j.jsonl"), "one\ntwo\n");
    EXPECT_EQ(*platform::GetMode(data() / "j.jsonl"), 0600u) << "the mode of a new file only";
    ASSERT_TRUE(d.CreateExclusive("p.txt", "secret", 0600));
    EXPECT_EQ(*platform::GetMode(data() / "p.txt"), 0600u);
    const auto again = d.CreateExclusive("p.txt", "other", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "create " + (data() / "p.txt").string() + ": File exists");
    EXPECT_EQ(test::ReadText(data() / "p.txt"), "secret");
    ::umask(old);

    auto fd = d.OpenForWriting("a.json", 0600);
    ASSERT_TRUE(fd) << fd.error().message;
    ::close(*fd);
    EXPECT_EQ(test::ReadText(data() / "a.json"), "") << "emptied";
    // A plain open of a fifo for writing waits until someone reads from it. Nobody does here, so a
    // wait would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((data() / "pipe").c_str(), 0600), 0);
    const auto pipe = d.OpenForWriting("pipe", 0600);
    ASSERT_FALSE(pipe) << "a fifo is refused, and never waited on";
    EXPECT_THAT(pipe.error().message, HasSubstr((data() / "pipe").string()));
    EXPECT_FALSE(d.WriteInPlace("pipe", "x", 0600)) << "nor written in place";

    // Removing a link must take the link alone and leave its target.
    fs::create_symlink(precious(), data() / "link");
    ASSERT_TRUE(d.Remove("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "link")));
    EXPECT_EQ(test::ReadText(precious()), "precious");
    // A name that isn't there counts as removed, so callers needn't look first.
    EXPECT_TRUE(d.Remove("never-there"));
    // Names are single components: neither a way up nor a subdirectory is accepted.
    EXPECT_FALSE(d.Replace("../escape", "x", 0600));
    EXPECT_FALSE(d.Replace("sub/name", "x", 0600));
}

TEST_F(PlatformDirectory, MakesSubdirectoriesWithTheirModeAndNeverThroughALink) {
    // Under this umask a plain mkdir with 0750 would give 0700, so the modes below prove that they
    // are set exactly, for the intermediate directory as well as the last.
    const auto old = ::umask(077);
    auto made = open().Make("resources/icons", 0750);
    ::umask(old);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*platform::GetMode(data() / "resources"), 0750u);
    EXPECT_EQ(*platform::GetMode(data() / "resources/icons"), 0750u);
    ASSERT_TRUE(made->Replace("hall.png", "png", 0644));
    EXPECT_EQ(test::ReadText(data() / "resources/icons/hall.png"), "png");
    EXPECT_EQ(made->Path(), data() / "resources/icons");

    fs::create_symlink(dir() / "elsewhere", data() / "dev_images");
    // The link is the first component, not the last. The error names that component rather than
    // the whole path, and nothing is made behind it.
    const auto through = open().Make("dev_images/sub", 0700);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().message,
              (data() / "dev_images").string() + " is a symbolic link, not a directory");
    EXPECT_FALSE(fs::exists(dir() / "elsewhere/sub"));
    EXPECT_FALSE(open().Make("../elsewhere", 0700));

    // The directory being opened may not be a link either, even one that leads to a real
    // directory.
    fs::create_symlink(dir() / "elsewhere", dir() / "linked-data");
    const auto linked = platform::Directory::Open(dir() / "linked-data");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message,
              (dir() / "linked-data").string() + " is a symbolic link, not a directory");
}

TEST_F(PlatformDirectory, APrivateDirectoryIsItsUsersOwnAndWritableByNoOneElse) {
    // In the error, "%s" stands for the path, which isn't known until the case runs.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;  // empty: passes
    };
    // The messages give the owner as "root" for uid 0; for other users this expects the number.
    const std::string me = ::geteuid() == 0 ? "root" : std::to_string(::geteuid());
    // Only write permission for others matters: 0755 passes, while 0777 and 0770 fail. A missing
    // directory passes too. The modes are set by chmod after creation because the umask would trim
    // those given to mkdir.
    const Case cases[] = {
        {"private", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0700); }, ""},
        {"readable by all", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0755); }, ""},
        {"missing", [](const fs::path&) {}, ""},
        {"writable by all", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); },
         "%s is writable by other users (mode 0777, owner " + me + "): chmod go-w %s"},
        {"writable by its group",
         [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0770); },
         "%s is writable by other users (mode 0770, owner " + me + "): chmod go-w %s"},
        {"a link to a private directory",
         [this](const fs::path& p) { fs::create_symlink(dir() / "elsewhere", p); },
         "%s is a symbolic link, not a directory: put the directory itself in its place"},
        {"a file", [](const fs::path& p) { test::WriteText(p, "x"); }, "%s is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir() / c.name;
        c.make(p);
        const auto checked = platform::CheckPrivateDirectory(p);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked);
        std::string expected = c.error;
        // Fills in the path at each "%s", one per pass, until none is left; the messages about
        // modes have two.
        for (auto at = expected.find("%s"); at != std::string::npos; at = expected.find("%s"))
            expected.replace(at, 2, p.string());
        EXPECT_EQ(checked.error().message, expected);
    }

    // The table above has already run for every user; the skip leaves out just the part below, as
    // chown to another user is refused without root.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a directory to another user needs root";
    const fs::path foreign = dir() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const auto checked = platform::CheckPrivateDirectory(foreign);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().message, HasSubstr(foreign.string() + " belongs to "));
    EXPECT_THAT(checked.error().message,
                HasSubstr("(uid 65534), not to root, who runs this program: chown root " + foreign.string()));
}

}  // namespace

namespace {

// The lookup goes down one component at a time and stops at the first that is a link, is missing
// or can't be entered; "at" names that place, not the whole path asked for.
TEST_F(PlatformDirectory, LooksBelowADirectoryWithoutFollowingALink) {
    using Kind = platform::EntryBelow::Kind;
    fs::create_directories(data() / "dev_images");
    test::WriteText(data() / "dev_images/a.png", "png");
    fs::create_symlink(precious(), data() / "dev_images/linked.png");
    fs::create_directory_symlink(dir() / "elsewhere", data() / "images");
    struct Case {
        const char* relative;
        Kind kind;
        const char* at;  // relative to data()
    };
    // "images/config.json" does exist through the link, yet the answer is the link at "images".
    // Below the regular file "a.png" nothing can follow, so "a.png/x" gives Other at the file. A
    // leading ".." is reported as missing, although the directory it leads to is there.
    const Case cases[] = {
        {"dev_images/a.png", Kind::RegularFile, "dev_images/a.png"},
        {"dev_images", Kind::Directory, "dev_images"},
        {"dev_images/linked.png", Kind::Link, "dev_images/linked.png"},
        {"images/config.json", Kind::Link, "images"},
        {"dev_images/none.png", Kind::Missing, "dev_images/none.png"},
        {"none/a.png", Kind::Missing, "none"},
        {"dev_images/a.png/x", Kind::Other, "dev_images/a.png"},
        {"../elsewhere/config.json", Kind::Missing, ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto entry = platform::LookBelow(data(), c.relative);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.at, data() / c.at);
    }
}

}  // namespace
