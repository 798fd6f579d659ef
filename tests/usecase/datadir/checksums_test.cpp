// The data directory's checksum list: what the export writes is what the import checks, file by file.
#include "usecase/datadir/checksums.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/test_support.hpp"
#include "usecase/datadir/data_dir.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;

TEST(Checksums, TheListWrittenOverADirectoryFindsEachChangeByItsFile) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
        std::string file;  // the problem's file; empty: none
        std::string problem;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, "", ""},
        {"a file changed", [](const fs::path& d) { WriteText(d / "devices.json", "[]\n"); }, "devices.json",
         "checksum does not match"},
        {"a file in a subdirectory changed",
         [](const fs::path& d) { WriteText(d / "dev_images/{a}.png", "x"); }, "dev_images/{a}.png",
         "checksum does not match"},
        {"a listed file gone", [](const fs::path& d) { fs::remove(d / "groups.json"); }, "groups.json",
         "listed in SHA256SUMS but cannot be read"},
        {"a file added", [](const fs::path& d) { WriteText(d / "import-summary.json", "{}"); }, "", ""},
        {"a line that does not read",
         [](const fs::path& d) { WriteText(d / "SHA256SUMS", ReadText(d / "SHA256SUMS") + "nonsense\n"); },
         "SHA256SUMS", "line 5 does not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteText(dir.path() / "devices.json", "[{\"ip\": \"10.0.0.1\"}]\n");
        WriteText(dir.path() / "groups.json", "null\n");
        WriteText(dir.path() / "back\\slash.json", "{}\n");
        fs::create_directories(dir.path() / "dev_images");
        WriteText(dir.path() / "dev_images/{a}.png", "PNG");
        ASSERT_TRUE(usecase::WriteChecksums(dir.path().string()));
        c.change(dir.path());
        const auto check = usecase::VerifyChecksums(dir.path().string());
        EXPECT_TRUE(check.present);
        EXPECT_EQ(check.checked, 4);
        if (c.file.empty()) {
            EXPECT_TRUE(check.problems.empty())
                << check.problems.front().file << ": " << check.problems.front().problem;
            continue;
        }
        ASSERT_EQ(check.problems.size(), 1u);
        EXPECT_EQ(check.problems[0].file, c.file);
        EXPECT_NE(check.problems[0].problem.find(c.problem), std::string::npos) << check.problems[0].problem;
    }
}

TEST(Checksums, TheListNamesFilesInByteOrderAsSha256sumWritesThem) {
    TempDir dir;
    WriteText(dir.path() / "b.json", "");
    WriteText(dir.path() / "a.json", "abc");
    WriteText(dir.path() / "back\\slash.json", "");
    ASSERT_TRUE(usecase::WriteChecksums(dir.path().string()));
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(ReadText(dir.path() / "SHA256SUMS"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a.json\n" + empty +
                  "  b.json\n\\" + empty + "  back\\\\slash.json\n");
    EXPECT_FALSE(usecase::VerifyChecksums((dir.path() / "missing").string()).present);
}

TEST(Checksums, FilesWrittenByTheRunAreListedWithTheDigestOfTheBytesWritten) {
    TempDir dir;
    usecase::WrittenDigests written;
    ASSERT_TRUE(usecase::WriteDataFile(dir.path().string(), "a.json", "abc", &written));
    ASSERT_NE(written.Find("a.json"), nullptr);
    EXPECT_EQ(*written.Find("a.json"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The list takes a recorded digest as it stands, and reads the files nobody recorded.
    written.Record("b.json", std::string(64, 'b'));
    WriteText(dir.path() / "b.json", "not read");
    WriteText(dir.path() / "c.json", "");
    ASSERT_TRUE(usecase::WriteChecksums(dir.path().string(), {}, &written));
    EXPECT_EQ(ReadText(dir.path() / "SHA256SUMS"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a.json\n" +
                  std::string(64, 'b') +
                  "  b.json\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  c.json\n");
}

}  // namespace
}  // namespace kmt::test
