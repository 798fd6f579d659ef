// Reconciliation: what became of each object of the data directory on one new server, told from
// the import journal and from what the server holds now. It only reads: a resumed import uses it
// to pass over what is there already, and a plan or a check after the run use it to show it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"
#include "usecase/ports/rules.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

enum class ObjectState {
    Recorded,        // the journal says this server accepted it
    Matched,         // not in the journal, but the server holds an object with its natural key
    Missing,         // not on the server
    Conflict,        // its natural key is taken on the server by something else
    Skipped,         // not carried over by design
    Untranslatable,  // it names something that is not in the data directory
};
// "recorded", "matched", "missing", "conflict", "skipped", "untranslatable".
const char* ObjectStateName(ObjectState state);

// One object of the data directory.
struct ObjectStatus {
    std::string key;   // the legacy key, as the journal writes it
    std::string name;  // what an administrator knows it by
    ObjectState state = ObjectState::Missing;
    std::int64_t newID = 0;  // the new server's identifier when it is known
    std::string detail;      // why it is skipped, untranslatable or in conflict; empty otherwise
};

struct KindStatus {
    Kind kind;
    std::vector<ObjectStatus> objects;
};

// The objects of a data directory reconciliation looks at.
struct DataContents {
    std::vector<entity::Group> groups;
    std::vector<entity::Device> devices;
    std::vector<entity::Link> links;
    std::vector<std::int64_t> linkThresholds;  // the legacy links with a thresholds file of their own
    std::vector<entity::CustomEvent> customEvents;
    std::vector<entity::Action> actions;
    std::vector<entity::Notification> notifications;
    std::vector<entity::Job> jobs;
    std::vector<entity::User> users;
    std::vector<entity::APIKey> apiKeys;
};
// Reads them with the import's own readers; a file that is not there holds nothing.
Result<DataContents> ReadDataContents(const std::string& data_path);

// What the new server holds, as far as its reads show.
struct TargetView {
    std::vector<entity::Group> groups;
    std::vector<entity::DeviceFromSorn> devices;
    std::vector<entity::LinkGetFromSorn> links;
    std::set<std::string> users;
    std::optional<std::set<std::string>> apiKeys;  // absent: the database was not read
};
// Reads groups, devices, links and the users of the given generation; sends nothing that writes.
// The API keys are left for the caller, who reaches the database.
Result<TargetView> ReadTargetView(Sorn& sorn, bool next_version);

// Groups by name and parent, the parent translated first (the legacy root is the server's top,
// parent 0). Fills `map` with the legacy to new identifiers of the groups recorded or matched.
std::vector<ObjectStatus> ReconcileGroups(const std::vector<entity::Group>& groups,
                                          const JournalIndex& journal,
                                          const std::vector<entity::Group>& server, IDMap& map);
// Devices by address; a device at that address in another group than its own translated group
// is a conflict. `group_map` translates legacy groups (missing: the top, 0).
std::vector<ObjectStatus> ReconcileDevices(const std::vector<entity::Device>& devices, const IDMap& group_map,
                                           const JournalIndex& journal,
                                           const std::vector<entity::DeviceFromSorn>& server);
// Links by their end devices (through their addresses) and ports.
std::vector<ObjectStatus> ReconcileLinks(const std::vector<entity::Link>& links,
                                         const std::vector<entity::Device>& devices,
                                         const JournalIndex& journal,
                                         const std::vector<entity::DeviceFromSorn>& server_devices,
                                         const std::vector<entity::LinkGetFromSorn>& server_links);
// Users by name, against the names the server holds.
std::vector<ObjectStatus> ReconcileUsers(const std::vector<entity::User>& users, const JournalIndex& journal,
                                         const std::set<std::string>& server);

// Every kind, in the order the import runs them.
std::vector<KindStatus> Reconcile(const DataContents& data, const JournalIndex& journal,
                                  const TargetView& target);

}  // namespace kmt::usecase
