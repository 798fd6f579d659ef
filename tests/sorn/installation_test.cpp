// The installation is read once per run and handed down: the client and the use case of an import
// take the version and the database settings from that value, never from the files.
#include "usecase/modules/installation.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fakes/fake_sorn_server.hpp"
#include "platform/platform.hpp"
#include "support/test_support.hpp"
#include "usecase/migrate/import.hpp"

namespace kmt::sorn {
namespace {

TEST(InstallationOfAnImport, EachFileIsReadOnceAndNeitherTheClientNorTheUseCaseReadsOne) {
    test::TempDir temp;
    test::WriteText(temp.path() / "configs" / "version.json", R"({"Version":"1.6.1"})");
    test::WriteText(temp.path() / "configs" / "config.json", R"({"db_addr":"127.0.0.1","db_port":5432})");
    std::filesystem::create_directories(temp.path() / "bin");

    std::map<std::string, int> reads;
    const auto installation =
        usecase::modules::ReadInstallation(temp.path() / "bin", [&](const std::filesystem::path& file) {
            ++reads[file.filename().string()];
            return platform::ReadFile(file);
        });
    // Whatever reads the files after this point finds them gone.
    std::filesystem::remove_all(temp.path() / "configs");

    auto server = std::make_shared<test::FakeServer>();
    test::AnswerOpening(*server, false);
    auto opened = test::Open(server, "", {InstalledVersion(installation.version)});
    ASSERT_TRUE(opened.sorn.has_value()) << opened.sorn.error().message;
    EXPECT_FALSE((*opened.sorn)->IsNextVersion());

    usecase::ImportSettings settings;
    settings.installation = installation;
    auto import = usecase::NewImport(**opened.sorn, settings);
    ASSERT_TRUE(import.has_value()) << import.error().message;

    const std::map<std::string, int> once = {{"config.json", 1}, {"version.json", 1}};
    EXPECT_EQ(reads, once);
}

TEST(InstallationOfAnImport, AClientGivenNoVersionDoesNotOpen) {
    auto server = std::make_shared<test::FakeServer>();
    test::AnswerOpening(*server, false);
    auto opened = NewSorn({Scheme("http"), Host("nms.test"), Port("8443"), Username("admin"), Password("pw"),
                           WithHttpClient([server](const net::ClientOptions&) {
                               return std::make_unique<test::FakeClient>(server);
                           })});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "installed version not given");
    EXPECT_TRUE(server->requests.empty());
}

}  // namespace
}  // namespace kmt::sorn
