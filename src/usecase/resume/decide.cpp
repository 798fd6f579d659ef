/*
 * Works out what an import would do with each record of a legacy data directory, by comparing it
 * with the import journal and with what the new server shows. ReadDataContents, ReadTargetView and
 * ReadConfigCenterDisk gather the inputs; Decide turns them into a fate per record, the writes to
 * send, and drift that no write can settle. Groups are decided before devices, which need the
 * group identifiers found, and actions before notifications, which depend on the actions carried
 * over. In Resume mode journal and server lists take part in the matching; in Part mode nearly
 * everything counts as new. Estimate then adds up the cost of the planned writes.
 */
#include "usecase/resume/decide.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace {

// Why the writes the new server's reads cannot confirm are sent again.
constexpr std::string_view k_noAccountRead = "the new server does not show a device's login account";
constexpr std::string_view k_noDeviceIconRead = "the new server does not show which icon a device has";
constexpr std::string_view k_noGroupIconRead = "the new server does not show which icon a group has";
constexpr std::string_view k_noBackgroundRead = "the new server offers no read of a group's background";
constexpr std::string_view k_noLanguageRead = "the new server offers no read of a user's language";
constexpr std::string_view k_everyRun = "written on every run: the new server offers no read of it";
constexpr std::string_view k_latestKept =
    "written with its device's other files, so that \"latest\" keeps the newest";

// The fate itself stays at its default here, and the creation branches rely on that: they add
// writes without setting it. The index is the record's place in the data directory's own list,
// which lets Decide go back from a fate to its legacy record.
RecordFate fateOf(Kind kind, std::string key, std::string name, std::size_t index) {
    RecordFate fate;
    fate.kind = kind;
    fate.key = std::move(key);
    fate.name = std::move(name);
    fate.index = index;
    return fate;
}

// Clears the writes gathered so far, so a write that is to survive must be added after this call,
// as decideUsers does with the language of a refused user. Drift, newID and doubtSince are left as
// they were.
void leave(RecordFate& fate, Fate how, Reason reason, std::string detail = {}) {
    fate.fate = how;
    fate.reason = reason;
    fate.detail = std::move(detail);
    fate.writes.clear();
}

// The detail is copied into the planned write, so callers may pass a temporary string.
void add(RecordFate& fate, Write write, Because because = Because::Creation, std::string_view detail = {}) {
    fate.writes.push_back({write, because, std::string(detail)});
}

// A record found there: an update when something is to be sent for it, else there as it is.
void found(RecordFate& fate, Reason reason, std::int64_t new_id) {
    // Reads the writes to choose between There and Update, so it has to come after every add and
    // carry for the record. A write added later would leave the fate at There.
    fate.reason = reason;
    fate.newID = new_id;
    fate.fate = fate.writes.empty() ? Fate::There : Fate::Update;
}

// One record of the kinds the new server offers no list of, as the administrator looks for it.
const char* oneOf(Kind kind) {
    switch (kind) {
        case Kind::CustomEvents:
            return "custom event";
        case Kind::Notifications:
            return "notification";
        case Kind::Jobs:
            return "scheduled job";
        default:
            // Kinds that the server does list fall back to their general name.
            return KindName(kind);
    }
}

// What an administrator looks for on the new server to settle a creation in doubt.
std::string toCheck(const RecordFate& fate, std::string_view since) {
    return Sprintf(
        "sent on %s, no answer recorded; look on the new server for the %s \"%s\": when it is not "
        "there, import all --retry-in-doubt creates it",
        since, oneOf(fate.kind), fate.name);
}

// What the journal and the digests of what would be sent say of the writes to a record there.
struct Carrier {
    // Both are held by reference: the journal and the options must outlive the Carrier, which
    // Decide builds on its stack for the length of one call.
    const JournalIndex& journal;
    const DecideOptions& options;

    // Null covers three cases alike: no digests were computed, none exists for this kind, key and
    // write, or the one held is empty. Callers therefore need a single test for "nothing to
    // compare with".
    const std::string* digest(Kind kind, std::string_view key, Write write) const {
        if (options.digests == nullptr) return nullptr;
        const auto found =
            options.digests->find(std::tuple<Kind, std::string, Write>{kind, std::string(key), write});
        return found == options.digests->end() || found->second.empty() ? nullptr : &found->second;
    }
    // Why `write` is sent to a record there that no read shows it of; none when the journal holds
    // it with the digest it would have now.
    std::optional<PlannedWrite> why(Kind kind, std::string_view key, Write write,
                                    std::string_view unread) const {
        // With resend set the journal is not asked at all, and every write that comes through here
        // goes out as Unread.
        if (!options.resend) {
            const JournalEntry* sent = journal.FindWrite(kind, key, write);
            const std::string* now = digest(kind, key, write);
            // A comparison needs a digest on both sides. If the journal holds "a1" and the write
            // would now give "a1", nothing is sent; if it would give "b2", the write goes as
            // Changed. When either digest is absent, sameness cannot be shown, and the write falls
            // through to Unread.
            if (sent != nullptr && !sent->digest.empty() && now != nullptr) {
                if (sent->digest == *now) return std::nullopt;
                return PlannedWrite{write, Because::Changed, "changed since it was sent on " + sent->time};
            }
        }
        return PlannedWrite{write, Because::Unread, std::string(unread)};
    }
    // Shorthand for writes recorded under the record's own key.
    void carry(RecordFate& fate, Write write, std::string_view unread) const {
        carry(fate, write, fate.key, unread);
    }
    // Here the key comes before the unread text. Both are string views, so swapping them compiles
    // and would look up the journal under the wrong key.
    void carry(RecordFate& fate, Write write, std::string_view key, std::string_view unread) const {
        if (auto planned = why(fate.kind, key, write, unread)) fate.writes.push_back(std::move(*planned));
    }
    // A creation the journal records whose request would now differ, of a kind no later write
    // can change: drift.
    void creationDrift(RecordFate& fate, Write creation, const JournalEntry& entry) const {
        const std::string* now = digest(fate.kind, fate.key, creation);
        // An absent digest on either side means no statement can be made, so no drift is reported.
        if (entry.digest.empty() || now == nullptr || entry.digest == *now) return;
        // The whole sentence goes into the first field and the two values stay empty, which makes
        // Drift::Text print it as it is, without the "on the legacy site" and "on the new server"
        // frame.
        fate.drift.push_back({"changed on the legacy site since it was created on " + entry.time +
                                  " (the new server has no "
                                  "write for it: change it there by hand)",
                              {},
                              {}});
    }
};

// Kinds the new server offers no read for: the journal alone tells whether they are there.
void byJournal(RecordFate& fate, Write creation, const JournalIndex& journal,
               const Carrier* carrier = nullptr, bool retry_in_doubt = false) {
    // A recorded creation is looked for before a doubt, so an intent that was answered later no
    // longer counts as open.
    if (const auto* entry = journal.Find(fate.kind, fate.key)) {
        fate.fate = Fate::There;
        fate.reason = Reason::InJournal;
        fate.newID = entry->newID;
        // A null carrier skips the drift check; decideJobs passes none in Part mode.
        if (carrier != nullptr) carrier->creationDrift(fate, creation, *entry);
        return;
    }
    if (const auto* doubt = journal.InDoubt(fate.kind, fate.key)) {
        // Set before the retry test, so the record keeps the time of the doubt both when it is
        // held back and when it is sent again.
        fate.doubtSince = doubt->time;
        if (!retry_in_doubt) {
            // Held back without writes, because sending the creation again could make a second
            // copy that no read would reveal.
            leave(fate, Fate::InDoubt, Reason::InDoubtEarlier, toCheck(fate, doubt->time));
            return;
        }
        fate.detail = Sprintf("in doubt since %s: sent again, as --retry-in-doubt asks", doubt->time);
    }
    // Reached by a record the journal does not know at all and by one in doubt that is to be
    // retried.
    add(fate, creation);
}

