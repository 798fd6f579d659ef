// A migration in two passes, as an administrator runs one: the bulk copied days ahead (`export
// all`, `import all`), the legacy site changed while it stays in use, then the cutover pass in the
// window: `export all` again, the data directory copied afresh, `import plan`, `import all`,
// `import verify`. The cutover pass must carry exactly what changed and create nothing twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/install_tree.hpp"
#include "support/pg_cluster.hpp"
#include "support/standin_process.hpp"
#include "support/standin_state.hpp"

namespace kmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json ReadJson(const fs::path& file) {
    return json::parse(ReadText(file));
}

const json* Find(const json& list, const char* member, const json& value) {
    for (const auto& record : list)
        if (record.contains(member) && record[member] == value) return &record;
    return nullptr;
}

// The writes a stand-in received between two of its state dumps: every request that is not a
// read, a login or a logout.
long long WritesBetween(const json& before, const json& after) {
    long long writes = 0;
    for (auto it = after["requests"].begin(); it != after["requests"].end(); ++it) {
        const std::string& request = it.key();
        if (request.rfind("GET ", 0) == 0 || request == "POST /login" || request == "POST /auth" ||
            request == "POST /api/logout")
            continue;
        const long long earlier = before["requests"].value(request, 0LL);
        writes += it.value().get<long long>() - earlier;
    }
    return writes;
}

// The plan's record lines: those that begin, after their indentation, with a fate's mark.
std::vector<std::string> PlanRecords(const std::string& out, char mark) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos && line[first] == mark && line.size() > first + 1 &&
            line[first + 1] == ' ')
            lines.push_back(line);
    }
    return lines;
}

class TwoPass : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KMT_TEST_PG_PORT") == nullptr)
            GTEST_SKIP() << "PostgreSQL is not available (run scripts/test.sh)";
        ASSERT_TRUE(legacy_db_.ok()) << legacy_db_.error();
        ASSERT_TRUE(new_db_.ok()) << new_db_.error();
        ASSERT_TRUE(legacy_.ok()) << legacy_.error();
        ASSERT_TRUE(sorn_.ok()) << sorn_.error();
        old_install_.WriteVersion("3.2.13");
        old_install_.WriteConfigs("127.0.0.1", legacy_db_.port(), "postgres", legacy_db_.password());
        new_install_.WriteVersion("1.7.2");
        new_install_.WriteConfigs("127.0.0.1", new_db_.port(), "postgres", new_db_.password());
    }

    // `export all` on the legacy host, then the data directory copied to the new host as the
    // administrator copies it: whatever was there before is replaced.
    void ExportAndCopy() {
        const auto exported = old_install_.Run({"export", "all", "--source-scheme", "https", "--source-port",
                                                legacy_.port_text(), "--source-password", "pelk"});
        ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
        fs::remove_all(new_install_.bin() / "data");
        fs::copy(old_install_.bin() / "data", new_install_.bin() / "data", fs::copy_options::recursive);
    }

    RunResult Import(std::vector<std::string> args) {
        args.insert(args.begin(), "import");
        for (const char* flag : {"--dest-scheme", "https", "--dest-port"}) args.push_back(flag);
        args.push_back(sorn_.port_text());
        args.push_back("--dest-password");
        args.push_back("pelk");
        RunOptions options;
        options.env = {{"TalvikPro_Data", server_data_.path().string()}};
        options.limit = std::chrono::seconds(170);
        return new_install_.Run(args, options);
    }

    fs::path NewData(const char* file) const { return new_install_.bin() / "data" / file; }

    PgCluster legacy_db_, new_db_;
    TempDir server_data_;
    StandinProcess legacy_{{"--role", "legacy", "--tls", "--quiet"}};
    StandinProcess sorn_{{"--role", "new", "--tls", "--quiet", "--version-generation", "2", "--data-dir",
                          server_data_.path().string()}};
    InstallTree old_install_, new_install_;
};

