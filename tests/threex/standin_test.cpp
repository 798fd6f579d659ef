/*
 * Starts the simulated legacy server as a separate process, once over HTTP and once over HTTPS,
 * and takes one client through its whole life: opening, reading, storing images and logging out.
 * Unlike the tests with a fake, it mostly checks that reads succeed and that files land where they
 * should, not exact requests. Later steps use identifiers and addresses returned by earlier ones,
 * so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/standin_process.hpp"
#include "support/test_support.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

namespace fs = std::filesystem;

// The parameter tells whether the server is started with TLS.
class AgainstStandin : public ::testing::TestWithParam<bool> {};

// Every read of the client against the simulated legacy server with its hand-written site.
TEST_P(AgainstStandin, EveryReadSucceeds) {
    // The program is built separately, so its absence skips the test instead of failing it. The
    // check comes before the process is started.
    if (!fs::exists(kmt::test::StandinProcess::DefaultProgram())) GTEST_SKIP() << "standin-server not built";
    // The password contains characters with a meaning of their own in URLs, so logging in also
    // exercises how the client escapes it.
    std::vector<std::string> flags = {"--role", "legacy", "--password", "s3cret&/?", "--quiet"};
    if (GetParam()) flags.push_back("--tls");
    // Declared before the client and therefore destroyed after it, so the server outlives the
    // connection.
    kmt::test::StandinProcess legacy(flags);
    ASSERT_TRUE(legacy.ok()) << legacy.error();

    auto opened = NewThreeX({Scheme(legacy.scheme()), Host("127.0.0.1"), Port(legacy.port_text()),
                             Username("admin"), Password("s3cret&/?")});
    ASSERT_TRUE(opened) << opened.error().message;
    // A reference into opened, which keeps owning the client until the test ends.
    auto& client = *opened.value();
    EXPECT_EQ(client.SiteID(), "3f2a8c1e-legacy-site");

    const kmt::test::TempDir temp;
    const fs::path data = temp.path();

    auto users = client.GetUsers();
    ASSERT_TRUE(users) << users.error().message;
    // The two lists of the pair describe the same users, so their lengths have to agree.
    EXPECT_EQ(users->first->size(), users->second->size());

    auto groups = client.GetGroupSetting(data.string());
    ASSERT_TRUE(groups) << groups.error().message;
    EXPECT_TRUE(fs::exists(data / "{6c1f2b7a-halle1}.png"));
    // Has to follow GetGroupSetting: the client asks for the backgrounds of the groups it
    // remembered there and would return an empty list without them.
    auto backgrounds = client.GetGroupBackgroundSetting(data.string());
    ASSERT_TRUE(backgrounds) << backgrounds.error().message;
    EXPECT_FALSE(backgrounds->value().empty());
    EXPECT_TRUE(fs::exists(data / "images" / "backgrounds" / "halle1-floorplan.jpg"));

    auto devices = client.GetAllDevices();
    ASSERT_TRUE(devices) << devices.error().message;
    ASSERT_TRUE(devices->has_value());
    // Each address comes from the server's own device list, so a failure here points to one
    // device, which the trace names.
    for (const auto& device : devices->value()) {
        SCOPED_TRACE(device.IP);
        auto access = client.GetDeviceAccessSetting(device.IP);
        EXPECT_TRUE(access) << access.error().message;
    }
    EXPECT_TRUE(client.GetDeviceIcon(data.string(), "{b51f0e3c-switch}.png"));
    EXPECT_TRUE(fs::exists(data / "dev_images" / "{b51f0e3c-switch}.png"));

    for (const auto& group : groups->value()) {
        auto links = client.GetAllLink(group.ID);
        ASSERT_TRUE(links) << links.error().message;
        // A group may have no link list at all, which is not an error.
        if (!links->has_value()) continue;
        // The outcome is dropped on purpose, because a link without thresholds of its own yields
        // an error here.
        for (const auto& link : links->value()) (void)client.GetLinkSingleThresholds(link.ID);
    }
    auto config = client.GetConfigCenter();
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_FALSE(config->value().empty());
    // Only the first site record gets addresses and contents, so the check stays with front().
    for (const auto& file : *config->value().front().ConfigFiles) {
        SCOPED_TRACE(file.Filename);
        // Equal emptiness covers both directions: a file with an address must have content, and a
        // file whose device is unknown must have neither.
        EXPECT_EQ(file.Content.empty(), file.IP.empty())
            << "content is fetched for every file of a known device";
    }

    EXPECT_TRUE(client.GetPreferenceSetting());
    EXPECT_TRUE(client.GetAccessSetting());
    EXPECT_TRUE(client.GetBackgroundSetting());
    EXPECT_TRUE(client.GetPasswordPolicySetting());
    EXPECT_TRUE(client.GetMessagesSettings());
    EXPECT_TRUE(client.GetSuppressSettings());
    EXPECT_TRUE(client.GetDeviceAlias());
    EXPECT_TRUE(client.GetLinkThresholds());
    EXPECT_TRUE(client.GetLinkColors());
    EXPECT_TRUE(client.GetManagementInterfaces());
    EXPECT_TRUE(client.GetSyslog());
    EXPECT_TRUE(client.GetEmail());
    EXPECT_TRUE(client.GetSecurityViewSetting());
    EXPECT_TRUE(client.GetBottomLabelSetting());
    EXPECT_TRUE(client.GetCustomEvent());
    EXPECT_TRUE(client.GetActions());
    EXPECT_TRUE(client.GetNotifications());
    EXPECT_TRUE(client.GetJobs());
    // Comes last, since the reads above need the session that this call ends.
    auto logout = client.LogOut();
    EXPECT_TRUE(logout) << logout.error().message;
    fs::remove_all(data);
}

// The second argument names the instances, so the reports show "http" and "https" instead of 0 and
// 1.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, AgainstStandin, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "https" : "http"; });

}  // namespace
}  // namespace kmt::threex