// A creation the journal holds an intent of and no answer: the reads decide.
void markDoubt(RecordFate& fate, const JournalIndex& journal, DecideMode mode) {
    // Notes only the time of the doubt and leaves the fate alone; the caller's matching against
    // the server's list decides whether the record is there. A recorded creation ends the doubt,
    // and Part mode takes no notice of the journal.
    if (mode != DecideMode::Resume || journal.Find(fate.kind, fate.key) != nullptr) return;
    if (const auto* doubt = journal.InDoubt(fate.kind, fate.key)) fate.doubtSince = doubt->time;
}

// A conflict carries no writes: when journal and server disagree, neither creating nor updating
// the record would be certain to reach the right one.
void contradicted(RecordFate& fate, std::string detail) {
    leave(fate, Fate::Conflict, Reason::JournalContradicted, std::move(detail));
}

// Identifier 0 gives the caller's text for the top. An identifier that the list does not hold
// still gives something readable, for instance "group 7".
std::string groupName(const std::vector<entity::Group>& groups, std::int64_t id, const char* top) {
    if (id == 0) return top;
    for (const auto& group : groups)
        if (group.ID == id) return group.Name;
    return Sprintf("group %d", id);
}

// The legacy devices' addresses by identifier, the last of a repeated identifier winning; they
// point into the data directory's list, which outlives them.
using AddressByID = std::map<std::int64_t, const std::string*>;
AddressByID addressesByID(const std::vector<entity::Device>& devices) {
    AddressByID out;
    for (const auto& device : devices) out[device.ID] = &device.IP;
    return out;
}

// An identifier without a device gives an empty address rather than an error; link and job
// decisions turn that into a record that cannot be translated.
std::string ipOf(const AddressByID& devices, std::int64_t id) {
    const auto found = devices.find(id);
    return found == devices.end() ? std::string() : *found->second;
}

std::string position(std::int64_t x, std::int64_t y) {
    return Sprintf("at %d,%d on the new server", x, y);
}

// Groups by name and parent, the parent translated first (the legacy root is the server's top,
// parent 0); in ascending legacy identifiers, as they are created, so a parent comes before its
// children.
KindFates decideGroups(const DataContents& data, const JournalIndex& journal, const TargetView& target,
                       DecideMode mode, const Carrier& carrier) {
    // Positions are sorted instead of the groups themselves, so each fate can be stored back at
    // its group's place in the file. The stable sort keeps file order among groups that share an
    // identifier.
    std::vector<std::size_t> sorted(data.groups.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return data.groups[a].ID < data.groups[b].ID; });
    std::map<std::int64_t, std::int64_t> backgrounds;  // by legacy group
    for (const auto& background : data.backgrounds) ++backgrounds[background.ID];
    // A server group stands for one legacy group at most.
    std::set<std::int64_t> claimed;
    // Server groups recorded in the journal are claimed before matching begins. Otherwise an
    // unrecorded group with a low identifier could match, by name, the server group that belongs
    // to a recorded group later in the order.
    for (const auto& group : data.groups)
        if (const auto* entry = journal.Find(Kind::Groups, GroupKey(group)); entry && entry->newID != 0)
            claimed.insert(entry->newID);

    // Legacy group to server group, filled only for groups found there. A group absent from it is
    // either to be created, in conflict, left behind, or the top.
    IDMap map;
    std::set<std::int64_t> pending;  // legacy groups (not the root) with no group on the server
    // Legacy groups in conflict: their children are not placed at the top instead.
    std::set<std::int64_t> parentFailed;
    std::map<std::int64_t, std::string> names;
    for (const auto& group : data.groups) names[group.ID] = group.Name;
    // Sized in advance because the loop below fills it out of order, at each group's place in the
    // file.
    std::vector<RecordFate> fates(data.groups.size());
    for (const std::size_t i : sorted) {
        const auto& group = data.groups[i];
        RecordFate fate = fateOf(Kind::Groups, GroupKey(group), group.Name, i);
        // A group left behind enters neither map nor pending, so a child of it is looked for with
        // parent 0 and not treated as waiting for its parent.
        if (const auto why = GroupLeftBehind(group)) {
            leave(fate, Fate::LeftBehind, *why);
            fates[i] = std::move(fate);
            continue;
        }
        // Parents are compared as server identifiers. For a legacy group under parent 3, with 3
        // found there as 12, a candidate matches only when its ParentID is 12.
        const auto parent = map.find(group.ParentID);
        const std::int64_t parentID = parent == map.end() ? 0 : parent->second;
        // A parent that is still to be created takes its children with it: none can match yet.
        const bool parentPending = parent == map.end() && pending.count(group.ParentID);
        // The first is a free server group of this name under the expected parent, the second the
        // first such group under another parent. The second matters only when the first is absent:
        // it turns a creation into a conflict instead of making a second group of that name.
        const entity::Group* same = nullptr;
        const entity::Group* elsewhere = nullptr;
        if (mode == DecideMode::Resume) {
            for (const auto& candidate : target.groups) {
                // A recorded group's own server group is already claimed and is skipped here too;
                // the branches below reach it through the journal's identifier instead.
                if (candidate.Name != group.Name || claimed.count(candidate.ID)) continue;
                if (candidate.ParentID == parentID) {
                    same = &candidate;
                    break;
                }
                if (elsewhere == nullptr) elsewhere = &candidate;
            }
        }
        const auto* entry = mode == DecideMode::Resume ? journal.Find(Kind::Groups, fate.key) : nullptr;
        std::optional<Reason> there;
        std::int64_t newID = 0;
        markDoubt(fate, journal, mode);
        const entity::Group* recorded = nullptr;
        if (entry != nullptr && entry->newID != 0)
            for (const auto& candidate : target.groups)
                if (candidate.ID == entry->newID) recorded = &candidate;
        // The order of these tests matters. A failed parent comes first, since nothing can be said
        // of a child whose place is unknown; then what the journal claims is checked against the
        // server's list; only then may a group be matched by name.
        if (parentFailed.count(group.ParentID)) {
            // This child becomes a conflict as well and is added to parentFailed below, so one
            // conflict reaches the whole subtree under it.
            leave(fate, Fate::Conflict, Reason::DependsOnFailed,
                  Sprintf("its parent group %s is in conflict", names[group.ParentID]));
        } else if (entry != nullptr && entry->newID != 0 && recorded == nullptr) {
            contradicted(fate,
                         Sprintf("the journal records it as group %d, which the new server does not list",
                                 entry->newID));
        } else if (recorded != nullptr && recorded->Name != group.Name) {
            contradicted(fate,
                         Sprintf("the journal records it as group %d, which the new server names \"%s\"",
                                 entry->newID, recorded->Name));
        } else if (entry != nullptr && entry->newID == 0 && (same == nullptr || parentPending)) {
            // A record without an identifier can only be confirmed by name and parent. While the
            // parent is still to be created, parentID is 0 and a match would compare against the
            // wrong place, so it is not accepted.
            contradicted(fate,
                         "the journal records it without an identifier, and the new server lists no "
                         "group of its name under its parent");
        } else if (entry != nullptr) {
            there = Reason::InJournal;
            newID = entry->newID;
            // The branch before has already turned away an entry without identifier that has no
            // match, so there is a matching group to read from here.
            if (newID == 0) newID = same->ID;
        } else if (same != nullptr && !parentPending) {
            there = Reason::MatchedOnServer;
            newID = same->ID;
        } else if (elsewhere != nullptr && !parentPending) {
            leave(fate, Fate::Conflict, Reason::KeyTaken,
                  Sprintf("a group of this name is on the new server under parent %d", elsewhere->ParentID));
        }
        // Claiming a match keeps a second legacy group with the same name and parent from taking
        // the same server group. With two such legacy groups and one on the server, the first is
        // matched and the second is created.
        if (newID != 0) claimed.insert(newID);

        if (fate.fate == Fate::Conflict) {
            pending.insert(group.ID);
            parentFailed.insert(group.ID);
        } else if (!there) {
            if (parentPending) fate.detail = "its parent group is not on the new server";
            add(fate, Write::CreateGroup);
            if (!group.IconURL.empty()) add(fate, Write::GroupIcon);
            // One write per background, so that the count of writes equals the count of requests
            // planned. A group without backgrounds reads 0 here and adds none.
            for (std::int64_t n = backgrounds[group.ID]; n > 0; --n) add(fate, Write::GroupBackground);
            if (group.ID != 0) add(fate, Write::MoveGroup);
            // Marks the children as waiting too: with no server identifier for this parent, none
            // of them can match a group on the server.
            pending.insert(group.ID);
        } else {
            const entity::Group* now = nullptr;
            for (const auto& candidate : target.groups)
                if (candidate.ID == newID) now = &candidate;
            // An empty icon on the server proves that the icon is still to be sent. A filled one
            // does not tell which icon it is, so the journal's digest has to decide.
            if (!group.IconURL.empty()) {
                if (now != nullptr && now->IconURL.empty())
                    add(fate, Write::GroupIcon, Because::Differs, "no icon on the new server");
                else
                    carrier.carry(fate, Write::GroupIcon, k_noGroupIconRead);
            }
            // A group's backgrounds go together, in their order: all of them when one is to go.
            std::optional<PlannedWrite> background;
            // The loop ends at the first background that has to go, and its reason then stands for
            // all of them. If the second of three has changed, three writes are planned, each with
            // the reason "changed since it was sent". Background keys count from 1.
            for (std::int64_t n = 1; n <= backgrounds[group.ID] && !background; ++n)
                background = carrier.why(Kind::Groups, BackgroundKey(group.ID, static_cast<std::size_t>(n)),
                                         Write::GroupBackground, k_noBackgroundRead);
            for (std::int64_t n = background ? backgrounds[group.ID] : 0; n > 0; --n)
                fate.writes.push_back(*background);
            if (now != nullptr && group.ID != 0) {
                // Moving a group under another parent or renaming it is no write the new server has.
                const auto legacyParent = map.find(group.ParentID);
                const std::int64_t wantParent = legacyParent == map.end() ? 0 : legacyParent->second;
                if (now->ParentID != wantParent)
                    fate.drift.push_back({"parent group", groupName(data.groups, group.ParentID, "(top)"),
                                          groupName(target.groups, now->ParentID, "(top)")});
                if (entry != nullptr && now->Name != group.Name)
                    fate.drift.push_back({"name", group.Name, now->Name});
            }
            if (group.ID != 0 && (now == nullptr || now->X != group.X || now->Y != group.Y))
                add(fate, Write::MoveGroup, Because::Differs,
                    now == nullptr ? std::string("not on the new server's group list")
                                   : position(now->X, now->Y));
            // From here on, children with a higher identifier translate their parent to this
            // server group.
            map[group.ID] = newID;
            found(fate, *there, newID);
        }
        fates[i] = std::move(fate);
    }
    return {Kind::Groups, std::move(fates)};
}

