// Two legacy groups of one name under different parents, carried by the built program: each stays
// a group of its own on the new server, with its own devices, child group and background.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The realistic site cut down to its groups and devices: "Linie A" under "Halle 1" (4) and again
// under "Halle 2" (6), which also holds the child group "Regal" (8) and the background of the
// site's group 6. No icons, links or events, so the run makes few pauses.
json SiteWithTwoGroupsOfOneName() {
    json site = json::parse(ReadText(fs::path(KMT_SOURCE_DIR) / "standin/fixtures/site.json"));
    json groups = json::array();
    for (auto group : site["groups"]) {
        const long long id = group["id"];
        if (id == 5 || id == 7) continue;
        group.erase("icon_url");
        if (id == 6) group["name"] = "Linie A";
        groups.push_back(group);
    }
    json regal = groups.back();
    regal["id"] = 8;
    regal["name"] = "Regal";
    regal["parent_id"] = 6;
    groups.push_back(regal);
    site["groups"] = groups;
    json devices = json::array();
    for (auto device : site["devices"]) {
        const long long group = device["group"];
        if (device["id"] == 108) device["group"] = 8;
        if (group == 5 || (group == 7 && device["id"] != 108) || group == 1) continue;
        devices.push_back(device);
    }
    site["devices"] = devices;
    site["group_backgrounds"] = json{{"6", site["group_backgrounds"]["6"]}};
    for (const char* list : {"links", "config_center", "custom_events", "actions", "notifications", "jobs"})
        site[list] = json::array();
    site["link_own_thresholds"] = json::object();
    site["config_contents"] = json::object();
    return site;
}

TEST(SameNamedGroups, StayTwoGroupsEachWithItsOwnParentDevicesChildAndBackground) {
    if (std::getenv("KMT_TEST_PG_PORT") == nullptr)
        GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
    const json site = SiteWithTwoGroupsOfOneName();
    TempDir work;
    WriteText(work.path() / "site.json", site.dump());

    PgCluster legacy_db, new_db;
    ASSERT_TRUE(legacy_db.ok()) << legacy_db.error();
    ASSERT_TRUE(new_db.ok()) << new_db.error();
    StandinProcess legacy({"--role", "legacy", "--quiet", "--fixture", (work.path() / "site.json").string()});
    StandinProcess sorn({"--role", "new", "--quiet", "--version-generation", "2"});
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    ASSERT_TRUE(sorn.ok()) << sorn.error();

    InstallTree old_install;
    old_install.WriteVersion("3.2.13");
    old_install.WriteConfigs("127.0.0.1", legacy_db.port(), "postgres", legacy_db.password());
    const auto exported =
        old_install.Run({"export", "all", "--source-port", legacy.port_text(), "--source-password", "pelk"});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;

    InstallTree new_install;
    new_install.WriteVersion("1.7.2");
    new_install.WriteConfigs("127.0.0.1", new_db.port(), "postgres", new_db.password());
    fs::copy(old_install.bin() / "data", new_install.bin() / "data", fs::copy_options::recursive);
    const auto imported = new_install.Run({"import", "all", "--dest-scheme", "http", "--dest-port",
                                           sorn.port_text(), "--dest-password", "pelk"});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;

    const json state = StandinState(sorn);
    ASSERT_TRUE(state.is_object());
    std::map<std::string, long long> id_of;  // "parent name/name" -> new identifier
    std::map<long long, std::string> name_of;
    for (const auto& group : state["groups"]) name_of[group["id"]] = group["name"];
    for (const auto& group : state["groups"]) {
        const long long parent = group["parent_id"];
        const std::string path = (name_of.count(parent) ? name_of[parent] : std::string()) + "/" +
                                 group["name"].get<std::string>();
        EXPECT_TRUE(id_of.emplace(path, group["id"]).second) << "group twice: " << path;
    }
    ASSERT_EQ(id_of.count("Halle 1/Linie A"), 1u) << state["groups"].dump(1);
    ASSERT_EQ(id_of.count("Halle 2/Linie A"), 1u) << state["groups"].dump(1);
    ASSERT_EQ(id_of.count("Linie A/Regal"), 1u) << state["groups"].dump(1);
    EXPECT_NE(id_of["Halle 1/Linie A"], id_of["Halle 2/Linie A"]);

    // Every device in the group its legacy group became.
    const std::map<long long, long long> new_group_of_legacy = {
        {4, id_of["Halle 1/Linie A"]}, {6, id_of["Halle 2/Linie A"]}, {8, id_of["Linie A/Regal"]}};
    std::map<std::string, long long> group_by_ip;
    for (const auto& device : state["devices"]) group_by_ip[device["ip"]] = device["group"];
    for (const auto& device : site["devices"]) {
        const long long legacy_group = device["group"];
        if (!new_group_of_legacy.count(legacy_group)) continue;
        SCOPED_TRACE(device["ip"].get<std::string>());
        ASSERT_EQ(group_by_ip.count(device["ip"]), 1u);
        EXPECT_EQ(group_by_ip[device["ip"]], new_group_of_legacy.at(legacy_group));
    }
    // The background of the second "Linie A" went to it, not to the first.
    const json& backgrounds = state["group_backgrounds"];
    EXPECT_TRUE(backgrounds.contains(std::to_string(id_of["Halle 2/Linie A"]))) << backgrounds.dump(1);
    EXPECT_FALSE(backgrounds.contains(std::to_string(id_of["Halle 1/Linie A"]))) << backgrounds.dump(1);
}

}  // namespace
}  // namespace kmt::test
