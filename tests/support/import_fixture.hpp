// ImportTest: the fixture of the import use-case tests: a scratch directory holding the data
// directory, a recording new-server client, recorded pauses and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fakes/fake_sorn.hpp"
#include "fakes/recording_sleeper.hpp"
#include "support/scratch.hpp"
#include "support/test_support.hpp"
#include "usecase/migrate/import.hpp"

namespace kmt::test {

class ImportTest : public Scratch {
protected:
    void SetUp() override { std::filesystem::create_directories(dir() / "data"); }

    std::string dataPath() const { return (dir() / "data").string(); }

    usecase::Import& import(bool nextVersion = false) {
        if (!import_) {
            usecase::ImportSettings settings;
            settings.dataPath = dataPath();
            settings.usersDir = dir() / "users";
            settings.sleeper = &sleeper;
            import_ = std::make_unique<usecase::Import>(sorn, settings, usecase::modules::DB{}, nextVersion);
        }
        return *import_;
    }

    // Writes a file of the data directory.
    void write(const std::string& name, const std::string& content) {
        WriteText(dir() / "data" / name, content);
    }

    FakeSorn sorn;
    RecordingSleeper sleeper;

private:
    std::unique_ptr<usecase::Import> import_;
};

}  // namespace kmt::test
