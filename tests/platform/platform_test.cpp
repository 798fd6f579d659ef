#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/scratch.hpp"

namespace fs = std::filesystem;
using namespace kmt;

using PlatformFiles = kmt::test::Scratch;

TEST_F(PlatformFiles, FlushingTheFileSystemNamesAPathThatIsNotThere) {
    EXPECT_TRUE(platform::FlushFileSystem(dir()));
    const auto missing = platform::FlushFileSystem(dir() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
}

TEST_F(PlatformFiles, AppendsAndCutsKeepTheFileAndItsMode) {
    const auto file = dir() / "a.jsonl";
    ASSERT_TRUE(platform::AppendDurably(file, "one\n", 0600));
    ASSERT_TRUE(platform::AppendDurably(file, "two\nthr", 0644));  // an existing file keeps its mode
    ASSERT_TRUE(platform::TruncateDurably(file, 8));
    EXPECT_EQ(*platform::ReadFile(file), "one\ntwo\n");
    EXPECT_EQ(*platform::GetMode(file), 0600u);
    const auto missing = platform::TruncateDurably(dir() / "missing", 0);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "missing"));
}

TEST_F(PlatformFiles, DirectoriesGetTheirModeDespiteTheUmask) {
    const auto old = ::umask(077);
    ASSERT_TRUE(platform::MakeDirectories(dir() / "x" / "y", 0750));
    ::umask(old);
    EXPECT_EQ(*platform::GetMode(dir() / "x"), 0750u);
    EXPECT_EQ(*platform::GetMode(dir() / "x" / "y"), 0750u);
}

TEST_F(PlatformFiles, DigestsInMemoryAndOfFilesAreSha256InLowerCaseHex) {
    struct Case {
        std::string data, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // More than one piece of the file reader.
        {std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        const auto file = dir() / "f";
        std::ofstream(file, std::ios::binary) << c.data;
        const auto of_file = platform::FileSha256(file);
        const auto in_memory = platform::Sha256(c.data);
        ASSERT_TRUE(of_file);
        ASSERT_TRUE(in_memory);
        EXPECT_EQ(*in_memory, c.digest);
        EXPECT_EQ(*of_file, c.digest);
    }
}

TEST(PlatformExecutable, PathIsAbsoluteAndItsDirectoryHoldsIt) {
    const auto exe = platform::ExecutablePath();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(*platform::ExecutableDir(), exe->parent_path());
}

TEST(PlatformColour, OnlyOnATerminalAndNeverWithNoColorSet) {
    struct Case {
        bool terminal;
        const char* noColor;
        bool colour;
    };
    const Case cases[] = {
        {true, nullptr, true}, {true, "", true},        {true, "1", false},
        {true, "0", false},    {false, nullptr, false}, {false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") +
                     " NO_COLOR=" + (c.noColor ? c.noColor : "(unset)"));
        EXPECT_EQ(platform::ColourAllowed(c.terminal, c.noColor), c.colour);
    }
}

TEST_F(PlatformFiles, ASecretFileGivesItsFirstLineOnlyWhenItsOwnerAloneMayReadIt) {
    struct Case {
        const char* text;
        unsigned mode;
        std::string line;   // when read
        std::string error;  // part of the error; "" when read
    };
    const Case cases[] = {
        {"s3cret\nnext\n", 0600, "s3cret", ""},
        {"crlf\r\n", 0400, "crlf", ""},
        {"", 0600, "", ""},
        {"pass word with blanks ", 0600, "pass word with blanks ", ""},
        {"x\n", 0640, "", "may be read by other users (mode 0640)"},
        {"x\n", 0620, "", "(mode 0620)"},
        {"x\n", 0604, "", "(mode 0604)"},
        {"x\n", 0602, "", "(mode 0602)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto file = dir() / "password";
        fs::remove(file);
        kmt::test::WriteText(file, c.text);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const auto read = platform::ReadSecretFile(file);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.line);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
            // The refusal names the file but never its content.
            EXPECT_NE(read.error().message.find(file.string()), std::string::npos);
        }
    }
    EXPECT_FALSE(platform::ReadSecretFile(dir() / "missing"));
    const auto directory = platform::ReadSecretFile(dir());
    ASSERT_FALSE(directory);
    EXPECT_NE(directory.error().message.find("is not a regular file"), std::string::npos);
}

TEST_F(PlatformFiles, AWholeReadRefusesAFileBeyondItsLimitBeforeReadingIt) {
    struct Case {
        const char* what;
        fs::path path;
        std::uint64_t limit;
        bool reads;
    };
    // A sparse file of 64 GiB takes no room on disk; read whole it would exhaust the memory.
    const fs::path sparse = dir() / "devices.json";
    { std::ofstream(sparse) << "["; }
    fs::resize_file(sparse, std::uint64_t{64} << 30);
    const fs::path small = dir() / "small.json";
    { std::ofstream(small) << "[1,2,3]"; }
    const Case cases[] = {
        {"a sparse file of 64 GiB", sparse, platform::k_wholeFileLimit, false},
        {"a file at its limit", small, 7, true},
        {"a file one byte beyond its limit", small, 6, false},
        // A file whose size the system does not tell is held to the limit as it is read.
        {"a file that never ends", "/dev/zero", std::uint64_t{1} << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = platform::ReadFile(c.path, c.limit);
        EXPECT_EQ(read.has_value(), c.reads);
        if (c.reads) continue;
        EXPECT_NE(read.error().message.find(c.path.string() + " is too large to read: "), std::string::npos)
            << read.error().message;
    }
    EXPECT_NE(
        platform::ReadFile(sparse).error().message.find(": 68719476736 bytes, more than the 1 GiB a file "
                                                        "read whole may hold"),
        std::string::npos);
    // A limit under a mebibyte is shown as it is, not as 0 MiB.
    EXPECT_NE(platform::ReadFile(small, 6).error().message.find(
                  ": 7 bytes, more than the 6 bytes a file read whole may hold"),
              std::string::npos);
    EXPECT_NE(platform::ReadFile("/dev/zero", std::uint64_t{64} << 10)
                  .error()
                  .message.find("more than the 64 KiB a file read whole may hold"),
              std::string::npos);
}

TEST_F(PlatformFiles, ASecretFileWithoutALineEndWithinReachHoldsNoPassword) {
    const fs::path file = dir() / "password";
    { std::ofstream(file) << "x"; }
    fs::resize_file(file, std::uint64_t{64} << 30);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const auto read = platform::ReadSecretFile(file);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("holds no password: its first line is longer than 65536 bytes"),
              std::string::npos)
        << read.error().message;
}

TEST(PlatformSecrets, AWipedSecretLeavesNothingInItsBuffer) {
    std::string secret = "a long password that does not fit the small-string buffer";
    secret.reserve(200);
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    platform::WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer) << "wiped in place";
    EXPECT_EQ(std::count(buffer, buffer + capacity, '\0'), static_cast<std::ptrdiff_t>(capacity));
}
