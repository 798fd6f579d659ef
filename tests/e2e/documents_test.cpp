// `check` and `import validate` with --json: one JSON document on standard output, with a format
// version, and the console's log lines on standard error, whatever LOG_FORMAT says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/standin_process.hpp"
#include "support/test_support.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One export supplies the data for all cases, and a spoiled copy of it supplies the failing
// validation. Each case runs under both log formats, which must change nothing on standard output.
TEST(Documents, CheckAndValidateWriteOneDocumentOnStandardOutput) {
    const auto db = TestDatabase();
    if (!db) GTEST_SKIP() << "KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD are not set";
    StandinProcess legacy({"--role", "legacy", "--quiet"});
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    InstallTree tree;
    tree.WriteVersion("3.2.13");
    tree.WriteConfigs("127.0.0.1", db->port, "postgres", db->password);
    const std::string port = legacy.port_text();
    // An assertion, since the validate cases read what this run wrote. The check cases use the
    // same tree before them, so a check that touched the data would show up there.
    ASSERT_EQ(tree.Run({"export", "all", "--source-port", port, "--source-password", "pelk"}).status, 0);
    // The export's data, spoiled: a devices.json that does not decode.
    InstallTree spoiled;
    // Only the data directory is copied; this tree gets no version file and no database settings.
    fs::copy(tree.bin() / "data", spoiled.bin() / "data", fs::copy_options::recursive);
    WriteText(spoiled.bin() / "data" / "devices.json", "[{");

    struct Case {
        const InstallTree* tree;
        std::vector<std::string> args;
        int status;
        std::string command;
        bool ok;
    };
    // Port 1 makes the failing check, as nothing answers there. The --json flag stands both before
    // and after the other flags.
    const Case cases[] = {
        {&tree,
         {"export", "check", "--json", "--source-port", port, "--source-password", "pelk"},
         0,
         "export check",
         true},
        {&tree, {"export", "check", "--source-port", "1", "--json"}, 1, "export check", false},
        {&tree, {"import", "validate", "--json"}, 0, "import validate", true},
        {&spoiled, {"import", "validate", "--json"}, 1, "import validate", false},
    };
    for (const std::string format : {"text", "json"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(format + " " + ::testing::PrintToString(c.args));
            const auto run = c.tree->Run(c.args, {.env = {{"LOG_FORMAT", format}}});
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            // With exceptions turned off, bad input gives a discarded value. Text after the
            // document counts as bad input too, so a single log line on standard output fails the
            // test.
            const json document = json::parse(run.out, nullptr, false);
            ASSERT_FALSE(document.is_discarded()) << "not one JSON document:\n" << run.out;
            EXPECT_EQ(document.value("format_version", 0), 1);
            EXPECT_EQ(document.value("command", ""), c.command);
            // The default is the opposite of what is wanted, so a document without the field fails
            // instead of passing by luck.
            EXPECT_EQ(document.value("ok", !c.ok), c.ok);
            // The log lines, the version line first, went to standard error.
            EXPECT_NE(run.err.find("KelvoMigrationTool version: v1.7.0"), std::string::npos) << run.err;
            if (c.command == "export check") {
                // The order of the checks is part of the format: the bin directory comes first
                // and, when the connection fails, the login last. The assertion keeps front and
                // back from being called on an empty array.
                const json checks = document.value("checks", json::array());
                ASSERT_FALSE(checks.empty()) << document.dump();
                EXPECT_EQ(checks.front().value("name", ""), "bin directory");
                if (!c.ok) {
                    const json login = checks.back();
                    EXPECT_EQ(login.value("name", ""), "login");
                    EXPECT_FALSE(login.value("ok", true));
                    EXPECT_NE(login.value("next", "").find("nothing answers at 127.0.0.1:1"),
                              std::string::npos)
                        << login.dump();
                }
            } else {
                const json origin = document.value("origin", json::object());
                if (c.ok) {
                    EXPECT_EQ(document.value("counts", json::object()).value("devices", 0), 21);
                }
                // The origin is expected from the spoiled export as well: a broken devices.json
                // must not keep the document from saying where the data came from.
                EXPECT_EQ(origin.value("source", ""), "http://127.0.0.1:" + port) << document.dump();
                EXPECT_NE(origin.value("site", ""), "") << document.dump();
                // Problems must be listed exactly when the result is not ok. A missing field reads
                // as an empty list, which fails the spoiled case.
                EXPECT_EQ(document.value("problems", json::array()).empty(), c.ok) << document.dump();
            }
        }
    }
}

}  // namespace
}  // namespace kmt::test
