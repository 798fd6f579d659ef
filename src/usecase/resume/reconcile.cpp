/*
 * Works out, object by object, how the data directory stands against the journal and the new
 * server. ReadDataContents and ReadTargetView gather the two sides, and Reconcile runs through the
 * kinds in a fixed order and gives each object a state. For groups, devices, links and users an
 * accepted creation in the journal outranks a match on the server; several other kinds are judged
 * by the journal alone, and API keys by the server alone. Groups must be done before devices,
 * because they fill the map from legacy to new group identifiers that devices are compared with.
 */
#include "usecase/resume/reconcile.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::usecase {

namespace {

// A file that is not there holds nothing; one that is there must decode.
template <class T>
Result<std::vector<T>> readIfThere(const std::string& data_path, const DataFile<T>& file) {
    std::error_code ec;
    if (!std::filesystem::exists(DataDirectory(data_path).File(file), ec)) return std::vector<T>{};
    return readVector(data_path, file);
}

// The identifier is 0 when the creation was answered without one; groups, devices and links then
// try to fill it from the server's lists.
ObjectStatus recorded(std::string key, std::string name, const JournalEntry& entry) {
    return {std::move(key), std::move(name), ObjectState::Recorded, entry.newID, {}};
}

// Kinds the new server offers no read for: the journal alone tells whether they are there.
template <class T>
std::vector<ObjectStatus> byJournal(Kind kind, const std::vector<T>& records, const JournalIndex& journal,
                                    const std::function<std::string(const T&, std::size_t)>& key,
                                    const std::function<std::string(const T&)>& name,
                                    const std::function<std::optional<Reason>(const T&)>& skipped) {
    std::vector<ObjectStatus> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const T& record = records[i];
        ObjectStatus status{key(record, i), name(record), ObjectState::Missing, 0, {}};
        // The rule for leaving a record behind comes before the journal, so such a record is
        // Skipped even if a creation was once recorded. An empty function means the kind has no
        // such rule.
        if (const auto why = skipped ? skipped(record) : std::nullopt) {
            status.state = ObjectState::Skipped;
            status.detail = ReasonText(*why);
        } else if (const auto* entry = journal.Find(kind, status.key)) {
            // The key and name are taken by value, so they are copied before `status` is
            // overwritten.
            status = recorded(status.key, status.name, *entry);
        }
        out.push_back(std::move(status));
    }
    return out;
}

// An identifier with no device gives an empty text, which ReconcileLinks hands to
// LinkNamesMissing.
std::string ipOf(const std::map<std::int64_t, const entity::Device*>& devices, std::int64_t id) {
    const auto found = devices.find(id);
    return found == devices.end() ? std::string() : found->second->IP;
}

}  // namespace

const char* ObjectStateName(ObjectState state) {
    switch (state) {
        case ObjectState::Recorded:
            return "recorded";
        case ObjectState::Matched:
            return "matched";
        case ObjectState::Missing:
            return "missing";
        case ObjectState::Conflict:
            return "conflict";
        case ObjectState::Skipped:
            return "skipped";
        case ObjectState::Untranslatable:
            return "untranslatable";
    }
    // Reached only by a value outside the enumeration; the switch names all its states.
    return "missing";
}

Result<DataContents> ReadDataContents(const std::string& data_path) {
    DataContents data;
    const auto read = [&](auto& into, const auto& file) -> Result<void> {
        auto records = readIfThere(data_path, file);
        if (!records) return records.error();
        into = std::move(records.value());
        return Ok();
    };
    // The list is built in full before the loop starts, so all nine files are read even if the
    // first fails, and the error returned is the first in this order.
    for (auto r :
         {read(data.groups, k_groupsFile), read(data.devices, k_devicesFile), read(data.links, k_linksFile),
          read(data.customEvents, k_customEventFile), read(data.actions, k_actionsFile),
          read(data.notifications, k_notificationFile), read(data.jobs, k_jobFile),
          read(data.users, k_usersFile), read(data.apiKeys, k_apiKeysFile)}) {
        if (!r) return r.error();
    }
    // Thresholds lie in one file per link. Only the presence of the file is noted here, not its
    // content, and only links from the links file are asked about, so this has to follow the reads
    // above.
    for (const auto& link : data.links) {
        std::error_code ec;
        if (std::filesystem::exists(DataDirectory(data_path).File(LinkThresholdsFile(link.ID)), ec))
            data.linkThresholds.push_back(link.ID);
    }
    return data;
}

