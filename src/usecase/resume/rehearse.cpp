// The digests of what the import would send, rehearsed through the new server's client: the same
// function builds each request for sending and for its digest, so a digest the journal holds and
// the one of the data directory now are comparable byte for byte.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/path_rules.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/ports/rules.hpp"
#include "usecase/resume/decide.hpp"

namespace kmt::usecase {

Result<WriteDigests> RehearseWrites(Sorn& sorn, const DataContents& data, const TargetView& target,
                                    const JournalIndex& journal) {
    WriteDigests out;
    // A write that cannot be built (an icon that cannot be read) has no digest: it is sent as one
    // not known to have arrived, and fails where the import sends it.
    const auto rehearse = [&](Kind kind, std::string key, Write write,
                              const std::function<Result<void>()>& call) {
        // A digest is only ever compared with one the journal holds for the same record: where it
        // holds nothing of that record, none is made (before a first import, none at all).
        if (journal.Find(kind, key) == nullptr && journal.FindWrite(kind, key, write) == nullptr) return;
        auto digest = sorn.Rehearse(call);
        if (digest && !digest->empty()) out[{kind, std::move(key), write}] = std::move(digest.value());
    };

    for (const auto& group : data.groups) {
        if (group.IconURL.empty() || GroupLeftBehind(group)) continue;
        rehearse(Kind::Groups, GroupKey(group), Write::GroupIcon,
                 [&] { return sorn.PutGroupIcon(data.dataPath, group, 0); });
    }
    std::map<std::int64_t, std::size_t> ordinals;
    for (const auto& background : data.backgrounds) {
        const std::string key = BackgroundKey(background.ID, ++ordinals[background.ID]);
        rehearse(Kind::Groups, key, Write::GroupBackground, [&] {
            return sorn.PutGroupBackgroundSettings(data.dataPath,
                                                   std::vector<entity::GroupBackground>{background});
        });
    }

    const auto& access = data.preferences.access.records;
    for (auto device : data.devices) {
        const auto setting = data.accessSettings.find(device.IP);
        device.AccessSetting =
            setting == data.accessSettings.end() ? entity::DeviceAccessSetting{} : setting->second;
        const std::string key = DeviceKey(device);
        if (!access.empty())
            rehearse(Kind::Devices, key, Write::DeviceAccount,
                     [&] { return sorn.PostDeviceAlias(device, 0, access.front()); });
        if (!CustomIconName(device.IconURL).empty() && !EscapesDirectory(device.IconURL))
            rehearse(Kind::Devices, key, Write::DeviceIcon, [&] {
                return sorn.ChangeDeviceIcon(
                    device.IP, (std::filesystem::path(data.dataPath) / device.IconURL).string());
            });
    }

    for (const auto& [link, thresholds] : data.linkThresholdRecords)
        rehearse(Kind::LinkThresholds, LinkThresholdsKey(link), Write::LinkThresholds,
                 [&] { return sorn.PutLinkThreshold(thresholds); });

    for (const auto& [user, preference] : data.userPreferenceRecords)
        rehearse(Kind::Users, user, Write::UserLanguage, [&] { return sorn.PutLanguage(preference, user); });

    for (const auto& setting : Settings(data.preferences)) {
        if (!setting.empty.empty() || setting.writes.empty()) continue;
        rehearse(Kind::Settings, std::string(setting.key), setting.writes.front(),
                 [&] { return WriteSetting(sorn, setting, data.preferences); });
    }

    // The creations no later write changes: what they would send now against what was sent.
    IDMap actions;
    for (const auto& action : data.actions) {
        if (ActionLeftBehind(action)) continue;
        rehearse(Kind::Actions, ActionKey(action), Write::CreateAction, [&]() -> Result<void> {
            auto posted = sorn.PostAction(action);
            if (!posted) return posted.error();
            return Ok();
        });
        if (const auto* entry = journal.Find(Kind::Actions, ActionKey(action)); entry && entry->newID != 0)
            actions[action.ID] = entry->newID;
    }
    const std::optional<IDMap> map = actions;
    for (std::size_t i = 0; i < data.notifications.size(); ++i)
        rehearse(Kind::Notifications, NotificationKey(i), Write::CreateNotification,
                 [&] { return sorn.PostNotification(map, data.notifications[i]); });

    // A custom event's and a job's devices go by the new server's identifiers, as its device list
    // shows them; a job's time is the one its date gives.
    DeviceIDMap newIDs;
    for (const auto& device : target.devices) newIDs[device.IP] = device.ID;
    std::set<std::string> legacyAddresses;
    for (const auto& device : data.devices) legacyAddresses.insert(device.IP);
    for (const auto& event : data.customEvents) {
        // One that names a device of the data directory the new server no longer holds would send
        // something else now for a reason not on the legacy site: it is not compared.
        const auto ips = event.DevicesIP.value_or(std::vector<std::string>{});
        if (std::any_of(ips.begin(), ips.end(), [&](const std::string& ip) {
                return legacyAddresses.count(ip) && !newIDs.count(ip);
            }))
            continue;
        rehearse(Kind::CustomEvents, CustomEventKey(event), Write::CreateCustomEvent, [&]() -> Result<void> {
            // Rehearsed, the answer holds no identifier to read.
            (void)sorn.PostCustomEvent(event, newIDs);
            return Ok();
        });
    }
    std::map<std::int64_t, std::string> addresses;
    for (const auto& device : data.devices) addresses[device.ID] = device.IP;
    for (auto job : data.jobs) {
        if (JobLeftBehind(job)) continue;
        std::vector<std::int64_t> devices;
        for (const std::int64_t legacy : job.Devices.value_or(std::vector<std::int64_t>{})) {
            const auto ip = addresses.find(legacy);
            const auto id = ip == addresses.end() ? newIDs.end() : newIDs.find(ip->second);
            if (id == newIDs.end()) break;
            devices.push_back(id->second);
        }
        auto time = jobTime(job.Year, job.Month, job.Day, job.Hour, job.Minute);
        // One that cannot be translated is not created: it has nothing to compare.
        if (!time || devices.size() != job.Devices.value_or(std::vector<std::int64_t>{}).size()) continue;
        job.Devices = std::move(devices);
        job.Time = time.value();
        rehearse(Kind::Jobs, JobKey(job), Write::CreateJob, [&] { return sorn.PostJob(job); });
    }
    return out;
}

}  // namespace kmt::usecase
