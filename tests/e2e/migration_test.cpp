// A whole migration of the realistic site, as an administrator runs it: `export all` in a legacy
// installation, the data directory copied over, `import all` in a new installation; then
// everything the legacy site held must be on the new server, once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/migration_site.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test uses this list twice: first to decide whether a link's own thresholds differ from the
// site's, then to compare each value on the new server. A threshold field that is not named here
// takes part in neither step, so a new field must be added here to be checked.
const char* const k_thresholdFields[] = {
    "link_down_severity",       "link_up_severity",         "bandwidth_over_severity",
    "bandwidth_over_threshold", "bandwidth_below_severity", "bandwidth_below_threshold",
    "packet_error_severity",    "packet_error_threshold",   "sfp_tx_below_severity",
    "sfp_tx_below_threshold",   "sfp_rx_below_severity",    "sfp_rx_below_threshold",
    "sfp_temp_over_severity",   "sfp_temp_over_threshold",  "sfp_volt_below_severity",
    "sfp_volt_below_threshold", "sfp_volt_over_severity",   "sfp_volt_over_threshold",
};

// One case of the test. The version is given to the new installation and expected back in the
// import summary; the generation also decides which user list of the server's state is read.
struct Generation {
    const char* version;  // the new installation's version
    int generation;       // the new server's login generation
};

// The fixture has no SetUp, so the test body makes the database check itself.
class Migration : public ::testing::TestWithParam<Generation> {};

