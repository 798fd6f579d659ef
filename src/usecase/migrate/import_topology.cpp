// The topology import: groups with icons and backgrounds, devices, their placement and settings,
// group placement, and links with their port labels and thresholds.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "entity/rules.hpp"
#include "log/log.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/ports/pauses.hpp"

namespace kmt::usecase {

namespace {

// An icon file must lie inside the data directory: a stored icon name must not reach other files.
Result<std::string> iconPath(const std::string& dataPath, const entity::Device& device) {
    if (device.IconURL.empty() || EscapesDirectory(device.IconURL)) {
        return Errorf("device %s: icon %s lies outside the data directory", device.IP, device.IconURL);
    }
    return (std::filesystem::path(dataPath) / device.IconURL).string();
}

// The custom icons of the devices whose names stay inside the data directory; iconPath refuses
// the others when their device comes.
std::vector<std::string> customIcons(const std::map<std::int64_t, entity::Device>& devices) {
    std::vector<std::string> icons;
    for (const auto& [id, device] : devices) {
        if (!CustomIconName(device.IconURL).empty() && iconPath("", device)) icons.push_back(device.IconURL);
    }
    return icons;
}

std::string lookupIP(const std::map<std::int64_t, entity::Device>& devices, std::int64_t id) {
    const auto found = devices.find(id);
    return found == devices.end() ? std::string() : found->second.IP;
}

}  // namespace

Result<GroupIDMap> Import::ProcessGroupFiles() {
    auto groups = readList(dataPath_, k_groupsFile);
    if (!groups) return groups.error();
    const auto total = groups.value() ? groups.value()->size() : 0;
    // The client reports what became of each group: only it walks them.
    tally().Count(Kind::Groups, Outcome::Read, RecordCount(groups.value()));
    log::Get().Infof("import group, total: %d", total);
    // Every icon and background is known to lie inside the data directory before the first
    // group is created. Names that leave it are the client's to refuse; a background file that
    // cannot be read fails where it is read, after the groups.
    std::vector<std::string> images{std::string(k_groupBackgroundFile.name)};
    for (const auto& group : groups.value() ? *groups.value() : std::vector<entity::Group>{})
        if (!group.IconURL.empty() && !EscapesDirectory(group.IconURL)) images.push_back(group.IconURL);
    // Read once here; a failure to read it is reported after the groups.
    auto backgrounds = readList(dataPath_, k_groupBackgroundFile);
    if (backgrounds && backgrounds.value()) {
        for (const auto& background : *backgrounds.value())
            if (!background.Path.empty() && !EscapesDirectory(background.Path))
                images.push_back(background.Path);
    }
    if (auto inside = CheckDataFilesInside(dataPath_, images); !inside) return inside.error();
    std::map<std::int64_t, std::string> names;
    std::map<std::string, std::string> namesByKey;
    if (groups.value()) {
        for (const auto& group : *groups.value()) {
            names[group.ID] = group.Name;
            namesByKey[GroupKey(group)] = group.Name;
            if (const auto why = GroupLeftBehind(group))
                tally().CountNamed(Kind::Groups, *why, {GroupKey(group), group.Name});
        }
    }
    IDMap known;
    const KindFates* decided = groups.value() ? fates(Kind::Groups) : nullptr;
    std::map<std::int64_t, const RecordFate*> fateOf;  // by legacy identifier
    if (decided != nullptr) {
        // What is there is not created again; a group whose name is taken elsewhere is not created
        // at all, so it cannot be mistaken for the other one.
        std::set<std::int64_t> left, noIcon;
        for (const auto& fate : decided->records) {
            const auto& group = (*groups.value())[fate.index];
            fateOf[group.ID] = &fate;
            if (fate.fate == Fate::LeftBehind) continue;
            if (fate.fate == Fate::Conflict)
                log::Get().Errorf("import group %s fail: %s", group.Name, fate.detail);
            countDecided(fate);
            if (auto r = settleDoubt(fate); !r) return r.error();
            if (fate.fate == Fate::Create) continue;
            if (fate.newID != 0 && fate.fate != Fate::Conflict)
                known[group.ID] = fate.newID;
            else
                left.insert(group.ID);
            // A group in conflict stands in for none: those below it are not created elsewhere.
            if (fate.fate == Fate::Conflict) failed_.insert({Kind::Groups, fate.key});
            // A group there gets its icon only when it is decided to.
            if (!fate.Sends(Write::GroupIcon)) noIcon.insert(group.ID);
        }
        std::erase_if(*groups.value(), [&](const entity::Group& group) { return left.count(group.ID) > 0; });
        for (auto& group : *groups.value())
            if (noIcon.count(group.ID)) group.IconURL.clear();
    }
    // Each icon and background the server accepted is journalled with the digest of what was sent.
    const WriteAccepted written = [&](const std::string& key, Write write, const std::string& digest) {
        const std::string group = key.substr(0, key.find('/'));
        return journal(Kind::Groups, key, namesByKey[group], 0, write, digest);
    };
    Creations creations;
    std::set<std::int64_t> createdNow;
    creations.intent = [&](std::int64_t legacy) {
        return journal(Kind::Groups, std::to_string(legacy), names[legacy], 0, JournalPhase::Intent);
    };
    creations.accepted = [&](std::int64_t legacy, std::int64_t id) {
        createdNow.insert(legacy);
        return journal(Kind::Groups, std::to_string(legacy), names[legacy], id);
    };
    if (decided != nullptr)
        // A group that did not arrive is passed over with those below it; a stop still ends the walk.
        creations.failed = [&](std::int64_t legacy, const Error& error) -> Result<void> {
            const std::string key = std::to_string(legacy);
            if (createdNow.count(legacy))
                failed_.insert({Kind::Groups, key});
            else
                creationFailed(Kind::Groups, key, names[legacy], error);
            if (error.stoppedBy != 0) return error;
            return Ok();
        };
    auto map = sorn_.PutGroupSettings(dataPath_, groups.value(), known, creations, written);
    if (!map) return map.error();
    log::Get().Infof("import %d group success", total);
    if (!backgrounds) return backgrounds.error();
    if (decided == nullptr) {
        if (auto put = completed(Kind::Groups,
                                 sorn_.PutGroupBackgroundSettings(dataPath_, backgrounds.value(), written));
            !put)
            return put.error();
    } else if (backgrounds.value()) {
        // Only the groups decided to get a background get it, each on its own, so that one
        // refused is that group's failure alone.
        for (const auto& background : *backgrounds.value()) {
            const auto fate = fateOf.find(background.ID);
            if (fate == fateOf.end() || !fate->second->Sends(Write::GroupBackground) ||
                failedEarlier(Kind::Groups, background.ID))
                continue;
            auto put = sorn_.PutGroupBackgroundSettings(dataPath_, std::vector{background}, written);
            if (auto r = followUp(Kind::Groups, fate->second, std::move(put)); !r) return r.error();
        }
    }
    log::Get().Info("import group background settings success");
    groupOldNewIDMap_ = map.value();
    return map.value();
}

Result<void> Import::ImportDevice() {
    if (!groupOldNewIDMap_) return Error{"groupIDMap is nil"};
    auto devices = ParseDeviceFile();
    if (!devices) return devices.error();
    auto settings = ParseDeviceAccessSettingFile();
    if (!settings) return settings.error();
    log::Get().Infof("import device, total: %d", devices->size());
    tally().Count(Kind::Devices, Outcome::Read, static_cast<std::int64_t>(devices->size()));
    // The icons go up after the devices: each is known to lie inside the data directory before
    // the first device is created.
    if (auto inside = CheckDataFilesInside(dataPath_, customIcons(devices.value())); !inside) return inside;
    const KindFates* decided = fates(Kind::Devices);
    std::vector<std::string> failed;
    // Ascending legacy identifiers, so the log and the list of failures are reproducible.
    for (auto& [id, device] : devices.value()) {
        const auto key = DeviceKey(device);
        if (const RecordFate* fate = decided != nullptr ? decided->Find(key) : nullptr;
            fate != nullptr && fate->fate != Fate::Create) {
            if (fate->fate == Fate::Conflict) {
                failed.push_back(device.IP);
                log::Get().Errorf("import %s fail: %s", device.IP, fate->detail);
            }
            countDecided(*fate);
            if (auto r = settleDoubt(*fate); !r) return r;
            continue;
        }
        if (decided != nullptr && failedEarlier(Kind::Groups, device.Group)) {
            // Not created at the top in its group's stead.
            failed.push_back(device.IP);
            dependentFailed(Kind::Devices, key, device.IP, Sprintf("its group %d", device.Group));
            continue;
        }
        log::Get().Infof("import %s", device.IP);
        const auto setting = settings->find(device.IP);
        device.AccessSetting = setting == settings->end() ? entity::DeviceAccessSetting{} : setting->second;
        const auto group = groupOldNewIDMap_->find(device.Group);
        const std::int64_t newGroup = group == groupOldNewIDMap_->end() ? 0 : group->second;
        if (auto r = journal(Kind::Devices, key, device.IP, 0, JournalPhase::Intent); !r) return r;
        (void)sorn_.SentDigest();
        auto posted = sorn_.PostDevice(device, newGroup);
        if (!posted) {
            failed.push_back(device.IP);
            log::Get().Errorf("import %s fail: %s", device.IP, posted.error().message);
            tally().CountNamed(Kind::Devices, ServerFailure(posted.error()),
                               {key, device.IP, posted.error().message});
            creationFailed(Kind::Devices, key, device.IP, posted.error());
            // After a stop nothing more is sent: the devices still to come are not attempted.
            if (posted.error().stoppedBy != 0) return posted.error();
            continue;
        }
        tally().Count(Kind::Devices, Outcome::Created);
        if (auto r = journalCreation(Kind::Devices, key, device.IP); !r) return r;
        sleeper().Sleep(pause::k_device);
    }
    log::Get().Infof("import %d device success", devices->size() - failed.size());
    if (!failed.empty()) {
        log::Get().Warnf("import %d device fail, fail devices are below", failed.size());
        for (const auto& ip : failed) log::Get().Warn(ip);
    }
    return Ok();
}

Result<void> Import::MoveDevice() {
    auto devices = ParseDeviceFile();
    if (!devices) return devices.error();
    auto account = getGlobalAccessSetting();
    if (!account) return account.error();
    auto settings = ParseDeviceAccessSettingFile();
    if (!settings) return settings.error();
    auto newIDs = sorn_.GetNewDeviceIDMap();
    if (!newIDs) return newIDs.error();
    if (auto inside = CheckDataFilesInside(dataPath_, customIcons(devices.value())); !inside) return inside;
    const KindFates* decided = fates(Kind::Devices);
    for (auto& [id, device] : devices.value()) {
        const auto key = DeviceKey(device);
        // The writes decided for the device; every one when the run sends every record. A device
        // whose creation failed gets none.
        const RecordFate* fate = decided != nullptr ? decided->Find(key) : nullptr;
        if (decided != nullptr && (fate == nullptr || failedEarlier(Kind::Devices, key))) continue;
        const auto sends = [&](Write write) { return fate == nullptr || fate->Sends(write); };
        const auto setting = settings->find(device.IP);
        device.AccessSetting = setting == settings->end() ? entity::DeviceAccessSetting{} : setting->second;
        const auto found = newIDs->find(device.IP);
        const std::int64_t newID = found == newIDs->end() ? 0 : found->second;
        // Nothing is addressed to a device the new server does not list: it would go to identifier 0.
        if (decided != nullptr && found == newIDs->end()) {
            if (auto r = followUp(Kind::Devices, fate,
                                  Errorf("device %s: not on the new server's device list", device.IP));
                !r)
                return r.error();
            continue;
        }
        // Each write decided, until one fails: what follows it is not sent.
        const auto send = [&](Write write, const std::function<Result<void>()>& call) -> Result<void> {
            if (!sends(write) || (decided != nullptr && failedEarlier(Kind::Devices, key))) return Ok();
            return sendWrite(Kind::Devices, fate, key, device.IP, write, newID, call);
        };
        if (auto r = send(Write::MoveDevice, [&] { return sorn_.MoveDevice(newID, device.X, device.Y); }); !r)
            return r.error();
        if (auto r = send(Write::DeviceAccount,
                          [&] { return sorn_.PostDeviceAlias(device, newID, account.value()); });
            !r)
            return r.error();
        if (auto r = send(Write::DevicePolling, [&] { return sorn_.PutDevicePollingSetting(device, newID); });
            !r)
            return r.error();
        if (!CustomIconName(device.IconURL).empty()) {
            auto file = iconPath(dataPath_, device);
            if (!file) return file.error();
            if (auto r =
                    send(Write::DeviceIcon, [&] { return sorn_.ChangeDeviceIcon(device.IP, file.value()); });
                !r)
                return r.error();
        }
    }
    log::Get().Info("move device success");
    return Ok();
}

Result<void> Import::MoveGroup() {
    if (!groupOldNewIDMap_) return Error{"groupIDMap is nil"};
    auto groups = readVector(dataPath_, k_groupsFile);
    if (!groups) return groups.error();
    const KindFates* decided = fates(Kind::Groups);
    for (const auto& group : groups.value()) {
        if (group.ID == 0) continue;
        // The legacy root is never created (the new server has its own), so there is nothing to
        // move; sending it as group 0 would fail the whole move on every site.
        if (GroupLeftBehind(group)) continue;
        const auto found = groupOldNewIDMap_->find(group.ID);
        // Only the moves decided, of groups the new server has.
        const RecordFate* fate = decided != nullptr ? decided->Find(GroupKey(group)) : nullptr;
        if (decided != nullptr &&
            (fate == nullptr || !fate->Sends(Write::MoveGroup) || found == groupOldNewIDMap_->end() ||
             failedEarlier(Kind::Groups, group.ID)))
            continue;
        const std::int64_t newID = found == groupOldNewIDMap_->end() ? 0 : found->second;
        if (auto r = sendWrite(Kind::Groups, fate, GroupKey(group), group.Name, Write::MoveGroup, newID,
                               [&] { return sorn_.MoveGroup(newID, group.X, group.Y); });
            !r)
            return r.error();
    }
    log::Get().Info("move group success");
    return Ok();
}

std::vector<LinkLabelWrite> matchLinks(const std::vector<entity::Link>& legacy,
                                       const std::map<std::int64_t, entity::Device>& devices,
                                       const DeviceIDMap& newIDs,
                                       const std::vector<entity::LinkGetFromSorn>& links) {
    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::int64_t>{}(std::get<0>(k));
            for (const auto v : {std::get<1>(k), std::get<2>(k), std::get<3>(k)}) {
                h ^= std::hash<std::int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            }
            return h;
        }
    };
    // New links by their two end devices and ports, each bucket in the server's order.
    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> index;
    index.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto& l = links[i];
        index[Key{l.FromDevice, l.ToDevice, l.FromPort, l.ToPort}].push_back(i);
    }
    std::vector<LinkLabelWrite> writes;
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        const auto& link = legacy[i];
        const auto from = newIDs.find(lookupIP(devices, link.FromDevice));
        const auto to = newIDs.find(lookupIP(devices, link.ToDevice));
        if (from == newIDs.end() || to == newIDs.end()) continue;
        const auto bucket = index.find(Key{from->second, to->second, link.FromPort, link.ToPort});
        if (bucket == index.end()) continue;
        for (const auto j : bucket->second) writes.push_back({i, j});
    }
    return writes;
}

