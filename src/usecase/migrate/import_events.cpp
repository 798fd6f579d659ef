// The import of config-center files, custom events, e-mail actions (with the action map kept in
// the data directory, datadir/action_map.hpp), notifications and scheduled jobs.
#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "log/log.hpp"
#include "usecase/datadir/action_map.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/ports/pauses.hpp"

namespace kmt::usecase {

Result<std::vector<std::int64_t>> MapDeivceID(const std::vector<std::int64_t>& legacy,
                                              const std::map<std::int64_t, entity::Device>& devices,
                                              const DeviceIDMap& newIDs) {
    std::vector<std::int64_t> result(legacy.size());
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        const auto device = devices.find(legacy[i]);
        const std::string ip = device == devices.end() ? std::string() : device->second.IP;
        const auto found = newIDs.find(ip);
        if (found == newIDs.end()) return Errorf("no corresponding device (IP=%s) at the new server", ip);
        result[i] = found->second;
    }
    return result;
}

Result<void> Import::ProcessConfigCenterFiles() {
    auto centers = readList(dataPath_, k_configCenterFile);
    if (!centers) return centers.error();
    // Counted by file: those left behind here, the client reports what became of the others.
    const auto& records = centers.value();
    std::int64_t files = 0;
    if (records)
        for (const auto& record : *records) files += RecordCount(record.ConfigFiles);
    tally().Count(Kind::ConfigCenterFiles, Outcome::Read, files);
    if (const KindFates* decided = fates(Kind::ConfigCenterFiles); decided != nullptr) {
        // Only the files decided go to the disk: those of the first record that it does not hold.
        std::set<std::string> written;
        for (const auto& fate : decided->records) {
            if (fate.Sends(Write::ConfigCenterFile))
                written.insert(fate.key);
            else
                countDecided(fate);
        }
        entity::List<entity::ConfigCenter> sent;
        if (records && !records->empty()) {
            entity::ConfigCenter first = records->front();
            if (first.ConfigFiles)
                std::erase_if(*first.ConfigFiles, [&](const entity::ConfigCenterFile& file) {
                    return !written.count(ConfigCenterFileKey(file));
                });
            sent = std::vector<entity::ConfigCenter>{std::move(first)};
        }
        if (auto r = sorn_.SaveConfigCenterFiles(
                sent,
                [&](const std::string& key, Write write, const std::string& digest) {
                    return journal(Kind::ConfigCenterFiles, key, key, 0, write, digest);
                });
            !r)
            return r;
        log::Get().Info("import configcenter success");
        return Ok();
    }
    if (records) {
        for (std::size_t i = 0; i < records->size(); ++i)
            for (const auto& file :
                 (*records)[i].ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{}))
                if (const auto why = ConfigCenterFileLeftBehind(i, file))
                    tally().CountNamed(Kind::ConfigCenterFiles, *why,
                                       {ConfigCenterFileKey(file), ConfigCenterFileKey(file)});
    }
    if (auto r = sorn_.SaveConfigCenterFiles(records); !r) return r;
    log::Get().Info("import configcenter success");
    return Ok();
}

Result<void> Import::ProcessCustomEventFiles() {
    auto events = readList(dataPath_, k_customEventFile);
    if (!events) return events.error();
    tally().Count(Kind::CustomEvents, Outcome::Read, RecordCount(events.value()));
    std::map<std::int64_t, std::string> names;
    if (events.value()) {
        for (const auto& event : *events.value()) names[event.ID] = event.Name;
        // Only those decided to be created are sent.
        if (const KindFates* decided = fates(Kind::CustomEvents); decided != nullptr)
            std::erase_if(*events.value(), [&](const entity::CustomEvent& event) {
                const RecordFate* fate = decided->Find(CustomEventKey(event));
                if (fate == nullptr || fate->fate == Fate::Create) return false;
                countDecided(*fate);
                return true;
            });
    }
    Creations creations;
    creations.intent = [&](std::int64_t legacy) {
        return journal(Kind::CustomEvents, std::to_string(legacy), names[legacy], 0, JournalPhase::Intent);
    };
    creations.accepted = [&](std::int64_t legacy, std::int64_t id) {
        return journalCreation(Kind::CustomEvents, std::to_string(legacy), names[legacy], id);
    };
    if (decisions() != nullptr)
        // One event refused or in doubt holds up no other; a stop ends the walk.
        creations.failed = [&](std::int64_t legacy, const Error& error) -> Result<void> {
            creationFailed(Kind::CustomEvents, std::to_string(legacy), names[legacy], error);
            if (error.stoppedBy != 0) return error;
            return Ok();
        };
    (void)sorn_.SentDigest();
    if (auto r = sorn_.PutCustomEventSettings(events.value(), creations); !r) return r;
    log::Get().Info("import customevent success");
    return Ok();
}