// Expected values come from the site's JSON and actual ones from the server's state after the
// import. The two sides number their objects separately, so nothing is matched by identifier:
// groups are matched by name, devices by address, links by their ends, and every reference is
// turned into a name or an address before it is compared.
TEST_P(Migration, CarriesEveryObjectOfTheLegacySiteToTheNewServerOnce) {
    if (!MigrationSite::DatabaseAvailable())
        GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
    const Generation g = GetParam();
    // Most expectations below are computed from this JSON, but the counts in the summary table are
    // literals. A record added to the site needs its row there changed too.
    const json site = MigrationSite::DemoSite();

    MigrationSite migration({.version = g.version, .generation = g.generation});
    // This has to stop the test, because the references taken next point into the migration object
    // and are used to the end.
    ASSERT_TRUE(migration.ok()) << migration.error();
    PgCluster& new_db = migration.newDb();
    const auto& sorn = migration.sorn();
    const auto& server_data = migration.serverData();
    const InstallTree& new_install = migration.install();
    const auto imported = migration.Import({"all"});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    EXPECT_NE(imported.err.find("groups"), std::string::npos) << "the summary table goes to standard error";
    // The match is on the text, including the one space after the colon, so the layout of the
    // summary files matters here as well as their content.
    for (const auto& file : {migration.ExportSummaryFile(), migration.ImportSummaryFile()})
        EXPECT_NE(ReadText(file).find("\"result\": \"success\""), std::string::npos) << file;
    {
        // The import's summary accounts for every record of the realistic site, with its reason.
        struct Row {
            // In each row below, read is the sum of the other six counts, so no record goes
            // unexplained. For actions, 4 read are 2 created and 2 ignored.
            const char* kind;
            int read, created, updated, exists, ignored, not_translatable, failed;
        };
        const Row rows[] = {
            {"groups", 7, 6, 0, 0, 1, 0, 0},           // the legacy root is the new server's own
            {"devices", 21, 21, 0, 0, 0, 0, 0},        //
            {"links", 16, 16, 0, 0, 0, 0, 0},          //
            {"link thresholds", 2, 2, 0, 0, 0, 0, 0},  //
            {"config-center files", 6, 6, 0, 0, 0, 0, 0},
            {"custom events", 4, 4, 0, 0, 0, 0, 0},
            {"actions", 4, 2, 0, 0, 2, 0, 0},        // only e-mail actions move
            {"notifications", 3, 2, 0, 0, 1, 0, 0},  // one names no e-mail action: left behind by design
            {"jobs", 2, 1, 0, 0, 1, 0, 0},           // configuration imports stay behind
            // admin is the new server's login: it gets its language, which no read shows.
            {"users", 5, 4, 1, 0, 0, 0, 0},
            {"API keys", 2, 2, 0, 0, 0, 0, 0},
            // The site's settings are there from the start: they are written again on every run.
            {"settings", 10, 0, 10, 0, 0, 0, 0},
        };
        const json summary = migration.ImportSummary();
        EXPECT_EQ(summary["exit_status"], 0);
        EXPECT_EQ(summary["target"], "https://127.0.0.1:" + sorn.port_text());
        EXPECT_EQ(summary["installed_version"], g.version);
        // With the sizes equal and each wanted kind found once below, the summary can hold neither
        // an unknown kind nor a repeated one. The check also guards the index 0 that follows, as
        // reading past the end of a const JSON array is undefined.
        ASSERT_EQ(summary["kinds"].size(), std::size(rows));
        // The rows come in the order the run feeds them: the settings first.
        EXPECT_EQ(summary["kinds"][0]["kind"], "settings");
        // Looking rows up by kind keeps the table above free of the run's order; only the first
        // place, held by the settings, is fixed.
        std::map<std::string, json> by_kind;
        for (const json& row : summary["kinds"]) by_kind[row["kind"].get<std::string>()] = row;
        for (const Row& want : rows) {
            SCOPED_TRACE(want.kind);
            // Checked before the lookup, because operator[] on the map would add a null row for a
            // missing kind.
            ASSERT_EQ(by_kind.count(want.kind), 1u);
            const json& got = by_kind[want.kind];
            EXPECT_EQ(got["status"], "done");
            EXPECT_EQ(got["read"], want.read);
            EXPECT_EQ(got["created"], want.created);
            EXPECT_EQ(got["updated"], want.updated);
            EXPECT_EQ(got["skipped_exists"], want.exists);
            EXPECT_EQ(got["skipped_ignored"], want.ignored);
            EXPECT_EQ(got["skipped_not_translatable"], want.not_translatable);
            EXPECT_EQ(got["failed"], want.failed);
        }
    }

    // A single snapshot, taken after the import has ended, serves the checks down to the users;
    // only files on disk and the API keys are read elsewhere.
    const json state = StandinState(sorn);
    ASSERT_TRUE(state.is_object());
    // An import that ends with 0 could still have sent requests the server turned down, so the
    // list of refusals must be empty too.
    EXPECT_EQ(state["rejected"].size(), 0u) << "refused requests: " << state["rejected"].dump(1);

    // Groups by name: parent, position, icon and background. The legacy root is the new server's top.
    std::map<long long, json> old_groups, new_groups;
    for (const auto& group : site["groups"]) old_groups[group["id"]] = group;
    std::map<std::string, json> new_by_name;
    for (const auto& group : state["groups"]) {
        new_groups[group["id"]] = group;
        // emplace keeps the first entry and returns false for a second one of the same name, which
        // is how a group created twice shows up.
        EXPECT_TRUE(new_by_name.emplace(group["name"], group).second) << "group twice: " << group["name"];
    }
    // An identifier that is not in the map and the Root group both give an empty name. A group
    // directly under the legacy root therefore compares equal to one at the new server's top,
    // whatever number each side uses for it.
    auto old_group_name = [&](long long id) -> std::string {
        auto it = old_groups.find(id);
        return it == old_groups.end() || it->second["name"] == "Root" ? ""
                                                                      : it->second["name"].get<std::string>();
    };
    // Works on the new server's identifiers, and needs new_groups filled completely first, since a
    // parent may be listed after its children.
    auto new_group_name = [&](long long id) -> std::string {
        auto it = new_groups.find(id);
        return it == new_groups.end() || it->second["name"] == "Root" ? ""
                                                                      : it->second["name"].get<std::string>();
    };
    for (const auto& old : site["groups"]) {
        // The root is the one group the import ignores: 7 read, 6 created.
        if (old["name"] == "Root") continue;
        SCOPED_TRACE("group " + old["name"].get<std::string>());
        auto it = new_by_name.find(old["name"]);
        ASSERT_NE(it, new_by_name.end());
        const json& now = it->second;
        // Icons and backgrounds are keyed by identifier as text, because JSON object keys are
        // strings.
        const std::string id = std::to_string(now["id"].get<long long>());
        EXPECT_EQ(new_group_name(now["parent_id"]), old_group_name(old["parent_id"]));
        EXPECT_EQ(now["x"], old["x"]);
        EXPECT_EQ(now["y"], old["y"]);
        EXPECT_EQ(now["description"], old["description"]);
        // Equality tests both directions: a group with an icon must have one on the new server,
        // and a group with none, or with an empty icon_url, must not have gained one.
        EXPECT_EQ(state["group_icons"].contains(id), !old.value("icon_url", "").empty());
        const std::string old_id = std::to_string(old["id"].get<long long>());
        // The same question is asked under two keys, the new identifier in the server's state and
        // the legacy one in the site.
        EXPECT_EQ(state["group_backgrounds"].contains(id), site["group_backgrounds"].contains(old_id));
        if (site["group_backgrounds"].contains(old_id)) {
            // The site holds a list of rows for each group, of which the first is used, while the
            // server's state holds a single object.
            const json& bg = site["group_backgrounds"][old_id][0];
            for (const char* field : {"x", "y", "width", "height", "alpha", "saturation"})
                EXPECT_EQ(state["group_backgrounds"][id][field], bg[field]) << field;
        }
    }

    // Devices by address: group, position, alias, account, polling settings, icon.
    std::map<std::string, json> new_devices;
    // Filled here and used again further down to name the ends of links and the devices of jobs.
    std::map<long long, std::string> new_ip_of;
    for (const auto& device : state["devices"]) {
        EXPECT_TRUE(new_devices.emplace(device["ip"], device).second) << "device twice: " << device["ip"];
        new_ip_of[device["id"]] = device["ip"];
    }
    std::map<long long, std::string> old_ip_of;
    const json& site_account = site["access"][0];
    for (const auto& old : site["devices"]) {
        const std::string ip = old["ip"];
        old_ip_of[old["id"]] = ip;
        SCOPED_TRACE("device " + ip);
        auto it = new_devices.find(ip);
        ASSERT_NE(it, new_devices.end());
        const json& now = it->second;
        const std::string id = std::to_string(now["id"].get<long long>());
        EXPECT_EQ(new_group_name(now["group"]), old_group_name(old["group"]));
        EXPECT_EQ(now["x"], old["x"]);
        EXPECT_EQ(now["y"], old["y"]);
        EXPECT_EQ(now["alias"], old["alias"]);
        const json& access = site["device_access"][ip][0];
        for (const char* field : {"icmp_polling_interval", "snmp_polling_interval",
                                  "icmp_unreachable_warning_threshold", "snmp_unreachable_warning_threshold"})
            EXPECT_EQ(now[field], access[field]) << field;
        // Must stop the test when the entry is missing, since indexing a const JSON object with an
        // absent key is undefined.
        ASSERT_TRUE(state["device_accounts"].contains(id));
        // A device keeps its own account when it has one with a password; else the site's is used.
        const bool own = !access["use_global_account"].get<bool>() &&
                         !access["username"].get<std::string>().empty() && !access["password"].is_null() &&
                         !(access["password"].is_string() && access["password"].get<std::string>().empty());
        // The username tells which account was chosen: the device's own, or the site's when the
        // device is set to use it or its own lacks a username or password.
        EXPECT_EQ(state["device_accounts"][id]["username"],
                  own ? access["username"] : site_account["username"]);
        const std::string icon = old.value("icon_url", "");
        // Device icons are keyed by address, not by identifier. An icon is expected only when the
        // legacy path starts with "dev_images/{": rfind with position 0 tests the start alone, so
        // an empty path or one in another folder gives false.
        EXPECT_EQ(state["device_icons"].contains(ip), icon.rfind("dev_images/{", 0) == 0);
    }
    // Each legacy address was found above and none appeared twice, so equal counts leave no room
    // for a device the legacy site did not have.
    EXPECT_EQ(state["devices"].size(), site["devices"].size());

    // Links by their ends and ports: labels and own thresholds.
    std::map<std::string, json> new_links;
    auto link_key = [](const std::string& from, long long from_port, const std::string& to,
                       long long to_port) {
        return from + ":" + std::to_string(from_port) + ">" + to + ":" + std::to_string(to_port);
    };
    for (const auto& link : state["links"]) {
        const auto key = link_key(new_ip_of[link["from_device"]], link["from_port"],
                                  new_ip_of[link["to_device"]], link["to_port"]);
        EXPECT_TRUE(new_links.emplace(key, link).second) << "link twice: " << key;
    }
    const json& site_thresholds = site["link_thresholds"][0];
    for (const auto& old : site["links"]) {
        const auto key = link_key(old_ip_of[old["from_device"]], old["from_port"],
                                  old_ip_of[old["to_device"]], old["to_port"]);
        SCOPED_TRACE("link " + key);
        auto it = new_links.find(key);
        ASSERT_NE(it, new_links.end());
        const json& now = it->second;
        for (const char* field : {"from_port_label", "to_port_label", "use_custom_label"})
            EXPECT_EQ(now[field], old[field]) << field;
        const std::string old_id = std::to_string(old["id"].get<long long>());
        const std::string id = std::to_string(now["id"].get<long long>());
        // Becomes true when at least one field differs from the site's thresholds. A link whose
        // own row merely repeats the site's values counts as having none, and the server must then
        // hold no entry for it.
        bool own = false;
        if (site["link_own_thresholds"].contains(old_id))
            for (const char* field : k_thresholdFields)
                own = own || site["link_own_thresholds"][old_id][field] != site_thresholds[field];
        // Covers both directions, a threshold entry lost and one written without need, and makes
        // sure the entry exists before its fields are read.
        ASSERT_EQ(state["link_thresholds"].contains(id), own);
        if (own) {
            for (const char* field : k_thresholdFields)
                EXPECT_EQ(state["link_thresholds"][id][field], site["link_own_thresholds"][old_id][field])
                    << field;
        }
    }
    EXPECT_EQ(state["links"].size(), site["links"].size());

    // Site settings: the ten writes of the preference import, with the legacy values.
    const json& settings = state["settings"];
    // "{site}" is literal text: the state files each setting under its route pattern, not under
    // the address with a real site identifier in it.
    const std::string prefix = "/api/sites/site/{site}/preferences/";
    EXPECT_EQ(settings[prefix + "password_policy"]["min_password_length"],
              site["password_policy"][0]["min_password_length"]);
    EXPECT_EQ(settings[prefix + "bottom_label"]["type"], site["bottom_label"][0]["type"]);
    EXPECT_EQ(settings[prefix + "colors/background"]["background_color"],
              site["background"][0]["background_color"]);
    EXPECT_EQ(settings[prefix + "device_alias"]["prefix"], site["device_alias"][0]["prefix"]);
    EXPECT_EQ(settings[prefix + "severityThreshold/links"]["packet_error_threshold"],
              site_thresholds["packet_error_threshold"]);
    // For these the test asks only that a write arrived, not which values it carried.
    for (const char* path : {"access", "managementInterfaces", "topology/style", "colors/link"})
        EXPECT_TRUE(settings.contains(prefix + path)) << path;
    EXPECT_TRUE(settings.contains("/api/actions/email/site/{site}"));
    EXPECT_TRUE(settings.contains("/api/syslog/server/settings/site/{site}"));
    EXPECT_TRUE(settings.contains("/api/sites/site/{site}/securityView/settings"));

    // Config-center files on the new server's disk, under their device's MAC address.
    std::map<long long, json> old_devices;
    for (const auto& device : site["devices"]) old_devices[device["id"]] = device;
    // These files are looked for on disk, under the new server's data directory, as the state from
    // the server is not used for them.
    const fs::path center = server_data / "nms-platform/runtime/generic-processor/data/config_center";
    for (const auto& file : site["config_center"][0]["config_files"]) {
        const std::string name = file["filename"];
        SCOPED_TRACE("config-center file " + name);
        auto device = old_devices.find(file["device_id"]);
        // A file whose device is no longer on the site has no MAC directory to go to, so it is
        // expected directly in the config center.
        if (device == old_devices.end()) {
            EXPECT_TRUE(fs::exists(center / name));
            continue;
        }
        const std::string ip = device->second["ip"];
        // The directory is the device's MAC address, while the expected content is looked up by IP
        // address and then by file name.
        EXPECT_EQ(ReadText(center / device->second["mac"].get<std::string>() / name),
                  site["config_contents"][ip][name].get<std::string>());
    }

    // Custom events, e-mail actions, notifications and jobs: each once, by name.
    auto names = [](const json& list) {
        // A multiset keeps repeats, so an object created twice makes the two sides unequal; a set
        // would hide it.
        std::multiset<std::string> out;
        for (const auto& item : list) out.insert(item["name"].get<std::string>());
        return out;
    };
    EXPECT_EQ(names(state["custom_events"]), names(site["custom_events"]));
    std::multiset<std::string> mail_actions;
    std::map<long long, std::string> old_action_name;
    for (const auto& action : site["actions"]) {
        // Names are kept for actions of every type, because a notification may refer to one that
        // does not move and must still be resolved before it is filtered out.
        old_action_name[action["id"]] = action["name"];
        if (action["type"] == 1) mail_actions.insert(action["name"].get<std::string>());
    }
    EXPECT_EQ(names(state["actions"]), mail_actions);
    std::map<long long, std::string> new_action_name;
    for (const auto& action : state["actions"]) new_action_name[action["id"]] = action["name"];
    std::map<std::string, std::multiset<std::string>> expected_notifications;
    for (const auto& notification : site["notifications"]) {
        std::multiset<std::string> actions;
        // Only the e-mail actions of a notification survive. One naming an e-mail action and
        // another type is expected with the first alone; one left with no action is not expected
        // at all.
        for (const auto& id : notification["actions"])
            if (mail_actions.count(old_action_name[id])) actions.insert(old_action_name[id]);
        if (!actions.empty()) expected_notifications[notification["name"]] = actions;
    }
    std::map<std::string, std::multiset<std::string>> notifications;
    for (const auto& notification : state["notifications"]) {
        std::multiset<std::string> actions;
        for (const auto& id : notification["actions"]) actions.insert(new_action_name[id]);
        EXPECT_TRUE(notifications.emplace(notification["name"], actions).second) << notification["name"];
    }
    EXPECT_EQ(notifications, expected_notifications);
    std::map<std::string, std::set<std::string>> expected_jobs, jobs;
    for (const auto& job : site["jobs"]) {
        if (job["action"] == 2) continue;  // configuration imports are not carried over
        // A job is entered with its first device, and its devices are compared by address, without
        // regard to order.
        for (const auto& id : job["devices"]) expected_jobs[job["name"]].insert(old_ip_of[id]);
    }
    for (const auto& job : state["jobs"]) {
        // Tested before this job's own devices are added, so an entry already there comes from an
        // earlier job of the same name.
        EXPECT_FALSE(jobs.count(job["name"])) << "job twice: " << job["name"];
        for (const auto& id : job["devices"]) jobs[job["name"]].insert(new_ip_of[id]);
    }
    EXPECT_EQ(jobs, expected_jobs);

    // Users: role or authority, language, and a password file for each one created.
    const std::map<long long, std::string> role_of = {
        {65537, "Administrator"}, {131073, "Supervisor"}, {131074, "User"}};
    for (const auto& old : site["users"]) {
        const std::string name = old["username"];
        SCOPED_TRACE("user " + name);
        // The admin login is not created by the import, so its role is not compared and no
        // password file may exist for it; its language is still expected to be carried over.
        const bool existed = name == "admin";  // the new server's own login
        int found = 0;
        // The generation decides where accounts are found and how rights are expressed: a numeric
        // authority copied as it stands, or a list of named roles.
        if (g.generation == 1) {
            for (const auto& user : state["users"])
                if (user["username"] == name) {
                    ++found;
                    if (!existed) {
                        EXPECT_EQ(user["authority"], old["authority"]);
                    }
                }
        } else {
            for (const auto& user : state["users_v2"])
                if (user["name"] == name) {
                    ++found;
                    if (!existed) {
                        ASSERT_EQ(user["roles"].size(), 1u);
                        // at() throws for an authority missing from the table above, so an
                        // unmapped value fails the test instead of comparing with an empty role.
                        EXPECT_EQ(user["roles"][0]["name"], role_of.at(old["authority"]));
                    }
                }
        }
        // Counting, rather than stopping at the first match, tells a missing account (0) from one
        // created twice (2).
        EXPECT_EQ(found, 1);
        EXPECT_EQ(state["user_preferences"][name]["language"], site["preferences"][name][0]["language"]);
        const fs::path password_file = new_install.bin() / "users" / (name + ".txt");
        // Holds both ways: a created account must have its file, and a login that was there before
        // must not.
        EXPECT_EQ(fs::exists(password_file), !existed);
        if (!existed) {
            EXPECT_EQ(ReadText(password_file).size(), 16u);
            EXPECT_TRUE(state["user_passwords_sha256"].contains(name));
        }
    }

    // API keys in the new server's database, each once.
    const auto stored =
        new_db.Sql(R"(SELECT name || ' ' || key || ' ' || secret || ' ' || username || ' ' || "isRevoked"
        || ' ' || "violationCount" FROM public.apikeys ORDER BY name)");
    // Sorting by name makes the output fixed, so one comparison covers the number of keys and all
    // their columns. The second key shows that a revoked key stays revoked and keeps its count of
    // 4 violations.
    EXPECT_EQ(stored.output, "backup-script k-1 s-1 admin false 0\nmonitoring k-2 s-2 operator true 4\n");
}

INSTANTIATE_TEST_SUITE_P(NewServer, Migration,
                         ::testing::Values(Generation{"1.6.1", 1}, Generation{"1.7.2", 2}),
                         [](const ::testing::TestParamInfo<Generation>& param_info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "1.6.1" becomes "v1_6_1".
                             std::string name = std::string("v") + param_info.param.version;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kmt::test