TEST_F(TwoPass, TheCutoverPassCarriesExactlyWhatChangedOnTheLegacySite) {
    // The bulk, days ahead.
    ASSERT_NO_FATAL_FAILURE(ExportAndCopy());
    const auto first = Import({"all"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    // The legacy site in use: a group with two devices and an icon, a device moved to another
    // group, a link's labels, a user and an action.
    ASSERT_EQ(
        ChangeStandinSite(legacy_, ReadJson(fs::path(KMT_SOURCE_DIR) / "standin/fixtures/site-change.json")),
        "");

    // The window: export again; the new data directory holds the change.
    ASSERT_NO_FATAL_FAILURE(ExportAndCopy());
    const json groups = ReadJson(NewData("groups.json"));
    const json* hall = Find(groups, "name", "Halle 3");
    ASSERT_NE(hall, nullptr) << groups.dump();
    EXPECT_EQ((*hall)["parent_id"], 1);
    const json devices = ReadJson(NewData("devices.json"));
    EXPECT_EQ(devices.size(), 23u);
    ASSERT_NE(Find(devices, "ip", "192.168.14.11"), nullptr);
    EXPECT_EQ((*Find(devices, "ip", "192.168.14.11"))["group"], 3) << "moved from Linie A to Halle 2";
    const json links = ReadJson(NewData("links.json"));
    ASSERT_NE(Find(links, "id", 501), nullptr);
    EXPECT_EQ((*Find(links, "id", 501))["to_port_label"], "Port 1 → Lager");
    const json users = ReadJson(NewData("users.json")), actions = ReadJson(NewData("actions.json"));
    EXPECT_NE(Find(users, "username", "schicht.b"), nullptr);
    EXPECT_NE(Find(actions, "name", "Mail Instandhaltung"), nullptr);

    // The plan lists exactly the change: the new records to create, the moved device's position
    // and the link's labels to send again, and the device's move to another group as drift no
    // write of the new server carries; nothing else is sent.
    const auto planned = Import({"plan", "--detailed-exitcode"});
    EXPECT_EQ(planned.status, 2) << planned.out << planned.err;
    const std::set<std::string> created_names = {"Halle 3", "192.168.18.31", "192.168.18.32", "schicht.b",
                                                 "Mail Instandhaltung"};
    const auto creates = PlanRecords(planned.out, '+');
    EXPECT_EQ(creates.size(), created_names.size()) << planned.out;
    for (const auto& name : created_names) {
        bool listed = false;
        for (const auto& line : creates) listed = listed || line.find(name) != std::string::npos;
        EXPECT_TRUE(listed) << name << " is not listed for creation:\n" << planned.out;
    }
    const auto updates = PlanRecords(planned.out, '~');
    ASSERT_EQ(updates.size(), 2u) << planned.out;
    EXPECT_NE(updates[0].find("192.168.14.11: position"), std::string::npos) << updates[0];
    EXPECT_NE(updates[0].find("drift the import cannot carry: group \"Halle 2\" on the legacy site"),
              std::string::npos)
        << updates[0];
    EXPECT_NE(updates[1].find("port labels"), std::string::npos) << updates[1];
    const auto pending = planned.out.find("would send ");
    ASSERT_NE(pending, std::string::npos) << planned.out;
    const long long planned_writes = std::stoll(planned.out.substr(pending + 11));

    // `import all` sends what the plan lists and no more; the drift makes it end with problems.
    const json before = StandinState(sorn_);
    const auto second = Import({"all"});
    EXPECT_EQ(second.status, 2) << second.out << second.err;
    EXPECT_NE(second.out.find("drift the new server has no write for: group"), std::string::npos)
        << second.out;
    const json after = StandinState(sorn_);
    EXPECT_EQ(after["rejected"].size(), 0u) << after["rejected"].dump(1);
    EXPECT_EQ(WritesBetween(before, after), planned_writes);
    const auto every_object_once = [&](const json& state) {
        std::map<std::string, int> group_names, device_ips, user_names, action_names;
        for (const auto& group : state["groups"]) ++group_names[group["name"].get<std::string>()];
        for (const auto& device : state["devices"]) ++device_ips[device["ip"].get<std::string>()];
        for (const auto& action : state["actions"]) ++action_names[action["name"].get<std::string>()];
        for (const auto& [name, count] : group_names) EXPECT_EQ(count, 1) << "group " << name;
        for (const auto& [ip, count] : device_ips) EXPECT_EQ(count, 1) << "device " << ip;
        for (const auto& [name, count] : action_names) EXPECT_EQ(count, 1) << "action " << name;
        EXPECT_EQ(device_ips.size(), 23u);
        // The legacy site's groups but its root, and the new server's own root.
        EXPECT_EQ(group_names.size(), groups.size()) << state["groups"].dump();
        EXPECT_EQ(state["links"].size(), links.size());
        EXPECT_TRUE(group_names.count("Halle 3"));
        EXPECT_TRUE(action_names.count("Mail Instandhaltung"));
    };
    every_object_once(after);
    const json* moved = Find(after["devices"], "ip", "192.168.14.11");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ((*moved)["x"], 160) << "its position is carried, its group is not";

    // The new server holds what the legacy site now holds, but for the drift, which verify names.
    const auto verified = Import({"verify"});
    EXPECT_EQ(verified.status, 1) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("move it on the new server by hand"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("1 object(s) missing or different"), std::string::npos) << verified.out;

    // With the data directory removed and copied afresh, the next pass creates nothing twice and
    // sends nothing at all: the journal beside the program knows every write.
    ASSERT_TRUE(fs::exists(new_install_.bin() / "import-journal.jsonl"));
    ASSERT_NO_FATAL_FAILURE(ExportAndCopy());
    const auto again = Import({"plan", "--detailed-exitcode"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(PlanRecords(again.out, '+').empty()) << again.out;
    const json third_before = StandinState(sorn_);
    const auto third = Import({"all"});
    EXPECT_EQ(third.status, 2) << "the drift is still there: " << third.out << third.err;
    const json third_after = StandinState(sorn_);
    EXPECT_EQ(WritesBetween(third_before, third_after), 0);
    every_object_once(third_after);
    EXPECT_EQ(ReadText(new_install_.bin() / "import-journal.jsonl"),
              ReadText(new_install_.bin() / "data" / "import-journal.jsonl"))
        << "the data directory carries a copy";

    // The wizard asks as always, but warns before its confirmation that this server was imported
    // into already; declined, it starts nothing.
    RunOptions wizard;
    wizard.stdinText = "Import to Talvik Sorn\nhttps\n" + sorn_.port_text() + "\nadmin\npelk\nn\n";
    const json wizard_before = StandinState(sorn_);
    const auto declined = new_install_.Run({}, wizard);
    EXPECT_EQ(declined.status, 0) << declined.out << declined.err;
    EXPECT_NE(declined.err.find("of an earlier import into https://127.0.0.1:" + sorn_.port_text() +
                                ": the wizard creates every object again"),
              std::string::npos)
        << declined.err;
    EXPECT_EQ(WritesBetween(wizard_before, StandinState(sorn_)), 0);
}

TEST_F(TwoPass, ACustomEventOrAJobChangedAfterItsCreationIsDriftAndOneRemovedIsGone) {
    ASSERT_NO_FATAL_FAILURE(ExportAndCopy());
    const auto first = Import({"all"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto unchanged = Import({"plan"});
    EXPECT_EQ(unchanged.status, 0) << unchanged.out << unchanged.err;
    EXPECT_TRUE(PlanRecords(unchanged.out, '~').empty()) << "what was created is what would be sent now:\n"
                                                         << unchanged.out;

    // After the first pass the legacy site changed an event's threshold and a job's hour and
    // removed its last event.
    json events = ReadJson(NewData("customevent.json"));
    ASSERT_NE(Find(events, "name", "Temperature"), nullptr) << events.dump();
    ASSERT_GE(events.size(), 3u);
    for (auto& event : events)
        if (event["name"] == "Temperature") event["threshold"] = "70";
    const std::string removed = events.back()["name"];
    const long long removed_id = events.back()["id"];
    events.erase(events.size() - 1);
    WriteText(NewData("customevent.json"), events.dump());
    json jobs = ReadJson(NewData("job.json"));
    ASSERT_NE(Find(jobs, "name", "Nightly backup"), nullptr) << jobs.dump();
    for (auto& job : jobs)
        if (job["name"] == "Nightly backup") job["hour"] = 3;
    WriteText(NewData("job.json"), jobs.dump());

    // The new server has no write for either change: both are drift, nothing is sent or created.
    const auto planned = Import({"plan"});
    EXPECT_EQ(planned.status, 0) << planned.out << planned.err;
    EXPECT_TRUE(PlanRecords(planned.out, '+').empty()) << planned.out;
    const auto updates = PlanRecords(planned.out, '~');
    ASSERT_EQ(updates.size(), 2u) << planned.out;
    const std::string changed =
        "drift the import cannot carry: changed on the legacy site since it was created on";
    for (const char* name : {"Temperature", "Nightly backup"}) {
        bool drifted = false;
        for (const auto& line : updates)
            drifted =
                drifted || (line.find(name) != std::string::npos && line.find(changed) != std::string::npos);
        EXPECT_TRUE(drifted) << name << " is not listed as drift:\n" << planned.out;
    }
    EXPECT_NE(planned.out.find("  - " + removed +
                               ": gone from the legacy site since the earlier pass: kept on "
                               "the new server"),
              std::string::npos)
        << planned.out;

    // Both documents carry the drift and what is gone, kind by kind, by the same stable names.
    for (const char* command : {"plan", "verify"}) {
        SCOPED_TRACE(command);
        const auto documented = Import({command, "--json"});
        const json document = json::parse(documented.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << documented.out << documented.err;
        EXPECT_EQ(document.value("drift", 0), 2) << document.dump(1);
        EXPECT_EQ(document.value("gone", 0), 1);
        std::map<std::string, json> kinds;
        for (const auto& kind : document["kinds"]) kinds[kind["kind"]] = kind;
        ASSERT_EQ(kinds["custom_events"]["drift"].size(), 1u) << kinds["custom_events"].dump(1);
        const json& drift = kinds["custom_events"]["drift"][0];
        EXPECT_EQ(drift["name"], "Temperature");
        EXPECT_EQ(drift["reason_id"], "drift");
        EXPECT_NE(drift.value("text", "").find("changed on the legacy site since it was created on"),
                  std::string::npos);
        ASSERT_EQ(kinds["jobs"]["drift"].size(), 1u) << kinds["jobs"].dump(1);
        EXPECT_EQ(kinds["jobs"]["drift"][0]["name"], "Nightly backup");
        ASSERT_EQ(kinds["custom_events"]["gone"].size(), 1u);
        const json& gone = kinds["custom_events"]["gone"][0];
        EXPECT_EQ(gone["key"], std::to_string(removed_id));
        EXPECT_EQ(gone["name"], removed);
        EXPECT_EQ(gone["text"], "gone from the legacy site since the earlier pass: kept on the new server");
        EXPECT_FALSE(gone.value("created", "").empty());
        EXPECT_TRUE(kinds["devices"]["drift"].empty());
        EXPECT_TRUE(kinds["devices"]["gone"].empty());
    }
}

TEST_F(TwoPass, ImportCheckTellsOfAnEarlierImportWhoseJournalIsLost) {
    ASSERT_NO_FATAL_FAILURE(ExportAndCopy());
    const auto first = Import({"all"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto known = Import({"check"});
    EXPECT_EQ(known.status, 0) << known.out << known.err;
    EXPECT_NE(known.out.find("OK   earlier import: "), std::string::npos) << known.out;

    // The journal lost beside the program and in the data directory.
    fs::remove(new_install_.bin() / "import-journal.jsonl");
    fs::remove(NewData("import-journal.jsonl"));
    const json before = StandinState(sorn_);
    const auto checked = Import({"check"});
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("FAIL earlier import: "), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find(": earlier import: the new server already holds"), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("; put the earlier journal in its place, or pass --assume-none-imported"),
              std::string::npos)
        << checked.out;
    const auto documented = Import({"check", "--json"});
    EXPECT_EQ(documented.status, 1) << documented.err;
    const json document = json::parse(documented.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << documented.out << documented.err;
    EXPECT_FALSE(document.value("ok", true));
    const json* line = Find(document["checks"], "name", "earlier import");
    ASSERT_NE(line, nullptr) << document.dump(1);
    EXPECT_FALSE(line->value("ok", true));
    EXPECT_EQ(line->value("cause", "").rfind("earlier import: ", 0), 0u) << line->dump();
    for (const auto& other : document["checks"])
        if (other["name"] != "earlier import") {
            EXPECT_TRUE(other.value("ok", false)) << other.dump();
        }
    const auto assumed = Import({"check", "--assume-none-imported"});
    EXPECT_EQ(assumed.status, 0) << assumed.out << assumed.err;
    EXPECT_NE(assumed.out.find("OK   earlier import: "), std::string::npos) << assumed.out;
    EXPECT_EQ(WritesBetween(before, StandinState(sorn_)), 0) << "the checks write nothing";

    // `import all` refuses as the check said, before its first write.
    const auto refused = Import({"all"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err).find("earlier import: "), std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(WritesBetween(before, StandinState(sorn_)), 0);
}

}  // namespace
}  // namespace kmt::test