// The polling settings a device is sent, against what the new server shows.
bool pollingDiffers(const entity::DeviceAccessSetting& want, const entity::DeviceFromSorn& now) {
    // One differing value out of the four is enough, since a single write carries the polling
    // settings.
    return want.IcmpPollingInterval != now.IcmpPollingInterval ||
           want.IcmpUnreachableWarningThreshold != now.IcmpUnreachableWarningThreshold ||
           want.SnmpPollingInterval != now.SnmpPollingInterval ||
           want.SnmpUnreachableWarningThreshold != now.SnmpUnreachableWarningThreshold;
}

// Devices by address, in ascending legacy identifiers (of two records with one identifier the later
// counts); a device at that address in another group than its own translated group is a conflict.
KindFates decideDevices(const DataContents& data, const IDMap& group_map,
                        const std::map<std::int64_t, std::string>& groups_in_conflict,
                        const JournalIndex& journal, const TargetView& target, DecideMode mode,
                        const Carrier& carrier) {
    // Keyed by identifier for two purposes: the loop below runs in ascending order, and an earlier
    // record with a repeated identifier is replaced and gets no fate of its own.
    std::map<std::int64_t, std::size_t> byID;
    for (std::size_t i = 0; i < data.devices.size(); ++i) byID[data.devices[i].ID] = i;
    std::map<std::string, const entity::DeviceFromSorn*> byIP;
    // Left empty in Part mode, so no device is found there and each one is planned as a creation.
    // If the server lists an address twice, emplace keeps the first device.
    if (mode == DecideMode::Resume)
        for (const auto& device : target.devices) byIP.emplace(device.IP, &device);
    KindFates out{Kind::Devices, {}};
    out.records.reserve(data.devices.size());
    for (const auto& [id, i] : byID) {
        const auto& device = data.devices[i];
        RecordFate fate = fateOf(Kind::Devices, DeviceKey(device), device.IP, i);
        const auto held = byIP.find(device.IP);
        const auto* there = held == byIP.end() ? nullptr : held->second;
        const auto group = group_map.find(device.Group);
        // A group without a server identifier gives 0, the top. An unrecorded device found in any
        // other group is then a conflict, since its own group is not on the server yet.
        const std::int64_t expected = group == group_map.end() ? 0 : group->second;
        const auto* entry = mode == DecideMode::Resume ? journal.Find(Kind::Devices, fate.key) : nullptr;
        const bool customIcon = !CustomIconName(device.IconURL).empty();
        markDoubt(fate, journal, mode);
        // A group in conflict stops only devices that would have to be created. One that is
        // recorded or already at its address goes on to the tests below.
        if (const auto conflict = groups_in_conflict.find(device.Group);
            entry == nullptr && there == nullptr && conflict != groups_in_conflict.end()) {
            // Not created at the top in its group's stead.
            leave(fate, Fate::Conflict, Reason::DependsOnFailed,
                  Sprintf("its group %s is in conflict", conflict->second));
        } else if (entry == nullptr && there != nullptr && there->Group != expected) {
            // Without a journal record nothing ties the device at this address to the legacy one,
            // so a different group is taken as somebody else's device and nothing is written to
            // it.
            leave(fate, Fate::Conflict, Reason::KeyTaken,
                  Sprintf("the address is held by device %d in group %d, not in group %d", there->ID,
                          there->Group, expected));
        } else if (entry == nullptr && there == nullptr) {
            // A new device gets its position, login account and polling settings unconditionally,
            // as there is nothing on the server to compare them with yet.
            for (const Write write :
                 {Write::CreateDevice, Write::MoveDevice, Write::DeviceAccount, Write::DevicePolling})
                add(fate, write);
            if (customIcon) add(fate, Write::DeviceIcon);
        } else if (there == nullptr) {
            contradicted(fate,
                         "the journal records it as created, and the new server lists no device at "
                         "this address");
        } else {
            // The server shows the position, so it is compared directly and no journal digest is
            // needed. The account just below cannot be read back and goes through the carrier.
            if (there->X != device.X || there->Y != device.Y)
                add(fate, Write::MoveDevice, Because::Differs, position(there->X, there->Y));
            carrier.carry(fate, Write::DeviceAccount, k_noAccountRead);
            const auto setting = data.accessSettings.find(device.IP);
            // A device without a settings record is compared with default settings, so a server
            // device whose values differ from those defaults is sent the polling write too.
            if (pollingDiffers(
                    setting == data.accessSettings.end() ? entity::DeviceAccessSetting{} : setting->second,
                    *there))
                add(fate, Write::DevicePolling, Because::Differs,
                    Sprintf("polling every %d s for ICMP and %d s for SNMP on the new server",
                            there->IcmpPollingInterval, there->SnmpPollingInterval));
            if (customIcon) carrier.carry(fate, Write::DeviceIcon, k_noDeviceIconRead);
            // A device moved to another group stays where it is: the new server has no write for it.
            if (entry != nullptr && there->Group != expected)
                fate.drift.push_back({"group", groupName(data.groups, device.Group, "(top)"),
                                      groupName(target.groups, there->Group, "(top)")});
            found(fate, entry != nullptr ? Reason::InJournal : Reason::MatchedOnServer, there->ID);
        }
        out.records.push_back(std::move(fate));
    }
    return out;
}