Result<void> Import::ProcessActionsFiles() {
    auto actions = readVector(dataPath_, k_actionsFile);
    if (!actions) return actions.error();
    tally().Count(Kind::Actions, Outcome::Read, RecordCount(actions.value()));
    std::optional<std::map<std::int64_t, std::int64_t>> map = std::map<std::int64_t, std::int64_t>{};
    // The actions an earlier run created keep the identifiers it recorded.
    IDMap resumed;
    const KindFates* decided = fates(Kind::Actions);
    for (std::size_t i = 0; i < actions->size(); ++i) {
        const auto& action = (*actions)[i];
        const auto key = ActionKey(action);
        // Only the actions decided to be created are sent, each after its pause.
        if (const RecordFate* fate =
                decided != nullptr && i < decided->records.size() ? &decided->records[i] : nullptr;
            fate != nullptr && fate->fate != Fate::Create) {
            countDecided(*fate);
            if (auto r = settleDoubt(*fate); !r) return r;
            if ((fate->fate == Fate::There || fate->fate == Fate::Update) && fate->newID != 0)
                resumed[action.ID] = fate->newID;
            continue;
        }
        sleeper().Sleep(pause::k_event);
        const bool carried = !ActionLeftBehind(action);
        if (carried)
            if (auto r = journal(Kind::Actions, key, action.Name, 0, JournalPhase::Intent); !r) return r;
        (void)sorn_.SentDigest();
        auto posted = sorn_.PostAction(action);
        if (!posted) {
            // The client counted it. With decisions one action refused or in doubt holds up no other.
            creationFailed(Kind::Actions, key, action.Name, posted.error());
            if (decided == nullptr || posted.error().stoppedBy != 0) return posted.error();
            continue;
        }
        map = posted.value();
        if (const auto why = ActionLeftBehind(action)) {
            tally().CountNamed(Kind::Actions, *why, {key, action.Name});
            continue;
        }
        std::int64_t id = 0;
        if (map)
            if (const auto found = map->find(action.ID); found != map->end()) id = found->second;
        if (auto r = journalCreation(Kind::Actions, key, action.Name, id); !r) return r;
    }
    if (!resumed.empty()) {
        if (!map) map.emplace();
        for (const auto& [legacy, id] : resumed) map->emplace(legacy, id);
    }
    if (map) {
        if (auto r = WriteActionMap(dataPath_, *map); !r) return r;
    }
    log::Get().Info("import actions success");
    return Ok();
}

Result<void> Import::ProcessNotificationsFiles() {
    auto notifications = readVector(dataPath_, k_notificationFile);
    if (!notifications) return notifications.error();
    auto map = ReadActionMap(dataPath_);
    if (!map) return map.error();
    log::Get().Infof("import notification, total: %d", notifications->size());
    tally().Count(Kind::Notifications, Outcome::Read, RecordCount(notifications.value()));
    const std::optional<std::map<std::int64_t, std::int64_t>> actions = map.value();
    const KindFates* decided = fates(Kind::Notifications);
    for (std::size_t i = 0; i < notifications->size(); ++i) {
        const auto& notification = (*notifications)[i];
        const auto key = NotificationKey(i);
        if (const RecordFate* fate =
                decided != nullptr && i < decided->records.size() ? &decided->records[i] : nullptr;
            fate != nullptr && fate->fate != Fate::Create) {
            countDecided(*fate);
            continue;
        }
        if (decided != nullptr) {
            // One that names an action that did not arrive in this run waits for it, rather than
            // going out without it (or being taken for one that names no e-mail action).
            std::string missing;
            for (const auto legacy : notification.Actions.value_or(std::vector<std::int64_t>{}))
                if (missing.empty() && failedEarlier(Kind::Actions, legacy))
                    missing = Sprintf("its action %d", legacy);
            if (!missing.empty()) {
                sleeper().Sleep(pause::k_event);
                dependentFailed(Kind::Notifications, key, notification.Name, missing);
                continue;
            }
        }
        sleeper().Sleep(pause::k_event);
        const bool sent =
            !NotificationLeftBehind(notification, [&](std::int64_t id) { return map->count(id) > 0; });
        if (sent)
            if (auto r = journal(Kind::Notifications, key, notification.Name, 0, JournalPhase::Intent); !r)
                return r;
        (void)sorn_.SentDigest();
        if (auto r = sorn_.PostNotification(actions, notification); !r) {
            tally().CountNamed(Kind::Notifications, ServerFailure(r.error()),
                               {key, notification.Name, r.error().message});
            creationFailed(Kind::Notifications, key, notification.Name, r.error());
            if (decided == nullptr || r.error().stoppedBy != 0) return r;
            continue;
        }
        // The client sends only a notification that names an action carried over.
        if (const auto why =
                NotificationLeftBehind(notification, [&](std::int64_t id) { return map->count(id) > 0; })) {
            tally().CountNamed(Kind::Notifications, *why, {key, notification.Name});
            continue;
        }
        tally().Count(Kind::Notifications, Outcome::Created);
        if (auto r = journalCreation(Kind::Notifications, key, notification.Name); !r) return r;
    }
    log::Get().Infof("import %d notification success", notifications->size());
    return Ok();
}

