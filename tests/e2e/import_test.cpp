// The import run through the built program against the stand-in new server of both generations.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/install_tree.hpp"
#include "support/pty.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace kmt::test {
namespace {

// A small but complete data directory, as an export run leaves it.
const std::
    pair<const char*, const char*>
        k_dataFiles
            [] =
                {
                    {"preference.json",
                     R"([{"topology_style":1,"show_poe":true,"language":"en","bottom_label":1,"device_panel_size":2,"ui_profile":"","table_spacing":1,"topology_text_size":3}])"},
                    {"access.json",
                     R"([{"icmp_polling_interval":10,"snmp_polling_interval":30,"icmp_unreachable_warning_threshold":3,"snmp_unreachable_warning_threshold":3,"site_id":"s","username":"admin","password":"moxa","snmp_version":2,"snmp_get_community":"public","snmp_set_community":"private","snmpv3_security_level":1,"snmpv3_authentication_type":1,"snmp_username":"","snmp_password":null,"snmpv3_encryption_key":null,"snmpv3_privacy_protocol":1,"snmp_port":161}])"},
                    {"background.json", R"([{"background_color":"#ffffff","site_id":"s"}])"},
                    {"passwordPolicy.json",
                     R"([{"has_digits":true,"mixed_case":true,"has_special_chars":false,"min_password_length":8,"enable_password_strength_check":true}])"},
                    {"suppress.json", R"([{"login_fail":false,"default_password":false,"site_id":"s"}])"},
                    {"deviceAlias.json", R"([{"prefix":1,"postfix":2,"site_id":"s"}])"},
                    {"linkThresholds.json",
                     R"([{"id":0,"link_down_severity":3,"link_up_severity":1,"bandwidth_over_severity":2,"bandwidth_over_threshold":80,"bandwidth_below_severity":1,"bandwidth_below_threshold":1,"packet_error_severity":2,"packet_error_threshold":10,"sfp_tx_below_severity":1,"sfp_tx_below_threshold":1,"sfp_rx_below_severity":1,"sfp_rx_below_threshold":1,"sfp_temp_over_severity":1,"sfp_temp_over_threshold":70,"sfp_volt_below_severity":1,"sfp_volt_below_threshold":3,"sfp_volt_over_severity":1,"sfp_volt_over_threshold":4,"site_id":"s"}])"},
                    {"linkColors.json",
                     R"([{"rstp_color":"#1","zarn_ring_color":"#2","zarn_ring_v2_color":"#3","zarn_chain_color":"#4","hsr_color":"#5","prp_lan_a_color":"#6","prp_lan_b_color":"#7","site_id":"s","poe_color":"#8","link_up_color":"#9","link_down_color":"#0"}])"},
                    {"managementInterfaces.json",
                     R"([{"telnet":23,"ssh":22,"http":80,"https":443,"default_web_protocol":1,"site_id":"s"}])"},
                    {"syslog.json", R"([{"port":514,"site_id":"s"}])"},
                    {"syslogStatus.json", R"([{"status":true,"site_id":"s"}])"},
                    {"email.json",
                     R"([{"server":"mail.example","username":"u","password":"p","sender":"a@mail.example","port":25,"encrypt_type":0,"site_id":"s"}])"},
                    {"securityview.json", R"([])"},
                    {"securityviewItem.json", R"([])"},
                    {"bottomLable.json", R"([{"type":1,"site_id":"s"}])"},
                    {"groups.json",
                     R"([{"id":0,"name":"Root","description":"","x":0,"y":0,"severity":0,"parent_id":0,"site_id":"s"},{"id":2,"name":"Plant","description":"main","x":10,"y":20,"severity":0,"parent_id":0,"site_id":"s"},{"id":3,"name":"Line","description":"","x":5,"y":6,"severity":0,"parent_id":2,"site_id":"s"}])"},
                    {"groupbackground.json", "[]"},
                    {"devices.json",
                     R"([{"alias":"sw1","group":3,"id":1,"ip":"10.0.0.1","icon_url":"switch.png","x":1,"y":2},{"alias":"sw2","group":2,"id":2,"ip":"10.0.0.2","icon_url":"switch.png","x":3,"y":4}])"},
                    {"deviceAccessSetting.json", "[]"},
                    {"links.json",
                     R"([{"from_port":1,"id":7,"use_custom_label":true,"from_device":1,"to_device":2,"to_port":2,"to_port_label":"up","from_port_label":"down","speed":"1000","duplex":"full"}])"},
                    {"configcenter.json", "[]"},
                    {"customevent.json", "[]"},
                    {"actions.json",
                     R"([{"id":5,"type":1,"name":"mail","email":"ops@mail.example","site_id":"s"}])"},
                    {"notification.json",
                     R"([{"type":1,"name":"notify","email_content":"x","items":[],"actions":[5],"site_id":"s"}])"},
                    {"job.json",
                     R"([{"id":1,"hour":8,"minute":30,"name":"backup","action":1,"time":0,"day":31,"month":1,"year":2024,"day_of_week":0,"day_of_month":0,"frequency":0,"description":"","devices":[1],"filename":"","site_id":"s"}])"},
                    {"users.json",
                     R"([{"username":"admin","authority":65537},{"username":"operator","authority":131074}])"},
                    {"pref_operator.json", R"({"language":"en"})"},
};

// Lays the files down before the program starts. Each stream is a temporary that closes at the end
// of its statement, so the content is on disk by the time this returns. Creating the directories
// does no harm if they already exist.
void writeData(const InstallTree& tree) {
    const auto data = tree.bin() / "data";
    std::filesystem::create_directories(data);
    for (const auto& [name, content] : k_dataFiles) std::ofstream(data / name) << content;
}

// Joins the string values of one key, each followed by a comma: the exported groups would give
// "Root,Plant,Line,". Searching for "Line," therefore does not match a longer name such as
// "Line2". A value that is not an array gives an empty text, and entries without a string under
// the key are passed over, so a search simply fails instead of throwing.
std::string names(const nlohmann::json& list, const char* key = "name") {
    std::string out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (item.contains(key) && item[key].is_string()) out += item[key].get<std::string>() + ",";
    }
    return out;
}

class ImportRun : public ::testing::TestWithParam<int> {
protected:
    std::string version() const { return GetParam() == 1 ? "1.6.1" : "1.7.0"; }
};

TEST_P(ImportRun, SubcommandsRecreateTheDataDirectoryOnTheNewServer) {
    StandinProcess server({"--role", "new", "--version-generation", std::to_string(GetParam())});
    ASSERT_TRUE(server.ok()) << server.error();
    InstallTree tree;
    tree.WriteVersion(version());
    tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    writeData(tree);
    const std::vector<std::string> flags = {"--dest-scheme", "http", "--dest-port", server.port_text()};
    const auto data = tree.bin() / "data";
    std::ofstream(data / "import-rejects.jsonl") << "an earlier run's line\n";
    for (const std::string sub : {"preference", "configcenter", "group", "device", "link", "customevent",
                                  "action", "notification", "job"}) {
        SCOPED_TRACE(sub);
        auto args = std::vector<std::string>{"import", sub};
        args.insert(args.end(), flags.begin(), flags.end());
        const auto run = tree.Run(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err << tree.MigrateLog();
        // A run of one kind is no whole run: it reports nothing of its own.
        EXPECT_EQ((run.out + run.err).find("Import success"), std::string::npos) << run.out << run.err;
    }
    // Each run records what it created and starts the reject file afresh; none keeps a summary.
    const std::string journal = ReadText(data / "import-journal.jsonl");
    for (const char* name : {"\"Plant\"", "\"Line\"", "\"10.0.0.1\"", "\"mail\"", "\"notify\"", "\"backup\""})
        EXPECT_NE(journal.find(name), std::string::npos) << name << "\n" << journal;
    EXPECT_EQ(ReadText(data / "import-rejects.jsonl").find("an earlier run's line"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data / "import-summary.json"));
    const auto state = StandinState(server);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_NE(names(state["groups"]).find("Plant,"), std::string::npos) << state["groups"];
    EXPECT_NE(names(state["groups"]).find("Line,"), std::string::npos);
    ASSERT_EQ(state["devices"].size(), 2u) << state["devices"];
    // Each device sits in its translated group, found again by name in a run of its own.
    std::map<std::string, long long> groupIDs;
    for (const auto& g : state["groups"]) groupIDs[g.value("name", "")] = g.value("id", 0LL);
    for (const auto& d : state["devices"]) {
        const auto ip = d.value("ip", "");
        EXPECT_EQ(d.value("group", -1LL), groupIDs[ip == "10.0.0.1" ? "Line" : "Plant"]) << d;
    }
    EXPECT_EQ(state["links"].size(), 1u) << state["links"];
    EXPECT_EQ(state["actions"].size(), 1u) << state["actions"];
    EXPECT_EQ(state["notifications"].size(), 1u) << state["notifications"];
    EXPECT_EQ(state["jobs"].size(), 1u) << state["jobs"];
    EXPECT_TRUE(std::filesystem::exists(tree.bin() / "data" / "actionmap.json"));
    EXPECT_EQ(state.value("logouts", 0), 0);  // subcommands never log out
}

// Takes the same data through the menu in a single process, and covers what the subcommand test
// does not: creating users and logging out.
TEST_P(ImportRun, WizardImportsEverythingCreatesUsersAndWaitsForTheSignal) {
    StandinProcess server({"--role", "new", "--version-generation", std::to_string(GetParam())});
    ASSERT_TRUE(server.ok()) << server.error();
    InstallTree tree;
    tree.WriteVersion(version());
    tree.WriteConfigs("127.0.0.1", 1, "postgres", "unused");
    writeData(tree);
    Pty pty(tree.program(), {}, {}, tree.bin());
    ASSERT_TRUE(pty.WaitFor("Choose the operation"));
    // The menu starts on the export, so one step down selects the import.
    pty.Send(k_down);
    pty.Send(k_enter);
    ASSERT_TRUE(pty.WaitFor("New Talvik Sorn Scheme"));
    pty.Send(k_enter);  // http
    ASSERT_TRUE(pty.WaitFor("New Talvik Sorn Service Port"));
    pty.Send(server.port_text() + k_enter);
    ASSERT_TRUE(pty.WaitFor("New Talvik Sorn Username"));
    pty.Send(std::string("admin") + k_enter);
    ASSERT_TRUE(pty.WaitFor("New Talvik Sorn Password"));
    pty.Send(std::string("pelk") + k_enter);
    ASSERT_TRUE(pty.WaitFor("Confirm"));
    pty.Send(std::string("y") + k_enter);
    // The import has to be finished by the time this text appears; the long limit leaves room for
    // all its steps.
    ASSERT_TRUE(pty.WaitFor("Press Ctrl+C to exit", 0, std::chrono::seconds(60))) << pty.Output();
    // Read while the program still waits, so the success line looked for below must have reached
    // the log before the signal.
    const auto log = tree.MigrateLog();
    pty.Send(k_ctrlC);
    EXPECT_EQ(pty.Wait(), 0);
    EXPECT_NE(log.find("Import success"), std::string::npos) << pty.Output() << log;
    // Two users were exported: admin already exists on the server and operator is created, hence
    // one success and one existing.
    EXPECT_NE(log.find("import 1 users success, exist: 1"), std::string::npos) << log;
    const auto password = tree.bin() / "users" / "operator.txt";
    // Fatal because file_size throws if the file is missing.
    ASSERT_TRUE(std::filesystem::exists(password)) << log;
    // The size is exact, so a trailing newline after a 16-character password would fail here.
    EXPECT_EQ(std::filesystem::file_size(password), 16u);
    // The file holds a password, so the check asks for exactly 0600: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(std::filesystem::status(password).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto state = StandinState(server);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["devices"].size(), 2u);
    EXPECT_EQ(state["links"].size(), 1u);
    EXPECT_EQ(state["jobs"].size(), 1u);
    // The wizard ends its session itself, exactly once, where the subcommands leave theirs open.
    EXPECT_EQ(state.value("logouts", 0), 1);
}

// Runs both tests above once per generation, which makes four in all. A further generation also
// needs its version in ImportRun::version(), because a number other than 1 gives "1.7.0" there.
INSTANTIATE_TEST_SUITE_P(BothGenerations, ImportRun, ::testing::Values(1, 2));

}  // namespace
}  // namespace kmt::test