// Links by their end devices (through their addresses) and ports; their own thresholds with them.
std::pair<KindFates, KindFates> decideLinks(const DataContents& data, const JournalIndex& journal,
                                            const TargetView& target, DecideMode mode,
                                            const Carrier& carrier) {
    const AddressByID legacy = addressesByID(data.devices);
    DeviceIDMap newIDs;
    for (const auto& device : target.devices) newIDs.emplace(device.IP, device.ID);
    using Ends = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    // Several server links may share the same ends and ports, so each key holds a list. The ends
    // are ordered: a link from A to B does not match one from B to A. In Part mode it stays empty
    // and no link is found there.
    std::map<Ends, std::vector<const entity::LinkGetFromSorn*>> held;
    if (mode == DecideMode::Resume)
        for (const auto& link : target.links)
            held[Ends{link.FromDevice, link.ToDevice, link.FromPort, link.ToPort}].push_back(&link);

    KindFates links{Kind::Links, {}}, thresholds{Kind::LinkThresholds, {}};
    links.records.reserve(data.links.size());
    thresholds.records.reserve(data.linkThresholds.size());
    for (std::size_t i = 0; i < data.links.size(); ++i) {
        const auto& link = data.links[i];
        const std::string from = ipOf(legacy, link.FromDevice), to = ipOf(legacy, link.ToDevice);
        RecordFate fate = fateOf(Kind::Links, LinkKey(link), LinkName(link, from, to), i);
        RecordFate own =
            fateOf(Kind::LinkThresholds, LinkThresholdsKey(link.ID), LinkThresholdsName(link.ID), i);
        // The thresholds' fate is built for every link but kept only when the link has thresholds
        // of its own.
        const bool hasOwn = data.linkThresholds.count(link.ID) > 0;
        const auto fromID = newIDs.find(from), toID = newIDs.find(to);
        // Without both ends on the server there is no key to search with, and the link counts as
        // not found.
        const bool ends = fromID != newIDs.end() && toID != newIDs.end();
        const auto there =
            ends ? held.find(Ends{fromID->second, toID->second, link.FromPort, link.ToPort}) : held.end();
        const auto* entry = mode == DecideMode::Resume ? journal.Find(Kind::Links, fate.key) : nullptr;
        markDoubt(fate, journal, mode);
        // A link's own thresholds the journal records are there; otherwise they go to each link of
        // the server with its ends and ports.
        const auto ownThresholds = [&](RecordFate& record, std::size_t links_there) {
            // Used from two places below, with the number of links to write to: 1 for a link still
            // to be created, otherwise as many as the server holds between these ends and ports.
            if (const auto* recorded =
                    mode == DecideMode::Resume ? journal.Find(Kind::LinkThresholds, record.key) : nullptr) {
                leave(record, Fate::There, Reason::InJournal);
                record.newID = recorded->newID;
                // Thresholds changed on the legacy site since they were sent go again.
                const std::string* now =
                    carrier.digest(Kind::LinkThresholds, record.key, Write::LinkThresholds);
                // Recorded thresholds stay as they are unless both digests exist and differ. They
                // then go to each matching link, so two server links mean two writes with the
                // reason Changed.
                if (!carrier.options.resend && !recorded->digest.empty() && now != nullptr &&
                    *now != recorded->digest) {
                    record.reason.reset();
                    for (std::size_t n = links_there; n > 0; --n)
                        add(record, Write::LinkThresholds, Because::Changed,
                            "changed since they were sent on " + recorded->time);
                    // Called after the writes are added, so that the fate turns from There into
                    // Update.
                    found(record, Reason::InJournal, recorded->newID);
                }
                return;
            }
            for (std::size_t n = links_there; n > 0; --n) add(record, Write::LinkThresholds);
        };
        if (const auto missing = LinkNamesMissing(link, from, to)) {
            // The thresholds cannot be placed without their link, so they share its fate and its
            // reason.
            leave(fate, Fate::NotTranslatable, *missing);
            leave(own, Fate::NotTranslatable, *missing);
        } else if (there == held.end() && entry == nullptr) {
            // A note only; the creation is planned all the same.
            if (!ends) fate.detail = "an end device is not on the new server";
            add(fate, Write::CreateLink);
            add(fate, Write::LinkLabels);
            if (hasOwn) ownThresholds(own, 1);
        } else if (there == held.end()) {
            contradicted(fate,
                         "the journal records it as created, and the new server lists no link "
                         "between these ends and ports");
            if (hasOwn) leave(own, Fate::Conflict, Reason::DependsOnFailed, "its link is in conflict");
        } else {
            // The first of the matching links supplies the identifier and the text about its
            // labels. The list is never empty, as a key exists only once a link has been pushed
            // under it.
            const auto& now = *there->second.front();
            // One link with other labels is enough to plan the label write for all. With three
            // matching links of which one differs, three writes are counted, and the detail still
            // describes the first link.
            bool differs = false;
            for (const auto* candidate : there->second)
                differs = differs || candidate->FromPortLabel != link.FromPortLabel ||
                          candidate->ToPortLabel != link.ToPortLabel ||
                          candidate->UseCustomLabel != link.UseCustomLabel;
            // The label pass writes every link of the server with these ends and ports.
            for (std::size_t n = differs ? there->second.size() : 0; n > 0; --n)
                add(fate, Write::LinkLabels, Because::Differs,
                    now.UseCustomLabel
                        ? Sprintf("labels '%s'/'%s' on the new server", now.FromPortLabel, now.ToPortLabel)
                        : std::string("no custom labels on the new server"));
            found(fate, entry != nullptr ? Reason::InJournal : Reason::MatchedOnServer, now.ID);
            if (hasOwn) ownThresholds(own, there->second.size());
        }
        links.records.push_back(std::move(fate));
        if (hasOwn) thresholds.records.push_back(std::move(own));
    }
    return {std::move(links), std::move(thresholds)};
}

// The disk state alone decides here: a file's content can be compared, so neither the journal nor
// a digest is consulted.
KindFates decideConfigCenter(const DataContents& data, const TargetView& target, DecideMode mode) {
    KindFates out{Kind::ConfigCenterFiles, {}};
    std::map<std::string, std::vector<std::size_t>> byDevice;  // the carried files of each device
    // Keyed by the file's address in memory, because the newest files are handed back as pointers
    // into the same list. The list must not be copied or changed while this map is in use.
    std::map<const entity::ConfigCenterFile*, std::size_t> fateOfFile;
    // Runs on across all records and counts files left behind as well, so it equals the file's
    // position in the list of fates.
    std::size_t index = 0;
    for (std::size_t r = 0; r < data.configCenters.size(); ++r) {
        const auto& files = data.configCenters[r].ConfigFiles;
        if (!files) continue;
        for (const auto& file : *files) {
            RecordFate fate = fateOf(Kind::ConfigCenterFiles, ConfigCenterFileKey(file),
                                     ConfigCenterFileKey(file), index++);
            if (const auto why = ConfigCenterFileLeftBehind(r, file)) {
                leave(fate, Fate::LeftBehind, *why);
            } else {
                const auto disk = target.configCenterFiles.find(fate.key);
                // A file the disk map does not mention counts as missing and is written. Part mode
                // disregards the disk and writes every carried file.
                const DiskState state = mode == DecideMode::Part || disk == target.configCenterFiles.end()
                                            ? DiskState::Missing
                                            : disk->second;
                if (state == DiskState::Different)
                    add(fate, Write::ConfigCenterFile, Because::Differs,
                        "differs from the file on the new server's disk");
                else if (state == DiskState::Missing)
                    add(fate, Write::ConfigCenterFile);
                // A file is written whole: one the disk holds otherwise is created anew.
                if (state == DiskState::Same) found(fate, Reason::MatchedOnServer, 0);
                // The size before the push below is the position this fate is about to take.
                byDevice[file.MacAddr].push_back(out.records.size());
                fateOfFile[&file] = out.records.size();
            }
            out.records.push_back(std::move(fate));
        }
    }
    // Only the first record's files have a newest one to look after, and without them the step is
    // skipped.
    if (data.configCenters.empty() || !data.configCenters.front().ConfigFiles) return out;
    // A device whose files are written gets its newest file written too: "latest" holds the newest.
    for (const auto& [mac, newest] : NewestConfigCenterFiles(*data.configCenters.front().ConfigFiles)) {
        // Suppose a device has an older file that must be written and a newest one already on the
        // disk. Writing the older file alone would leave it as "latest", so the newest is written
        // again.
        const auto& indexes = byDevice[mac];
        const bool written = std::any_of(indexes.begin(), indexes.end(),
                                         [&](std::size_t i) { return !out.records[i].writes.empty(); });
        // Relies on each newest file being one that received a carried fate above; at() throws for
        // one that did not.
        auto& latest = out.records[fateOfFile.at(newest)];
        if (written && latest.writes.empty()) {
            add(latest, Write::ConfigCenterFile, Because::Differs, k_latestKept);
            // The disk comparison had marked this file There with a reason. Now that it has a
            // write, both are put back to what a file to be written has.
            latest.fate = Fate::Create;
            latest.reason.reset();
        }
    }
    return out;
}