Result<void> Import::ImportLinks() {
    auto legacy = ParseLinkFiles();
    if (!legacy) return legacy.error();
    auto translation = readDeviceTranslation();
    if (!translation) return translation.error();
    const auto& [devices, newIDs] = translation.value();
    tally().Count(Kind::Links, Outcome::Read, RecordCount(legacy.value()));
    std::vector<std::string> threshold_files;
    for (const auto& link : legacy.value()) threshold_files.push_back(LinkThresholdsFile(link.ID));
    if (auto inside = CheckDataFilesInside(dataPath_, threshold_files); !inside) return inside;
    const KindFates* decided = fates(Kind::Links);
    const KindFates* ownDecided = fates(Kind::LinkThresholds);
    if (ownDecided != nullptr) {
        tally().Count(Kind::LinkThresholds, Outcome::Read, RecordCount(ownDecided->records));
        for (const auto& fate : ownDecided->records)
            if (fate.fate != Fate::Create) countDecided(fate);
    }

    for (std::size_t i = 0; i < legacy->size(); ++i) {
        const auto& link = (*legacy)[i];
        const auto from_ip = lookupIP(devices, link.FromDevice);
        const auto to_ip = lookupIP(devices, link.ToDevice);
        const auto key = LinkKey(link);
        const auto name = LinkName(link, from_ip, to_ip);
        if (decided != nullptr) {
            const RecordFate* fate = i < decided->records.size() ? &decided->records[i] : nullptr;
            if (fate == nullptr) continue;
            if (fate->fate != Fate::Create) {
                countDecided(*fate);
                if (auto r = settleDoubt(*fate); !r) return r;
                continue;
            }
            // An end the server refused this run: the link would be refused too.
            if (const auto end = failedEarlier(Kind::Devices, link.FromDevice) ? from_ip
                                 : failedEarlier(Kind::Devices, link.ToDevice) ? to_ip
                                                                               : std::string();
                !end.empty()) {
                dependentFailed(Kind::Links, key, name, "its end device " + end);
                continue;
            }
        } else if (const auto missing = LinkNamesMissing(link, from_ip, to_ip)) {
            tally().CountNamed(Kind::Links, *missing, {key, name});
            continue;
        }
        const auto from = devices.find(link.FromDevice);
        entity::NewLink new_link;
        new_link.FromDevice = from_ip;
        new_link.ToDevice = to_ip;
        new_link.FromPort = std::to_string(link.FromPort);
        new_link.ToPort = std::to_string(link.ToPort);
        new_link.Group = from == devices.end() ? 0 : from->second.Group;
        if (auto r = journal(Kind::Links, key, name, 0, JournalPhase::Intent); !r) return r;
        // A link the server refuses is passed over: the rest of the topology still goes in.
        (void)sorn_.SentDigest();
        if (auto posted = sorn_.PostLink(new_link); !posted) {
            tally().CountNamed(Kind::Links, ServerFailure(posted.error()),
                               {key, name, posted.error().message});
            creationFailed(Kind::Links, key, name, posted.error());
            if (posted.error().stoppedBy != 0) return posted.error();
            continue;
        }
        tally().Count(Kind::Links, Outcome::Created);
        if (auto r = journalCreation(Kind::Links, key, name); !r) return r;
        sleeper().Sleep(pause::k_link);
    }

    auto links = sorn_.GetAllLinks();
    if (links) {
        const auto& newLinks = links.value() ? *links.value() : std::vector<entity::LinkGetFromSorn>{};
        for (const auto& write : matchLinks(legacy.value(), devices, newIDs, newLinks)) {
            const auto& old = legacy.value()[write.legacyIndex];
            // The label and thresholds decided for the legacy link; both when every record is sent.
            bool labels = true, own = true, again = false;
            const RecordFate* fate = nullptr;
            if (decided != nullptr) {
                fate = decided->Find(LinkKey(old));
                const RecordFate* ownFate = ownDecided->Find(LinkThresholdsKey(old.ID));
                const bool failed = failedEarlier(Kind::Links, LinkKey(old));
                labels = fate != nullptr && fate->Sends(Write::LinkLabels) && !failed;
                own = ownFate != nullptr && ownFate->Sends(Write::LinkThresholds) && !failed;
                // Thresholds that changed since they were sent are counted as updated already.
                again = ownFate != nullptr && ownFate->fate == Fate::Update;
            }
            auto labelled = newLinks[write.newIndex];
            labelled.FromPortLabel = old.FromPortLabel;
            labelled.ToPortLabel = old.ToPortLabel;
            labelled.UseCustomLabel = old.UseCustomLabel;
            if (labels) {
                if (auto r = sendWrite(
                        Kind::Links, fate, LinkKey(old),
                        LinkName(old, lookupIP(devices, old.FromDevice), lookupIP(devices, old.ToDevice)),
                        Write::LinkLabels, labelled.ID, [&] { return sorn_.PutLinkPortLable(labelled); });
                    !r)
                    return r.error();
                if (decided != nullptr && failedEarlier(Kind::Links, LinkKey(old))) continue;
            }
            if (!own) continue;
            auto thresholds = readRecord<entity::LinkThresholds>(path(LinkThresholdsFile(old.ID)));
            if (!thresholds) continue;
            if (decided == nullptr) tally().Count(Kind::LinkThresholds, Outcome::Read);
            const auto key = LinkThresholdsKey(old.ID);
            thresholds->ID = labelled.ID;
            (void)sorn_.SentDigest();
            if (decided != nullptr) {
                // The thresholds of one link refused are that record's failure alone.
                if (auto put = sorn_.PutLinkThreshold(thresholds.value()); !put) {
                    tally().CountNamed(Kind::LinkThresholds, ServerFailure(put.error()),
                                       {key, LinkThresholdsName(old.ID), put.error().message});
                    failed_.insert({Kind::LinkThresholds, key});
                    if (put.error().stoppedBy != 0) return put.error();
                    continue;
                }
                // Thresholds that changed since they were sent are counted as updated already.
                if (!again) tally().Count(Kind::LinkThresholds, Outcome::Created);
            } else if (auto r = created(Kind::LinkThresholds, sorn_.PutLinkThreshold(thresholds.value()));
                       !r) {
                return r.error();
            }
            if (auto r = journalCreation(Kind::LinkThresholds, key, LinkThresholdsName(old.ID), labelled.ID);
                !r)
                return r;
            sleeper().Sleep(pause::k_link);
        }
    }
    log::Get().Info("import links success");
    return Ok();
}

Result<GroupIDMap> Import::LoadGroupMap() {
    auto groups = readVector(dataPath_, k_groupsFile);
    if (!groups) return groups.error();
    auto current = sorn_.GetGroups();
    if (!current) return current.error();
    GroupIDMap map;
    for (const auto& group : groups.value()) {
        if (GroupLeftBehind(group)) continue;
        for (const auto& existing : current.value() ? *current.value() : std::vector<entity::Group>{}) {
            if (existing.Name == group.Name) {
                map[group.ID] = existing.ID;
                break;
            }
        }
    }
    groupOldNewIDMap_ = map;
    return map;
}

}  // namespace kmt::usecase
