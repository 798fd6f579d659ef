// Shared fixture of the import use-case tests: a fresh data directory, a recording new-server
// client, recorded pauses and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sleeper.hpp"
#include "fakes/fake_sorn.hpp"
#include "fakes/test_support.hpp"
#include "log/log.hpp"
#include "usecase/import.hpp"

namespace kmt::usecase::testing {

using test::RecordingSleeper;

// Gives each test its own directory tree and log buffer and one Import built on demand. Tests fill
// data through write(), set up sorn, call import() and then look at the recorded calls and the
// log.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Ids are reused, so
        // a leftover tree of the same name is removed first.
        root = std::filesystem::temp_directory_path() /
               ("kmt-import-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "data");
        log::Get().SetOutput(&logged);
    }
    void TearDown() override {
        // The logger outlives the fixture, so it must let go of the buffer before that is
        // destroyed.
        log::Get().SetOutput(&std::cout);
        std::filesystem::remove_all(root);
    }

    std::string dataPath() const { return (root / "data").string(); }

    // Only the first call in a test builds the Import, so nextVersion has no effect on later
    // calls.
    Import& import(bool nextVersion = false) {
        if (!import_) {
            ImportSettings settings;
            settings.dataPath = dataPath();
            settings.usersDir = root / "users";
            settings.sleeper = &sleeper;
            import_ = std::make_unique<Import>(sorn, settings, modules::DB{}, nextVersion);
        }
        return *import_;
    }

    void write(const std::string& name, const std::string& content) {
        const auto file = root / "data" / name;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before an import reads it.
        std::ofstream(file, std::ios::binary) << content;
    }

    // The captured log's lines that contain the given text, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(logged.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // True when each text appears in a later line than the one before.
    ::testing::AssertionResult logHasInOrder(const std::vector<std::string>& texts) const {
        const auto all = lines();
        std::size_t at = 0;
        for (const auto& text : texts) {
            while (at < all.size() && all[at].find(text) == std::string::npos) ++at;
            if (at == all.size())
                return ::testing::AssertionFailure() << "missing in order: " << text << "\n" << logged.str();
            // Moving past the matched line keeps one line from serving two texts: a single line "a
            // b" does not satisfy {"a", "b"}.
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    bool logHas(const std::string& text) const { return logged.str().find(text) != std::string::npos; }

    std::filesystem::path root;
    std::ostringstream logged;
    fakes::FakeSorn sorn;
    RecordingSleeper sleeper;

private:
    // Declared last, so it is destroyed first, while the sleeper it points to still exists.
    std::unique_ptr<Import> import_;
};

}  // namespace kmt::usecase::testing