KindFates decideSettings(const DataContents& data, DecideMode mode, const Carrier& carrier) {
    KindFates out{Kind::Settings, {}};
    const auto settings = Settings(data.preferences);
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& setting = settings[i];
        RecordFate fate = fateOf(Kind::Settings, std::string(setting.key), std::string(setting.name), i);
        // A non-empty text here is the explanation why the settings file yields nothing to send,
        // and it becomes the detail shown.
        if (!setting.empty.empty()) {
            leave(fate, Fate::LeftBehind, Reason::SettingFileEmpty, std::string(setting.empty));
        } else if (mode == DecideMode::Part) {
            for (const Write write : setting.writes) add(fate, write);
        } else if (setting.writes.empty()) {
            leave(fate, Fate::LeftBehind, Reason::SettingFileEmpty);
        } else if (const auto why =
                       carrier.why(Kind::Settings, fate.key, setting.writes.front(), k_everyRun)) {
            // A setting is written whole: all its writes go when it goes.
            for (const Write write : setting.writes) add(fate, write, why->because, why->detail);
            fate.fate = Fate::Update;
        } else {
            fate.fate = Fate::There;
            fate.reason = Reason::InJournal;
        }
        out.records.push_back(std::move(fate));
    }
    return out;
}

KindFates decideJobs(const DataContents& data, const JournalIndex& journal, const TargetView& target,
                     DecideMode mode, const Carrier& carrier) {
    // Addresses from both sides count, because a device that is only in the data directory may be
    // created by the same import. What fails is a job naming an identifier that has no device in
    // the data directory.
    std::set<std::string> addresses;
    for (const auto& device : data.devices) addresses.insert(device.IP);
    for (const auto& device : target.devices) addresses.insert(device.IP);
    const AddressByID legacy = addressesByID(data.devices);
    KindFates out{Kind::Jobs, {}};
    for (std::size_t i = 0; i < data.jobs.size(); ++i) {
        const auto& job = data.jobs[i];
        RecordFate fate = fateOf(Kind::Jobs, JobKey(job), job.Name, i);
        if (const auto why = JobLeftBehind(job)) {
            leave(fate, Fate::LeftBehind, *why);
            out.records.push_back(std::move(fate));
            continue;
        }
        if (mode == DecideMode::Resume) {
            // A job without a device list has nothing to check. The first device without an
            // address on either side settles the job, and the others are not looked at.
            for (const std::int64_t device : job.Devices.value_or(std::vector<std::int64_t>{})) {
                const std::string ip = ipOf(legacy, device);
                if (addresses.count(ip)) continue;
                leave(fate, Fate::NotTranslatable, Reason::DeviceNotOnServer,
                      Sprintf("no corresponding device (IP=%s) at the new server", ip));
                break;
            }
        }
        // An empty journal in Part mode makes byJournal plan a creation for every job that gets
        // this far.
        if (fate.fate != Fate::NotTranslatable)
            byJournal(fate, Write::CreateJob, mode == DecideMode::Resume ? journal : JournalIndex{},
                      mode == DecideMode::Resume ? &carrier : nullptr, carrier.options.retryInDoubt);
        out.records.push_back(std::move(fate));
    }
    return out;
}

KindFates decideUsers(const DataContents& data, const JournalIndex& journal, const TargetView& target,
                      DecideMode mode, const Carrier& carrier) {
    KindFates out{Kind::Users, {}};
    for (std::size_t i = 0; i < data.users.size(); ++i) {
        const auto& user = data.users[i];
        RecordFate fate = fateOf(Kind::Users, user.Username, user.Username, i);
        // True when the user has a preferences file, even one that could not be decoded.
        const bool language = data.userPreferences.count(user.Username) > 0;
        const auto* entry = mode == DecideMode::Resume ? journal.Find(Kind::Users, fate.key) : nullptr;
        bool refused = false;
        // Only a server read with next_version set supplies a role list; without it no user is
        // refused for lack of a role.
        if (target.roles) {
            // The first role of the name the authority maps to; one without an identifier is none.
            const auto name = authorityMapToV2Role(user.Authority);
            const auto role = std::find_if(target.roles->begin(), target.roles->end(),
                                           [&](const entity::VornuRole& r) { return r.Name == name; });
            // Refused when the authority maps to no name, when the server has no role of that
            // name, or when that role's identifier is 0. The result matters only for a user who
            // would have to be created.
            refused = name.empty() || role == target.roles->end() || role->ID == 0;
        }
        markDoubt(fate, journal, mode);
        if (entry != nullptr && mode == DecideMode::Resume && !target.users.count(user.Username)) {
            contradicted(fate,
                         "the journal records it as created, and the new server lists no user of "
                         "this name");
        } else if (entry != nullptr || target.users.count(user.Username)) {
            const Reason reason = entry != nullptr ? Reason::InJournal : Reason::UserExists;
            if (mode == DecideMode::Part) {
                // The Part sets the language of a user already there, and counts it as there.
                if (language) add(fate, Write::UserLanguage);
                // Set by hand, because found would turn the language write into an Update, and
                // this mode counts the user as there while still sending it.
                fate.fate = Fate::There;
                fate.reason = reason;
            } else {
                if (language) carrier.carry(fate, Write::UserLanguage, k_noLanguageRead);
                // A role changed on the legacy site after the user was created: the new server's
                // user update would reset the password (first generation) or has none (second).
                if (const auto held = target.userRoles.find(user.Username);
                    entry != nullptr && held != target.userRoles.end()) {
                    // An empty expected role means there is nothing to compare. A differing role
                    // is reported as drift and adds no write.
                    const std::string want = ExpectedRole(user, target.roles.has_value());
                    if (!want.empty() && !HoldsRole(held->second, want))
                        fate.drift.push_back({"role", want, held->second});
                }
                // The server view keeps users by name without identifiers, so an unrecorded user
                // stays at 0.
                found(fate, reason, entry != nullptr ? entry->newID : 0);
            }
        } else if (refused) {
            leave(fate, Fate::NotTranslatable, Reason::NoRoleForAuthority);
            // The Part sets the language of a user it passed over too.
            if (mode == DecideMode::Part && language) add(fate, Write::UserLanguage);
        } else {
            add(fate, Write::CreateUser);
            if (language) add(fate, Write::UserLanguage);
        }
        out.records.push_back(std::move(fate));
    }
    return out;
}