// A list that cannot be read fails the whole view: taken for an empty one, it would make objects
// that are on the server look Missing. An answer that carries no list is a different case and
// counts as no objects.
Result<TargetView> ReadTargetView(Sorn& sorn, bool next_version) {
    TargetView view;
    auto groups = sorn.GetGroups();
    if (!groups) return groups.error();
    view.groups = groups.value().value_or(std::vector<entity::Group>{});
    auto devices = sorn.GetDevices();
    if (!devices) return devices.error();
    view.devices = devices.value().value_or(std::vector<entity::DeviceFromSorn>{});
    auto links = sorn.GetAllLinks();
    if (!links) return links.error();
    view.links = links.value().value_or(std::vector<entity::LinkGetFromSorn>{});
    // The two versions answer with different user records, Name in one and Username in the other.
    // Both end up in the same set, so ReconcileUsers need not know the version.
    if (next_version) {
        auto users = sorn.GetUsersV2();
        if (!users) return users.error();
        if (users->Data)
            for (const auto& user : *users->Data) view.users.insert(user.Name);
    } else {
        auto users = sorn.GetUsers();
        if (!users) return users.error();
        if (users.value())
            for (const auto& user : *users.value()) view.users.insert(user.Username);
    }
    return view;
}

std::vector<ObjectStatus> ReconcileGroups(const std::vector<entity::Group>& groups,
                                          const JournalIndex& journal,
                                          const std::vector<entity::Group>& server, IDMap& map) {
    // In ascending legacy identifiers, as they are created: a parent comes before its children.
    std::vector<const entity::Group*> sorted;
    for (const auto& group : groups) sorted.push_back(&group);
    // Parents are settled first only as long as a parent's identifier is lower than its
    // children's. The pointers lead into `groups`, whose own order stays untouched.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->ID < b->ID; });
    // A server group stands for one legacy group at most.
    std::set<std::int64_t> claimed;
    // Identifiers the journal already assigns are claimed before matching starts. Say two legacy
    // groups are both named "A" under one parent and the second is recorded as 12: without this
    // pass the first would match 12, and both would stand for the same server group.
    for (const auto* group : sorted)
        if (const auto* entry = journal.Find(Kind::Groups, GroupKey(*group)); entry && entry->newID != 0)
            claimed.insert(entry->newID);

    std::map<std::string, ObjectStatus> byKey;
    std::set<std::int64_t> pending;  // legacy groups (not the root) with no group on the server
    for (const auto* group : sorted) {
        ObjectStatus status{GroupKey(*group), group->Name, ObjectState::Missing, 0, {}};
        if (const auto why = GroupLeftBehind(*group)) {
            status.state = ObjectState::Skipped;
            status.detail = ReasonText(*why);
            byKey[status.key] = status;
            // Leaves before the bookkeeping at the end of the loop, so a skipped group is neither
            // mapped nor pending. Its children then look for their match under parent 0.
            continue;
        }
        const auto parent = map.find(group->ParentID);
        // Say group 2 has a skipped parent and group 5 has parent 2. Group 2 is sought under 0 and
        // found as 10, so the map takes 2 to 10, and group 5 is then sought under 10.
        const std::int64_t parentID = parent == map.end() ? 0 : parent->second;
        // A parent that is still to be created takes its children with it: none can match yet.
        const bool parentPending = parent == map.end() && pending.count(group->ParentID);
        const entity::Group* same = nullptr;
        const entity::Group* elsewhere = nullptr;
        for (const auto& candidate : server) {
            // Names are compared exactly, and a group already claimed is no candidate, neither for
            // a match nor for a conflict.
            if (candidate.Name != group->Name || claimed.count(candidate.ID)) continue;
            if (candidate.ParentID == parentID) {
                same = &candidate;
                break;
            }
            // Keeps the first group of that name under another parent but goes on looking, since
            // one under the right parent may still follow.
            if (elsewhere == nullptr) elsewhere = &candidate;
        }
        if (const auto* entry = journal.Find(Kind::Groups, status.key)) {
            status = recorded(status.key, status.name, *entry);
            // The journal knows of the creation but not its identifier, so the server's is taken
            // to let children and devices be mapped. Not while the parent is pending: `parentID`
            // is 0 then, and `same` would be some group at the top level.
            if (status.newID == 0 && same != nullptr && !parentPending) {
                status.newID = same->ID;
                claimed.insert(same->ID);
            }
        } else if (parentPending) {
            status.detail = "its parent group is not on the new server";
        } else if (same != nullptr) {
            status.state = ObjectState::Matched;
            status.newID = same->ID;
            claimed.insert(same->ID);
        } else if (elsewhere != nullptr) {
            // The identifier stays 0, so the group elsewhere is not used as a parent for this
            // group's children.
            status.state = ObjectState::Conflict;
            status.detail =
                Sprintf("a group of this name is on the new server under parent %d", elsewhere->ParentID);
        }
        // What has no server identifier by now is pending, conflicts and recorded groups without
        // one included. The map therefore holds only groups with a known counterpart.
        if (status.newID != 0)
            map[group->ID] = status.newID;
        else
            pending.insert(group->ID);
        byKey[status.key] = status;
    }
    // Back in the data directory's order.
    std::vector<ObjectStatus> out;
    // Each group got an entry in the loop above, so the lookup finds one. Groups sharing a key
    // would share the status stored last.
    for (const auto& group : groups) out.push_back(byKey[GroupKey(group)]);
    return out;
}

