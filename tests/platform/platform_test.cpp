#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scratch.hpp"

namespace fs = std::filesystem;
using namespace kmt;

using PlatformFiles = kmt::test::Scratch;

TEST_F(PlatformFiles, BothReplacingWritesReplaceWholeFileWithExactModeAndLeaveNoTemporary) {
    using Write = Result<void> (*)(const fs::path&, std::string_view, unsigned);
    for (const Write write : {Write(platform::WriteFileAtomic), Write(platform::ReplaceFile)}) {
        const auto file = dir() / "a.json";
        ASSERT_TRUE(write(file, "old content that is longer", 0644));
        ASSERT_TRUE(write(file, "new", 0600));
        EXPECT_EQ(*platform::ReadFile(file), "new");
        EXPECT_EQ(*platform::GetMode(file), 0600u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    }
    EXPECT_TRUE(platform::FlushFileSystem(dir()));
    const auto missing = platform::FlushFileSystem(dir() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
}

TEST_F(PlatformFiles, AtomicWriteIntoMissingDirectoryFailsNamingThePath) {
    const auto r = platform::WriteFileAtomic(dir() / "missing" / "a.json", "x", 0600);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("a.json"), std::string::npos);
}

TEST_F(PlatformFiles, DirectoriesGetTheirModeDespiteTheUmask) {
    const auto old = ::umask(077);
    ASSERT_TRUE(platform::MakeDirectories(dir() / "x" / "y", 0750));
    ::umask(old);
    EXPECT_EQ(*platform::GetMode(dir() / "x"), 0750u);
    EXPECT_EQ(*platform::GetMode(dir() / "x" / "y"), 0750u);
}

TEST(PlatformExecutable, PathIsAbsoluteAndItsDirectoryHoldsIt) {
    const auto exe = platform::ExecutablePath();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(*platform::ExecutableDir(), exe->parent_path());
}