// The server's key names are the only evidence: no journal is consulted. When they were not read,
// each key is planned as an insert and carries a note saying so.
KindFates decideAPIKeys(const DataContents& data, const TargetView& target) {
    KindFates out{Kind::APIKeys, {}};
    for (std::size_t i = 0; i < data.apiKeys.size(); ++i) {
        const auto& key = data.apiKeys[i];
        RecordFate fate = fateOf(Kind::APIKeys, key.Name, key.Name, i);
        if (target.apiKeys && target.apiKeys->count(key.Name)) {
            fate.fate = Fate::There;
            fate.reason = Reason::APIKeyExists;
        } else {
            add(fate, Write::InsertAPIKey);
            if (!target.apiKeys) fate.detail = "the new server's database was not read";
        }
        out.records.push_back(std::move(fate));
    }
    return out;
}

// Actions by the journal, checked against the action list where it was read: a creation in doubt
// is there when the list holds an action of its name and type that no other record stands for.
void decideAction(RecordFate& fate, const entity::Action& action, const JournalIndex& journal,
                  const TargetView& target, std::set<std::int64_t>& claimed, const Carrier& carrier) {
    const auto* entry = journal.Find(fate.kind, fate.key);
    if (!target.actions) {
        // The retry option is not passed on, so a doubt comes back as InDoubt and is turned into a
        // creation just below.
        byJournal(fate, Write::CreateAction, journal, &carrier);
        // Without the list nothing settles a doubt: it is sent, as before the list was read.
        if (fate.fate == Fate::InDoubt) {
            // Starting over drops the detail and the time of the doubt that byJournal had set. The
            // arguments are taken by value, so rebuilding the fate from its own fields is sound.
            fate = fateOf(fate.kind, fate.key, fate.name, fate.index);
            add(fate, Write::CreateAction);
        }
        return;
    }
    const auto listed = [&](std::int64_t id) -> const entity::Action* {
        for (const auto& candidate : *target.actions)
            if (candidate.ID == id) return &candidate;
        return nullptr;
    };
    // An identifier in the journal is checked against name and type as well, since the server's
    // action under that number may by now be a different one.
    if (entry != nullptr && entry->newID != 0) {
        const auto* now = listed(entry->newID);
        if (now == nullptr)
            contradicted(fate,
                         Sprintf("the journal records it as action %d, which the new server does not list",
                                 entry->newID));
        else if (now->Name != action.Name || now->Type != action.Type)
            contradicted(fate, Sprintf("the journal records it as action %d, which is \"%s\" of type %d on "
                                       "the new server",
                                       entry->newID, now->Name, now->Type));
        else
            found(fate, Reason::InJournal, entry->newID);
        // Asked after the checks, so that an action in conflict reports the conflict alone. Found
        // actions have no writes at this point and are therefore There.
        if (fate.fate == Fate::There) carrier.creationDrift(fate, Write::CreateAction, *entry);
        return;
    }
    const entity::Action* same = nullptr;
    // Actions already claimed are passed over, so two legacy actions with the same name and type
    // never settle on one server action.
    for (const auto& candidate : *target.actions)
        if (candidate.Name == action.Name && candidate.Type == action.Type && !claimed.count(candidate.ID)) {
            same = &candidate;
            break;
        }
    if (entry != nullptr) {
        // Recorded without an identifier: the list must hold it.
        if (same == nullptr)
            contradicted(fate,
                         "the journal records it as created, and the new server lists no action of its "
                         "name and type");
        else
            found(fate, Reason::InJournal, same->ID);
    } else if (const auto* doubt = journal.InDoubt(fate.kind, fate.key)) {
        fate.doubtSince = doubt->time;
        // The list answers the question the journal left open: an unclaimed action of this name
        // and type is taken as the one created, otherwise the creation is sent again.
        if (same != nullptr)
            found(fate, Reason::MatchedOnServer, same->ID);
        else
            add(fate, Write::CreateAction);
    } else {
        // Without any trace in the journal, a server action of the same name and type is not
        // adopted; the legacy action is created next to it.
        add(fate, Write::CreateAction);
    }
    // Keeps later legacy actions from matching the server action just taken.
    if (fate.newID != 0) claimed.insert(fate.newID);
}

}  // namespace

// The switch names every fate and has no default; the return after it serves a value outside the
// enumeration.
const char* FateName(Fate fate) {
    switch (fate) {
        case Fate::Create:
            return "create";
        case Fate::Update:
            return "update";
        case Fate::There:
            return "there";
        case Fate::LeftBehind:
            return "left behind";
        case Fate::Conflict:
            return "conflict";
        case Fate::NotTranslatable:
            return "not translatable";
        case Fate::InDoubt:
            return "in doubt";
    }
    return "create";
}

std::string Drift::Text() const {
    // Drift with neither value carries a finished sentence in its field, as creationDrift builds
    // it. Otherwise the text reads like: name "A" on the legacy site, "B" on the new server.
    if (legacy.empty() && now.empty()) return field;
    return Sprintf("%s \"%s\" on the legacy site, \"%s\" on the new server", field, legacy, now);
}

// Gives an empty string for a record without drift and puts "; " between several.
std::string RecordFate::DriftText() const {
    std::string out;
    for (const auto& one : drift) out += (out.empty() ? "" : "; ") + one.Text();
    return out;
}

const char* BecauseName(Because because) {
    switch (because) {
        case Because::Creation:
            return "creation";
        case Because::Differs:
            return "differs";
        case Because::Unread:
            return "unread";
        case Because::Changed:
            return "changed";
    }
    return "creation";
}

bool RecordFate::Sends(Write write) const {
    return std::any_of(writes.begin(), writes.end(),
                       [write](const PlannedWrite& w) { return w.write == write; });
}

// Returns the first record with the key, or null. The pointer leads into the list and no longer
// holds once the records are changed or released.
const RecordFate* KindFates::Find(std::string_view key) const {
    for (const auto& record : records)
        if (record.key == key) return &record;
    return nullptr;
}

std::int64_t KindFates::Count(Fate fate) const {
    return std::count_if(records.begin(), records.end(),
                         [fate](const RecordFate& r) { return r.fate == fate; });
}

// A kind that was not decided gives a shared empty result instead of a failure, so callers can
// count or search it without a check. The static object outlives every caller.
const KindFates& Decisions::Of(Kind kind) const {
    static const KindFates none;
    for (const auto& fates : kinds_)
        if (fates.kind == kind) return fates;
    return none;
}

// Empties the kind's records but keeps its entry. Counts, NoWrites, Drifted and the like no longer
// see those records afterwards, so whatever needs them must run first.
void Decisions::Release(Kind kind) {
    for (auto& fates : kinds_)
        if (fates.kind == kind) fates.records = {};
}

// Looks at the writes and not at the fates, because in Part mode a user marked There or
// NotTranslatable can still carry a language write.
bool Decisions::NoWrites() const {
    for (const auto& fates : kinds_)
        for (const auto& record : fates.records)
            if (!record.writes.empty()) return false;
    return true;
}

bool Decisions::Drifted() const {
    for (const auto& fates : kinds_)
        for (const auto& record : fates.records)
            if (!record.drift.empty()) return true;
    return false;
}

bool Decisions::Conflicts() const {
    for (const auto& fates : kinds_)
        if (fates.Count(Fate::Conflict) > 0) return true;
    return false;
}

std::int64_t Decisions::InDoubt() const {
    std::int64_t n = 0;
    for (const auto& fates : kinds_) n += fates.Count(Fate::InDoubt);
    return n;
}