std::vector<ObjectStatus> ReconcileDevices(const std::vector<entity::Device>& devices, const IDMap& group_map,
                                           const JournalIndex& journal,
                                           const std::vector<entity::DeviceFromSorn>& server) {
    std::map<std::string, const entity::DeviceFromSorn*> byIP;
    // emplace keeps the first device if the server lists an address twice. The pointers lead into
    // `server`.
    for (const auto& device : server) byIP.emplace(device.IP, &device);
    std::vector<ObjectStatus> out;
    for (const auto& device : devices) {
        ObjectStatus status{DeviceKey(device), device.IP, ObjectState::Missing, 0, {}};
        const auto held = byIP.find(device.IP);
        const auto* there = held == byIP.end() ? nullptr : held->second;
        const auto group = group_map.find(device.Group);
        // `group_map` must already have been filled by ReconcileGroups. A legacy group without a
        // counterpart gives 0, so the device matches only if the server has it in group 0.
        const std::int64_t expected = group == group_map.end() ? 0 : group->second;
        // A recorded device is not compared by group: one that was moved on the server after the
        // import stays Recorded.
        if (const auto* entry = journal.Find(Kind::Devices, status.key)) {
            status = recorded(status.key, status.name, *entry);
            if (status.newID == 0 && there != nullptr) status.newID = there->ID;
        } else if (there != nullptr && there->Group == expected) {
            status.state = ObjectState::Matched;
            status.newID = there->ID;
        } else if (there != nullptr) {
            status.state = ObjectState::Conflict;
            // Unlike a group in conflict, the device carries the identifier of the one that holds
            // its address.
            status.newID = there->ID;
            status.detail = Sprintf("the address is held by device %d in group %d, not in group %d",
                                    there->ID, there->Group, expected);
        }
        out.push_back(std::move(status));
    }
    return out;
}

std::vector<ObjectStatus> ReconcileLinks(const std::vector<entity::Link>& links,
                                         const std::vector<entity::Device>& devices,
                                         const JournalIndex& journal,
                                         const std::vector<entity::DeviceFromSorn>& server_devices,
                                         const std::vector<entity::LinkGetFromSorn>& server_links) {
    // A link names its ends by legacy device identifiers, which mean nothing on the new server.
    // They are translated in two steps, from legacy identifier to address through this map, and
    // from address to new identifier through the next one.
    std::map<std::int64_t, const entity::Device*> legacy;
    for (const auto& device : devices) legacy[device.ID] = &device;
    DeviceIDMap newIDs;
    for (const auto& device : server_devices) newIDs.emplace(device.IP, device.ID);
    using Ends = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    std::map<Ends, std::int64_t> held;
    // Direction is part of the key. If the ends of a legacy link become devices 40 and 41 with
    // ports 1 and 2, only (40, 41, 1, 2) is found; the same cable listed as (41, 40, 2, 1) is not.
    for (const auto& link : server_links)
        held.emplace(Ends{link.FromDevice, link.ToDevice, link.FromPort, link.ToPort}, link.ID);

    std::vector<ObjectStatus> out;
    for (const auto& link : links) {
        const std::string from = ipOf(legacy, link.FromDevice), to = ipOf(legacy, link.ToDevice);
        ObjectStatus status{LinkKey(link), LinkName(link, from, to), ObjectState::Missing, 0, {}};
        const auto fromID = newIDs.find(from), toID = newIDs.find(to);
        const bool ends = fromID != newIDs.end() && toID != newIDs.end();
        // With an end missing there is no key to look up; the end iterator then means "not there"
        // for the cases below.
        const auto there =
            ends ? held.find(Ends{fromID->second, toID->second, link.FromPort, link.ToPort}) : held.end();
        // Comes before the journal, so a link whose names cannot be formed is Untranslatable even
        // if its creation was recorded.
        if (const auto missing = LinkNamesMissing(link, from, to)) {
            status.state = ObjectState::Untranslatable;
            status.detail = ReasonText(*missing);
        } else if (const auto* entry = journal.Find(Kind::Links, status.key)) {
            status = recorded(status.key, status.name, *entry);
            // Here the server's identifier replaces the recorded one even when that is not 0,
            // whereas groups and devices keep what the journal says.
            if (there != held.end()) status.newID = there->second;
        } else if (there != held.end()) {
            status.state = ObjectState::Matched;
            status.newID = there->second;
        } else if (!ends) {
            status.detail = "an end device is not on the new server";
        }
        out.push_back(std::move(status));
    }
    return out;
}

