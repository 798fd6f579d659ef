// Custom events, actions, notifications, jobs and the config-center files on disk.
#include <algorithm>
#include <cstdlib>

#include "base/decimal.hpp"
#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "entity/rules.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"
#include "sorn/values.hpp"

namespace kmt::sorn {
namespace {

// The owner has full access to directories, the group may list and enter them, and others get
// nothing. Files are readable and writable by the owner alone.
constexpr unsigned k_dirMode = 0750;
constexpr unsigned k_fileMode = 0600;

}  // namespace

// Posts the events one at a time and records old to new ids in customEventMap_. The first failure
// ends the run, but events already posted stay on the server and in the map.
Result<void> Sorn::PutCustomEventSettings(const entity::List<entity::CustomEvent>& events,
                                          const usecase::Accepted& accepted) {
    // The device map is fetched before the null check, so a failure here is returned even when
    // there are no events.
    auto devices = GetNewDeviceIDMap();
    if (!devices) return devices.error();
    if (!events) return Ok();
    const std::string path = sitePath("/api/sites/site/%s/preferences/custom_events");
    for (const auto& event : *events) {
        std::string threshold = event.Threshold;
        // Strips one outer pair of braces: "{5,10}" becomes "5,10" and "{}" becomes empty. Text
        // without both braces is sent unchanged.
        if (!threshold.empty() && threshold.front() == '{' && threshold.back() == '}')
            threshold = threshold.size() >= 2 ? threshold.substr(1, threshold.size() - 2) : "";
        std::vector<std::int64_t> ids;
        if (event.DevicesIP) {
            for (const auto& ip : *event.DevicesIP) {
                const auto found = devices->find(ip);
                // An address the server does not know becomes 0 instead of being dropped, so the
                // list keeps the length and order of DevicesIP.
                ids.push_back(found == devices->end() ? 0 : found->second);
            }
        }
        JsonBody body;
        body.Bool("active", event.Active)
            .String("description", event.Description)
            .IntList("devices", ids)
            .Int("duration", event.Duration)
            .String("name", event.Name)
            .String("recovery_description", event.RecoveryDescription)
            .Int("severity", event.Severity)
            .String("threshold", threshold)
            .Int("threshold_type", event.ThresholdType);

        auto response = exchange("POST", path, "application/json", body.Text(), body.Masked());
        if (!response) {
            tally().CountNamed(usecase::Kind::CustomEvents, usecase::Outcome::Failed,
                               {std::to_string(event.ID), event.Name, response.error().message});
            return response.error();
        }
        tally().Count(usecase::Kind::CustomEvents, usecase::Outcome::Created);
        // The server has taken the event by now, so an unreadable answer is held back until the
        // accepted callback has been told.
        auto created = entity::Unmarshal<entity::List<entity::CustomEventReturn>>(response->body);
        std::optional<std::int64_t> id;
        // Three things can be absent here: a parsed answer, a list that is not null, and a first
        // element. Only that first element's ID is used, and it must be a plain decimal without a
        // plus sign.
        if (created && created->has_value() && !(*created)->empty())
            id = ParseDecimal((**created)[0].ID, PlusSign::Refused);
        // The callback is optional. It receives 0 when no new id could be read, and an error from
        // it stops the remaining events.
        if (accepted)
            if (auto r = accepted(event.ID, id.value_or(0)); !r) return r;
        if (!created) return created.error();
        // Without a usable id the event stays unmapped, since an entry of 0 would look like a real
        // translation.
        if (!id) continue;
        if (!customEventMap_) customEventMap_.emplace();
        (*customEventMap_)[event.ID] = *id;
    }
    return Ok();
}

// Returns the whole map gathered over all calls so far, not just this action's entry. It has no
// value until a first action has been created and listed.
Result<std::optional<IDMap>> Sorn::PostAction(const entity::Action& action) {
    // Only e-mail actions are carried over.
    const std::string key = std::to_string(action.ID);
    if (action.Type != entity::k_emailActionType) {
        tally().CountNamed(usecase::Kind::Actions, usecase::Outcome::Ignored, {key, action.Name},
                           usecase::reason::k_notEmailAction);
        // Ignoring an action is no error: the caller gets the map as it stood before.
        return actionMap_;
    }
    const std::string path = sitePath("/api/actions/site/%s");
    JsonBody body;
    body.String("name", action.Name).Int("type", action.Type).String("email", action.Email);
    if (auto r = write("POST", path, body); !r) {
        tally().CountNamed(usecase::Kind::Actions, usecase::Outcome::Failed,
                           {key, action.Name, r.error().message});
        return r.error();
    }
    // Counted before the list is read back, so an error from the steps below is returned although
    // the action exists and is tallied as created.
    tally().Count(usecase::Kind::Actions, usecase::Outcome::Created);

    // The result of write carries no id, so the new one has to be looked up in the listing.
    auto response = get(path);
    if (!response) return response.error();
    auto listed = entity::Unmarshal<entity::List<entity::Action>>(response->body);
    if (!listed) return listed.error();
    if (!actionMap_) actionMap_.emplace();
    // The server lists the action just created last.
    if (listed->has_value() && !(*listed)->empty()) (*actionMap_)[action.ID] = (*listed)->back().ID;
    return actionMap_;
}

Result<void> Sorn::PostNotification(const std::optional<IDMap>& action_map,
                                    const entity::Notification& notification) {
    // Old action ids without a translation are dropped: with actions 1, 2 and 3 and a map holding
    // only 2 to 20, the list becomes [20].
    std::vector<std::int64_t> actions;
    if (action_map && notification.Actions) {
        for (const auto legacy : *notification.Actions) {
            const auto found = action_map->find(legacy);
            if (found != action_map->end()) actions.push_back(found->second);
        }
    }
    // Only e-mail actions reach the new server, so a notification naming none has nothing to do there.
    if (actions.empty()) {
        tally().CountNamed(usecase::Kind::Notifications, usecase::Outcome::NotTranslatable,
                           {"", notification.Name}, usecase::reason::k_noEmailAction);
        // Success is returned so that the caller does not take a skipped notification for a failed
        // one.
        return Ok();
    }
    std::vector<std::string> ips;
    if (notification.Items)
        for (const auto& item : *notification.Items) ips.push_back(item.DeviceIP);
    JsonBody body;
    // The digest key is sent with an explicit null, not left out.
    body.Null("digest")
        .IntList("actions", actions)
        .StringList("device_ips", ips)
        .String("email_content", notification.EmailContent)
        .String("name", notification.Name)
        .Int("type", notification.Type);
    auto written = write("POST", sitePath("/api/notifications/site/%s"), body);
    if (written)
        tally().Count(usecase::Kind::Notifications, usecase::Outcome::Created);
    else
        tally().CountNamed(usecase::Kind::Notifications, usecase::Outcome::Failed,
                           {"", notification.Name, written.error().message});
    return written;
}

Result<void> Sorn::PostJob(const entity::Job& job) {
    // A job without devices sends an empty list, never null.
    auto devices = entity::Marshal(job.Devices.value_or(std::vector<std::int64_t>{}));
    if (!devices) return devices.error();
    // A form carries only text, so numbers are converted and the device list travels as JSON
    // inside one field, for example [3,4].
    std::vector<std::pair<std::string, std::string>> fields = {
        {"name", job.Name},
        {"description", job.Description},
        {"action", std::to_string(job.Action)},
        {"devices", *devices},
        {"time", std::to_string(job.Time)},
        {"year", std::to_string(job.Year)},
        {"day", std::to_string(job.Day)},
        {"hour", std::to_string(job.Hour)},
        {"minute", std::to_string(job.Minute)},
        {"month", std::to_string(job.Month)},
        {"day_of_week", std::to_string(job.DayOfWeek)},
        {"day_of_month", std::to_string(job.DayOfMonth)},
        {"frequency", std::to_string(job.Frequency)},
        {"filename", job.Filename},
    };
    // The failure text shows the form as an object of one-element lists.
    JsonBody shown;
    // This copy must be made before the request below, because FormEncode is handed the fields by
    // move.
    for (const auto& [name, value] : fields) shown.StringList(name, {value});

    auto response =
        exchange("POST", sitePath("/api/jobSchedulers/site/%s"), "application/x-www-form-urlencoded",
                 FormEncode(std::move(fields)), shown.Masked());
    if (!response) return response.error();
    return Ok();
}

// Writes the files of the first config center and tallies those of all others as ignored. Problems
// with single files are tallied too and never stop the run, so the result is always Ok.
Result<void> Sorn::SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers) {
    if (!centers || centers->empty()) return Ok();
    for (std::size_t i = 1; i < centers->size(); ++i)
        for (const auto& file : (*centers)[i].ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{}))
            tally().CountNamed(usecase::Kind::ConfigCenterFiles, usecase::Outcome::Ignored,
                               {file.MacAddr, file.Filename}, usecase::reason::k_notFirstConfigCenter);
    // A copy is taken because the sort must not reorder the caller's list.
    std::vector<entity::ConfigCenterFile> files =
        centers->front().ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{});
    // By device, the newest file of each first: it is the one copied to "latest".
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        if (a.MacAddr != b.MacAddr) return a.MacAddr < b.MacAddr;
        // Files of one device with equal times keep their original order, since the sort is
        // stable.
        return a.CreateTime > b.CreateTime;
    });
    std::string root;
    if (config_.data_root) {
        // A configured data_root takes precedence even when it yields nothing; the environment is
        // consulted only if none is set. An empty root makes the paths relative to the working
        // directory.
        root = config_.data_root().value_or("");
    } else if (const char* env = std::getenv("TalvikPro_Data")) {
        root = env;
    }

    std::string remembered_mac;
    for (const auto& file : files) {
        // A name that would lead out of the device's directory is passed over.
        if (!IsPlainName(file.MacAddr) || !IsPlainName(file.Filename)) {
            tally().CountNamed(usecase::Kind::ConfigCenterFiles, usecase::Outcome::Ignored,
                               {file.MacAddr, file.Filename}, usecase::reason::k_unsafeFileName);
            continue;
        }
        std::string joined;
        for (const std::string& part : {root, std::string(entity::k_configCenterDir), file.MacAddr}) {
            // Skipping empty parts keeps an empty root from producing a leading slash, which would
            // turn the relative path into an absolute one.
            if (part.empty()) continue;
            if (!joined.empty()) joined += '/';
            joined += part;
        }
        const std::filesystem::path dir = std::filesystem::path(joined).lexically_normal();
        const std::string content = file.Content.data();
        // The order matters: the directory must exist before the write, and an empty file name is
        // caught before it, because the joined path would then name the directory itself.
        if (!platform::MakeDirectories(dir, k_dirMode) || file.Filename.empty() ||
            !platform::WriteFileUmask(dir / file.Filename, content, k_fileMode)) {
            tally().CountNamed(usecase::Kind::ConfigCenterFiles, usecase::Outcome::Failed,
                               {file.MacAddr, file.Filename, (dir / file.Filename).string()});
            continue;
        }
        tally().Count(usecase::Kind::ConfigCenterFiles, usecase::Outcome::Created);
        // The sort puts a device's files next to each other, so remembering one address is enough.
        // It is set only after a successful write: if the newest file fails, the next one that is
        // written goes to "latest".
        if (file.MacAddr == remembered_mac) continue;
        remembered_mac = file.MacAddr;
        const std::filesystem::path latest = dir / "latest";
        // The copy is a best effort. The file is already counted as created, and a failure here
        // changes neither the tally nor the result.
        if (!platform::MakeDirectory(latest, k_dirMode)) continue;
        (void)platform::WriteFileUmask(latest / file.Filename, content, k_fileMode);
    }
    return Ok();
}

}  // namespace kmt::sorn