Result<void> Import::ImportJob() {
    auto jobs = readVector(dataPath_, k_jobFile);
    if (!jobs) return jobs.error();
    tally().Count(Kind::Jobs, Outcome::Read, RecordCount(jobs.value()));
    auto translation = readDeviceTranslation();
    if (!translation) return translation.error();
    const auto& [devices, newIDs] = translation.value();
    const KindFates* decided = fates(Kind::Jobs);
    if (decided != nullptr) {
        // Only the jobs decided to be created go on; one that cannot be translated stays behind
        // alone, the others are still sent.
        std::vector<entity::Job> sent;
        for (std::size_t i = 0; i < jobs->size(); ++i) {
            auto& job = (*jobs)[i];
            const RecordFate* fate = i < decided->records.size() ? &decided->records[i] : nullptr;
            if (fate != nullptr && fate->fate != Fate::Create) {
                if (fate->fate == Fate::LeftBehind)
                    log::Get().Infof(
                        "Notice. Ignored a job of \"Import Configuration\" named by \"%s\" due to "
                        "unsupported "
                        "migration.",
                        job.Name);
                countDecided(*fate);
                continue;
            }
            auto mapped =
                MapDeivceID(job.Devices ? *job.Devices : std::vector<std::int64_t>{}, devices, newIDs);
            if (!mapped) {
                log::Get().Errorf("import job %s fail: %s", job.Name, mapped.error().message);
                tally().CountNamed(Kind::Jobs, Reason::DeviceNotOnServer,
                                   {JobKey(job), job.Name, mapped.error().message});
                continue;
            }
            job.Devices = std::move(mapped.value());
            sent.push_back(std::move(job));
        }
        jobs.value() = std::move(sent);
    }
    // Otherwise every job is translated before the first one is sent.
    for (auto& job : jobs.value()) {
        if (decided != nullptr) break;
        auto mapped = MapDeivceID(job.Devices ? *job.Devices : std::vector<std::int64_t>{}, devices, newIDs);
        if (!mapped) {
            tally().CountNamed(Kind::Jobs, Reason::DeviceNotOnServer,
                               {JobKey(job), job.Name, mapped.error().message});
            return mapped.error();
        }
        job.Devices = std::move(mapped.value());
    }
    for (auto& job : jobs.value()) {
        auto time = jobTime(job.Year, job.Month, job.Day, job.Hour, job.Minute);
        if (!time) {
            tally().CountNamed(Kind::Jobs, Reason::DataUnusable,
                               {JobKey(job), job.Name, time.error().message});
            return Errorf("job %s: %s", job.Name, time.error().message);
        }
        job.Time = time.value();
    }
    log::Get().Infof("import job, total: %d", jobs->size());
    for (const auto& job : jobs.value()) {
        if (const auto why = JobLeftBehind(job)) {
            log::Get().Infof(
                "Notice. Ignored a job of \"Import Configuration\" named by \"%s\" due to unsupported "
                "migration.",
                job.Name);
            tally().CountNamed(Kind::Jobs, *why, {JobKey(job), job.Name});
            continue;
        }
        if (auto r = journal(Kind::Jobs, JobKey(job), job.Name, 0, JournalPhase::Intent); !r) return r;
        (void)sorn_.SentDigest();
        if (auto r = sorn_.PostJob(job); !r) {
            tally().CountNamed(Kind::Jobs, ServerFailure(r.error()),
                               {JobKey(job), job.Name, r.error().message});
            creationFailed(Kind::Jobs, JobKey(job), job.Name, r.error());
            if (decided == nullptr || r.error().stoppedBy != 0) return r;
            continue;
        }
        tally().Count(Kind::Jobs, Outcome::Created);
        if (auto r = journalCreation(Kind::Jobs, JobKey(job), job.Name); !r) return r;
    }
    log::Get().Infof("import %d job success", jobs->size());
    return Ok();
}

}  // namespace kmt::usecase