std::vector<ObjectStatus> ReconcileUsers(const std::vector<entity::User>& users, const JournalIndex& journal,
                                         const std::set<std::string>& server) {
    std::vector<ObjectStatus> out;
    for (const auto& user : users) {
        // The user name serves as key and as name. The server side is a set of names only, so a
        // matched user keeps identifier 0.
        ObjectStatus status{user.Username, user.Username, ObjectState::Missing, 0, {}};
        if (const auto* entry = journal.Find(Kind::Users, status.key))
            status = recorded(status.key, status.name, *entry);
        else if (server.count(user.Username))
            status.state = ObjectState::Matched;
        out.push_back(std::move(status));
    }
    return out;
}

std::vector<KindStatus> Reconcile(const DataContents& data, const JournalIndex& journal,
                                  const TargetView& target) {
    std::vector<KindStatus> out;
    // Filled by the next line and read by the one after it; swapping the two would compare devices
    // against an empty map.
    IDMap groupMap;
    out.push_back({Kind::Groups, ReconcileGroups(data.groups, journal, target.groups, groupMap)});
    out.push_back({Kind::Devices, ReconcileDevices(data.devices, groupMap, journal, target.devices)});
    out.push_back(
        {Kind::Links, ReconcileLinks(data.links, data.devices, journal, target.devices, target.links)});

    // The records of this kind are bare link identifiers, taken from ReadDataContents. The empty
    // last argument means none is ever skipped.
    out.push_back(
        {Kind::LinkThresholds, byJournal<std::int64_t>(
                                   Kind::LinkThresholds, data.linkThresholds, journal,
                                   [](const std::int64_t& id, std::size_t) { return LinkThresholdsKey(id); },
                                   [](const std::int64_t& id) { return LinkThresholdsName(id); }, {})});
    out.push_back(
        {Kind::CustomEvents, byJournal<entity::CustomEvent>(
                                 Kind::CustomEvents, data.customEvents, journal,
                                 [](const entity::CustomEvent& e, std::size_t) { return CustomEventKey(e); },
                                 [](const entity::CustomEvent& e) { return e.Name; }, {})});
    // Collected before the notifications, whose rule for being left behind asks whether an action
    // they name is carried over.
    std::set<std::int64_t> mailActions;
    for (const auto& action : data.actions)
        if (ActionCarried(action)) mailActions.insert(action.ID);
    out.push_back({Kind::Actions, byJournal<entity::Action>(
                                      Kind::Actions, data.actions, journal,
                                      [](const entity::Action& a, std::size_t) { return ActionKey(a); },
                                      [](const entity::Action& a) { return a.Name; },
                                      [](const entity::Action& a) { return ActionLeftBehind(a); })});
    // A notification's key is made from its position in the file. Reordering the file after an
    // import would tie the journal's lines to other notifications.
    out.push_back({Kind::Notifications,
                   byJournal<entity::Notification>(
                       Kind::Notifications, data.notifications, journal,
                       [](const entity::Notification&, std::size_t i) { return NotificationKey(i); },
                       [](const entity::Notification& n) { return n.Name; },
                       [&mailActions](const entity::Notification& n) {
                           // The set is captured by reference, which holds because byJournal has
                           // finished with the function before it returns.
                           return NotificationLeftBehind(
                               n, [&](std::int64_t id) { return mailActions.count(id) > 0; });
                       })});
    out.push_back({Kind::Jobs, byJournal<entity::Job>(
                                   Kind::Jobs, data.jobs, journal,
                                   [](const entity::Job& j, std::size_t) { return JobKey(j); },
                                   [](const entity::Job& j) { return j.Name; },
                                   [](const entity::Job& j) { return JobLeftBehind(j); })});
    out.push_back({Kind::Users, ReconcileUsers(data.users, journal, target.users)});

    // API keys are judged without the journal, by name alone against the target's set.
    std::vector<ObjectStatus> keys;
    for (const auto& key : data.apiKeys) {
        ObjectStatus status{key.Name, key.Name, ObjectState::Missing, 0, {}};
        // Missing here means not known rather than absent, and the detail tells the two apart.
        // ReadTargetView does not collect API keys, so the caller has to add them to the view for
        // the comparison to take place.
        if (!target.apiKeys)
            status.detail = "the new server's database was not read";
        else if (target.apiKeys->count(key.Name))
            status.state = ObjectState::Matched;
        keys.push_back(std::move(status));
    }
    out.push_back({Kind::APIKeys, std::move(keys)});
    return out;
}

}  // namespace kmt::usecase
