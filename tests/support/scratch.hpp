// Scratch: the fixture of tests that write files or read the log: a fresh directory of the test's
// own and the shared logger's output captured in a string, both given back when the test ends.
//
//   class ExportTest : public kmt::test::Scratch { ... };
//   TEST_F(ExportTest, WritesTheList) {
//       ... write under dir() ...
//       EXPECT_TRUE(logHas("write file users.json success"));
//   }
//
// CapturedLog does the capture alone, for a helper that runs a whole front end in one call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "support/test_support.hpp"

namespace kmt::test {

// The shared logger writes into this object's string while it lives, then to standard output again.
class CapturedLog {
public:
    CapturedLog() { log::Get().SetOutput(&text_); }
    ~CapturedLog() { log::Get().SetOutput(&std::cout); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Text() const { return text_.str(); }
    void Clear() { text_.str(""); }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // True when each text appears in a later line than the one before.
    ::testing::AssertionResult HasInOrder(const std::vector<std::string>& texts) const {
        std::vector<std::string> lines;
        std::istringstream in(Text());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::size_t at = 0;
        for (const auto& text : texts) {
            while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
            if (at == lines.size())
                return ::testing::AssertionFailure() << "missing in order: " << text << "\n" << Text();
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::ostringstream text_;
};

class Scratch : public ::testing::Test {
protected:
    // The test's own directory, empty at the start and removed at the end.
    const std::filesystem::path& dir() const { return dir_.path(); }

    // What the shared logger wrote since the start of the test or the last clearLog().
    std::string logged() const { return log_.Text(); }
    void clearLog() { log_.Clear(); }
    bool logHas(const std::string& text) const { return log_.Has(text); }
    ::testing::AssertionResult logHasInOrder(const std::vector<std::string>& texts) const {
        return log_.HasInOrder(texts);
    }

private:
    TempDir dir_;
    CapturedLog log_;
};

}  // namespace kmt::test