Result<DataContents> ReadDataContents(const std::string& data_path) {
    DataContents data;
    // Moves one file's records into place, or hands back the error and leaves the target
    // untouched.
    const auto read = [&](auto& into, const auto& file) -> Result<void> {
        auto records = readVectorIfThere(data_path, file);
        if (!records) return records.error();
        into = std::move(records.value());
        return Ok();
    };
    std::vector<entity::DeviceAccessSetting> access;
    // The braced list performs all twelve reads before the loop looks at the first result. With
    // several failures, the one earliest in the list is returned.
    for (auto r : {read(data.groups, k_groupsFile), read(data.backgrounds, k_groupBackgroundFile),
                   read(data.devices, k_devicesFile), read(access, k_deviceAccessSettingFile),
                   read(data.links, k_linksFile), read(data.configCenters, k_configCenterFile),
                   read(data.customEvents, k_customEventFile), read(data.actions, k_actionsFile),
                   read(data.notifications, k_notificationFile), read(data.jobs, k_jobFile),
                   read(data.users, k_usersFile), read(data.apiKeys, k_apiKeysFile)}) {
        if (!r) return r.error();
    }
    // When an address appears twice, the later setting replaces the earlier. The move is only a
    // cast until the assignment, so the key is still read from an intact record.
    for (auto& setting : access) data.accessSettings[setting.IP] = std::move(setting);
    // A thresholds file that does not decode is passed over by the import, as one that is not there.
    // The directory is listed once: most links have no file of their own, and resolving a name
    // walks its whole path, a hundred thousand times at 50,000 devices.
    std::set<std::string> names;
    // Set when the directory cannot be listed to its end. The names gathered are then incomplete
    // and are not used to rule out a file.
    std::error_code unlisted;
    for (std::filesystem::directory_iterator it(data_path, unlisted), end; !unlisted && it != end;
         it.increment(unlisted))
        names.insert(it->path().filename().string());
    for (const auto& link : data.links) {
        const std::string name = LinkThresholdsFile(link.ID);
        // After a complete listing an unlisted name is skipped at once. After a failed one every
        // link's file is resolved singly, which is slower but overlooks none.
        if (!unlisted && names.count(name) == 0) continue;
        auto path = ResolveDataFile(data_path, name);
        if (!path) continue;
        // The set and the map are filled together, so a link counted as having its own thresholds
        // also has the record to build a digest from.
        if (auto thresholds = readRecord<entity::LinkThresholds>(*path)) {
            data.linkThresholds.insert(link.ID);
            data.linkThresholdRecords[link.ID] = std::move(thresholds.value());
        }
    }
    for (const auto& user : data.users) {
        std::error_code ec;
        const std::string file = DataDirectory(data_path).File(UserPreferencesFile(user.Username));
        if (!std::filesystem::exists(file, ec)) continue;
        // Entered before decoding, so the language write is planned for an undecodable file too.
        // Without a decoded record it cannot be compared and goes out as unread.
        data.userPreferences.insert(user.Username);
        // One that does not decode fails the import where it is read; here it has no digest.
        if (auto preference = readRecord<entity::Preference>(file))
            data.userPreferenceRecords[user.Username] = std::move(preference.value());
    }
    data.dataPath = data_path;
    auto preferences = ReadPreferenceFiles(data_path, true);
    if (!preferences) return preferences.error();
    data.preferences = std::move(preferences.value());
    return data;
}

// Reads the server's lists one after another and gives up at the first error, without a partial
// view. Key names and the config center's disk state are not filled in here; the decisions about
// those use fields set elsewhere.
Result<TargetView> ReadTargetView(Sorn& sorn, bool next_version, std::int64_t* requests) {
    std::int64_t sent = 0;
    TargetView view;
    auto groups = sorn.GetGroups();
    ++sent;
    if (!groups) return groups.error();
    // A null list from the server is taken as an empty one.
    view.groups = groups.value().value_or(std::vector<entity::Group>{});
    auto devices = sorn.GetDevices();
    ++sent;
    if (!devices) return devices.error();
    view.devices = devices.value().value_or(std::vector<entity::DeviceFromSorn>{});
    auto links = sorn.GetAllLinks();
    ++sent;
    if (!links) return links.error();
    view.links = links.value().value_or(std::vector<entity::LinkGetFromSorn>{});
    auto actions = sorn.GetActions();
    ++sent;
    if (!actions) return actions.error();
    // The action list is set even when it is empty, which sends decideAction down its
    // list-checking path instead of the journal-only one.
    view.actions = actions.value().value_or(std::vector<entity::Action>{});
    if (next_version) {
        auto users = sorn.GetUsersV2();
        ++sent;
        if (!users) return users.error();
        for (const auto& user : users->Data.value_or(std::vector<entity::VornuUser>{})) {
            view.users.insert(user.Name);
            std::string roles;
            for (const auto& role : user.Roles.value_or(std::vector<entity::VornuRole>{}))
                roles += (roles.empty() ? "" : ",") + role.Name;
            // Several roles are joined with commas and no space, for example "admin,viewer". The
            // other kind of server has its authority number stored as text in the same field.
            view.userRoles[user.Name] = roles;
        }
        auto roles = sorn.GetRolesV2();
        ++sent;
        if (!roles) return roles.error();
        // Having a role list at all is what tells decideUsers to check authorities against roles.
        view.roles = roles.value().value_or(std::vector<entity::VornuRole>{});
    } else {
        auto users = sorn.GetUsers();
        ++sent;
        if (!users) return users.error();
        for (const auto& user : users.value().value_or(std::vector<entity::User>{})) {
            view.users.insert(user.Username);
            view.userRoles[user.Username] = std::to_string(user.Authority);
        }
    }
    // The count is added to what the caller already holds, and only after every read has
    // succeeded.
    if (requests != nullptr) *requests += sent;
    return view;
}

std::map<std::string, DiskState> ReadConfigCenterDisk(const std::vector<entity::ConfigCenter>& centers,
                                                      const std::string& root) {
    std::map<std::string, DiskState> out;
    if (centers.empty() || !centers.front().ConfigFiles) return out;
    const auto& files = *centers.front().ConfigFiles;
    const auto newest = NewestConfigCenterFiles(files);
    // A file that cannot be read counts as missing, which leads to its being written.
    const auto state = [](const std::filesystem::path& path, const std::string& content) {
        auto held = platform::ReadFile(path.string());
        if (!held) return DiskState::Missing;
        return held.value() == content ? DiskState::Same : DiskState::Different;
    };
    for (const auto& file : files) {
        // Files that will not be carried over are not compared; the index 0 stands for the first
        // record, the only one looked at here.
        if (ConfigCenterFileLeftBehind(0, file)) continue;
        const auto dir = ConfigCenterFileDir(root, file.MacAddr);
        const std::string& content = file.Content.data();
        DiskState disk = state(dir / file.Filename, content);
        // The newest file of a device is kept as "latest" too: both must be there.
        if (const auto at = newest.find(file.MacAddr);
            disk == DiskState::Same && at != newest.end() && at->second == &file)
            disk = state(ConfigCenterLatestDir(root, file.MacAddr) / file.Filename, content);
        out[ConfigCenterFileKey(file)] = disk;
    }
    return out;
}

// Uses the journal, the data and the server view as given; these must already be read, as no
// request is made from here. Each kind's fates are appended in a fixed order.
Decisions Decide(const DataContents& data, const JournalIndex& journal, const TargetView& target,
                 DecideMode mode, const DecideOptions& options) {
    const Carrier carrier{journal, options};
    std::vector<KindFates> kinds;
    kinds.push_back(decideSettings(data, mode, carrier));
    kinds.push_back(decideConfigCenter(data, target, mode));
    auto groups = decideGroups(data, journal, target, mode, carrier);
    IDMap groupMap;
    std::map<std::int64_t, std::string> inConflict;
    for (const auto& fate : groups.records) {
        // Only groups with a server identifier enter the map, so devices of a group still to be
        // created expect group 0. Groups in conflict go into the second map, which keeps their new
        // devices from being created at the top.
        if (fate.newID != 0 && fate.fate != Fate::Conflict) groupMap[data.groups[fate.index].ID] = fate.newID;
        if (fate.fate == Fate::Conflict) inConflict[data.groups[fate.index].ID] = fate.name;
    }
    // Moved only after the loop above has read the records.
    kinds.push_back(std::move(groups));
    kinds.push_back(decideDevices(data, groupMap, inConflict, journal, target, mode, carrier));
    auto [links, thresholds] = decideLinks(data, journal, target, mode, carrier);
    kinds.push_back(std::move(links));
    kinds.push_back(std::move(thresholds));
    kinds.push_back(decideJobs(data, journal, target, mode, carrier));
    kinds.push_back(decideUsers(data, journal, target, mode, carrier));
    kinds.push_back(decideAPIKeys(data, target));

    const JournalIndex none;
    // Both choices are constants of one type, so the reference binds to one of them without
    // copying the journal. The empty one makes Part mode treat every record as unknown.
    const JournalIndex& recorded = mode == DecideMode::Resume ? journal : none;
    KindFates events{Kind::CustomEvents, {}};
    for (std::size_t i = 0; i < data.customEvents.size(); ++i) {
        const auto& event = data.customEvents[i];
        RecordFate fate = fateOf(Kind::CustomEvents, CustomEventKey(event), event.Name, i);
        byJournal(fate, Write::CreateCustomEvent, recorded, &carrier, options.retryInDoubt);
        events.records.push_back(std::move(fate));
    }
    kinds.push_back(std::move(events));
    KindFates actions{Kind::Actions, {}};
    // Legacy identifiers of the actions not left behind. It has to be complete before the
    // notifications are decided, because they are tested against it.
    std::set<std::int64_t> carried;
    // An action of the server stands for one legacy action at most.
    std::set<std::int64_t> claimedActions;
    // Recorded actions are claimed first, so that an action in doubt earlier in the file cannot
    // take the server action of one recorded later.
    for (const auto& action : data.actions)
        if (const auto* entry = recorded.Find(Kind::Actions, ActionKey(action)); entry && entry->newID != 0)
            claimedActions.insert(entry->newID);
    for (std::size_t i = 0; i < data.actions.size(); ++i) {
        const auto& action = data.actions[i];
        RecordFate fate = fateOf(Kind::Actions, ActionKey(action), action.Name, i);
        if (const auto why = ActionLeftBehind(action)) {
            leave(fate, Fate::LeftBehind, *why);
        } else {
            carried.insert(action.ID);
            decideAction(fate, action, recorded, target, claimedActions, carrier);
        }
        actions.records.push_back(std::move(fate));
    }
    kinds.push_back(std::move(actions));
    KindFates notifications{Kind::Notifications, {}};
    for (std::size_t i = 0; i < data.notifications.size(); ++i) {
        const auto& notification = data.notifications[i];
        // The key depends on the notification's position alone. Inserting one at the front of the
        // file shifts all the others to different journal records, so the order of the file
        // matters between runs.
        RecordFate fate = fateOf(Kind::Notifications, NotificationKey(i), notification.Name, i);
        if (const auto why =
                NotificationLeftBehind(notification, [&](std::int64_t id) { return carried.count(id) > 0; }))
            leave(fate, Fate::LeftBehind, *why);
        else
            byJournal(fate, Write::CreateNotification, recorded, &carrier, options.retryInDoubt);
        notifications.records.push_back(std::move(fate));
    }
    kinds.push_back(std::move(notifications));

    // What an earlier pass created here and the data directory no longer holds stays there.
    std::vector<Gone> gone;
    if (mode == DecideMode::Resume) {
        std::set<std::pair<Kind, std::string>> held;
        // Includes the records left behind or in conflict: they are still in the data directory
        // and must not be reported as gone.
        for (const auto& fates : kinds)
            for (const auto& record : fates.records) held.insert({fates.kind, record.key});
        for (const auto& [at, entry] : journal.Creations()) {
            // A link's own thresholds go with the link; settings and files are written, not created.
            if (at.first == Kind::LinkThresholds || at.first == Kind::Settings ||
                at.first == Kind::ConfigCenterFiles || held.count(at) || entry.phase != JournalPhase::Created)
                continue;
            gone.push_back({at.first, at.second, entry.name, entry.newID, entry.time});
        }
        // Groups the list by kind while keeping the journal's order within each kind.
        std::stable_sort(gone.begin(), gone.end(),
                         [](const Gone& a, const Gone& b) { return a.kind < b.kind; });
    }
    return Decisions(mode, std::move(kinds), std::move(gone));
}

std::string EarlierImportDoubt(const DataContents& data, const TargetView& target, const JournalIndex& index,
                               std::string_view journal) {
    // A journal that knows anything rules the question out, and so does a data directory without
    // custom events, notifications and jobs, as nothing could be duplicated unseen.
    if (index.Knows() || (data.customEvents.empty() && data.notifications.empty() && data.jobs.empty()))
        return {};
    std::map<std::int64_t, std::string> legacyNames, serverNames;
    for (const auto& group : data.groups)
        if (!GroupLeftBehind(group)) legacyNames[group.ID] = group.Name;
    for (const auto& group : target.groups) serverNames[group.ID] = group.Name;
    const auto nameOf = [](const std::map<std::int64_t, std::string>& names, std::int64_t id) {
        const auto found = names.find(id);
        return found == names.end() ? std::string() : found->second;
    };
    // Identifiers differ between the sites, so groups are compared by their own name and their
    // parent's. "Routers" under "Site A" counts as held only if the server has that same pair; a
    // parent that is not known by name gives an empty one on both sides.
    std::set<std::pair<std::string, std::string>> held;  // name, parent's name
    for (const auto& group : target.groups) held.insert({group.Name, nameOf(serverNames, group.ParentID)});
    std::int64_t groups = 0, devices = 0;
    for (const auto& group : data.groups)
        if (!GroupLeftBehind(group) && held.count({group.Name, nameOf(legacyNames, group.ParentID)}))
            ++groups;
    std::set<std::string> addresses;
    for (const auto& device : target.devices) addresses.insert(device.IP);
    // Adds 1 for each legacy device whose address the server holds, and 0 otherwise.
    for (const auto& device : data.devices) devices += addresses.count(device.IP);
    // With no group and no device in common there is no sign of an earlier import, and the empty
    // result means no objection.
    if (groups == 0 && devices == 0) return {};
    return Sprintf(
        "the new server already holds %d group(s) and %d device(s) of this data directory, but no import "
        "journal knows it (%s): an earlier import whose journal is lost may have created the custom events, "
        "notifications and jobs, which the new server offers no list of, and they would be created twice; "
        "put the earlier journal in its place, or pass --assume-none-imported to create them anyway",
        groups, devices, std::string(journal));
}

Workload Estimate(const Decisions& decisions, bool next_version) {
    Workload work;
    for (const auto& fates : decisions.Kinds()) {
        for (const auto& record : fates.records) {
            for (const auto& write : record.writes) {
                work.requests += InfoOf(write.write).requests;
                work.pauses += PauseOf(write.write);
                // Pauses are counted as well as summed, and writes without a pause are not
                // counted. Two writes of 100 ms and one without give 200 ms and a count of 2.
                if (PauseOf(write.write) > std::chrono::milliseconds{0}) ++work.pauseCount;
            }
            // The Part walks every action and notification of its file with a pause, the ones it
            // leaves behind too.
            if (decisions.Mode() == DecideMode::Part && record.fate == Fate::LeftBehind &&
                (fates.kind == Kind::Actions || fates.kind == Kind::Notifications)) {
                // These records have no writes, so the loop above added nothing for them, yet
                // their pause still takes time.
                work.pauses += InfoOf(fates.kind).pause;
                ++work.pauseCount;
            }
        }
    }
    // The reads the steps make after the decisions: the device list for the links, the placement,
    // the jobs and the custom events, the link list for the labels, the users (and roles), and
    // the logout at the end.
    work.requests += 5 + (next_version ? 2 : 1) + 1;
    return work;
}

Workload OpeningWorkload(bool next_version) {
    // The second number in each sum matches what ReadTargetView sends: four lists plus users and
    // roles make 6, four lists plus users make 5. Adding or removing a read there means changing
    // it here too.
    return {next_version ? 2 + 6 : 3 + 5, std::chrono::milliseconds{0}};
}

}  // namespace kmt::usecase
