// Custom events, actions, notifications, jobs and the config-center files on disk.
#include <algorithm>

#include "base/decimal.hpp"
#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "entity/rules.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"
#include "sorn/values.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::sorn {
namespace {

// Directories are open to the owner and readable by the group; files are for the owner only.
constexpr unsigned k_dirMode = 0750;
constexpr unsigned k_fileMode = 0600;

}  // namespace

// Posts the events one by one in list order, with creations.intent called before the request and
// accepted or failed after it. An error from a hook ends the whole run; a refused event does so
// only when there is no failed hook. New identifiers are collected in customEventMap_.
Result<void> Sorn::PutCustomEventSettings(const entity::List<entity::CustomEvent>& events,
                                          const usecase::Creations& creations) {
    // Looked up once for all events, and before the check for a missing list, so a failed lookup
    // is reported even without events.
    auto devices = GetNewDeviceIDMap();
    if (!devices) return devices.error();
    if (!events) return Ok();
    for (const auto& event : *events) {
        if (creations.intent)
            if (auto r = creations.intent(event.ID); !r) return r;
        auto response = postCustomEvent(event, devices.value());
        if (!response) {
            // Counted before the failure is returned or handed on, so the tally holds it even when
            // the run ends here.
            tally().CountNamed(usecase::Kind::CustomEvents, usecase::ServerFailure(response.error()),
                               {std::to_string(event.ID), event.Name, response.error().message});
            if (!creations.failed) return response.error();
            if (auto r = creations.failed(event.ID, response.error()); !r) return r;
            continue;
        }
        tally().Count(usecase::Kind::CustomEvents, usecase::Outcome::Created);
        auto id = customEventID(response.value());
        // The event was created even when its identifier could not be read, so accepted is called
        // with 0 before that error is returned.
        if (creations.accepted)
            if (auto r = creations.accepted(event.ID, id ? id->value_or(0) : 0); !r) return r;
        if (!id) return id.error();
        if (!*id) continue;
        if (!customEventMap_) customEventMap_.emplace();
        (*customEventMap_)[event.ID] = **id;
    }
    return Ok();
}

// Works without hooks, tally or customEventMap_: the caller gets the identifier, or an empty value
// when the answer lists none.
Result<std::optional<std::int64_t>> Sorn::PostCustomEvent(const entity::CustomEvent& event,
                                                          const usecase::DeviceIDMap& devices) {
    auto response = postCustomEvent(event, devices);
    if (!response) return response.error();
    return customEventID(response.value());
}

Result<net::Response> Sorn::postCustomEvent(const entity::CustomEvent& event,
                                            const usecase::DeviceIDMap& devices) {
    std::string threshold = event.Threshold;
    // One pair of outer braces is removed: {80,90} is sent as 80,90 and {} as an empty text, while
    // 80 stays as it is.
    if (!threshold.empty() && threshold.front() == '{' && threshold.back() == '}')
        threshold = threshold.size() >= 2 ? threshold.substr(1, threshold.size() - 2) : "";
    std::vector<std::int64_t> ids;
    if (event.DevicesIP) {
        for (const auto& ip : *event.DevicesIP) {
            const auto found = devices.find(ip);
            // An address missing from the map is sent as 0, so the list has one number for each
            // address: if the first of two is known as 7 and the second is not, it is 7, 0.
            ids.push_back(found == devices.end() ? 0 : found->second);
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
    return exchange("POST", sitePath("/api/sites/site/%s/preferences/custom_events"), "application/json",
                    body.Text(), body.Masked());
}

Result<std::optional<std::int64_t>> Sorn::customEventID(const net::Response& response) {
    auto created = entity::Unmarshal<entity::List<entity::CustomEventReturn>>(response.body);
    if (!created) return created.error();
    // Only the first entry of the answer is used, as one event was sent. Null or an empty list
    // means no identifier, not a failure.
    if (!created->has_value() || (*created)->empty()) return std::optional<std::int64_t>();
    return ParseDecimal((**created)[0].ID, PlusSign::Refused);
}

// Creates the action, then reads the action list to learn its identifier, and returns the whole
// map from old to new identifiers rather than the new entry alone. An action left behind sends
// nothing and returns the map as it was.
Result<std::optional<IDMap>> Sorn::PostAction(const entity::Action& action) {
    // Only e-mail actions are carried over; the import counts those left behind.
    if (usecase::ActionLeftBehind(action)) return actionMap_;
    const std::string key = usecase::ActionKey(action);
    const std::string path = sitePath("/api/actions/site/%s");
    JsonBody body;
    body.String("name", action.Name).Int("type", action.Type).String("email", action.Email);
    if (auto r = write("POST", path, body); !r) {
        tally().CountNamed(usecase::Kind::Actions, usecase::ServerFailure(r.error()),
                           {key, action.Name, r.error().message});
        return r.error();
    }
    // Counted before the list is read, because the action exists whether or not its identifier can
    // be learnt.
    tally().Count(usecase::Kind::Actions, usecase::Outcome::Created);

    auto listed = GetActions();
    if (!listed) {
        // Created, but which identifier it got is not known: the next look at the list settles it.
        Error error = listed.error();
        error.message =
            "created, but the action list that tells its identifier could not be read: " + error.message;
        error.in_doubt = true;
        return error;
    }
    // The map is set from here on even if the list is empty; the action then gains no entry, and
    // PostNotification drops identifiers that have none.
    if (!actionMap_) actionMap_.emplace();
    // The server lists the action just created last.
    if (listed->has_value() && !(*listed)->empty()) (*actionMap_)[action.ID] = (*listed)->back().ID;
    return actionMap_;
}

Result<void> Sorn::PostNotification(const std::optional<IDMap>& action_map,
                                    const entity::Notification& notification) {
    // Only e-mail actions reach the new server, so a notification naming none has nothing to do
    // there; the import counts it.
    const auto carried = [&](std::int64_t legacy) { return action_map && action_map->count(legacy) > 0; };
    if (usecase::NotificationLeftBehind(notification, carried)) return Ok();
    std::vector<std::int64_t> actions;
    // Old identifiers become new ones and unmapped ones drop out: with a map of 3 to 41, actions 3
    // and 8 are sent as 41 alone. Reading Actions relies on the check above to turn away a
    // notification without a list.
    for (const auto legacy : *notification.Actions)
        if (carried(legacy)) actions.push_back(action_map->at(legacy));
    std::vector<std::string> ips;
    if (notification.Items)
        for (const auto& item : *notification.Items) ips.push_back(item.DeviceIP);
    JsonBody body;
    body.Null("digest")
        .IntList("actions", actions)
        .StringList("device_ips", ips)
        .String("email_content", notification.EmailContent)
        .String("name", notification.Name)
        .Int("type", notification.Type);
    return write("POST", sitePath("/api/notifications/site/%s"), body);
}

// Sends the job as a form, so numbers travel as decimal text and the devices as JSON text in one
// field, such as [4,9]. The device identifiers go out as the job holds them, with no mapping here.
Result<void> Sorn::PostJob(const entity::Job& job) {
    // A job without devices sends an empty list, never null.
    auto devices = entity::Marshal(job.Devices.value_or(std::vector<std::int64_t>{}));
    if (!devices) return devices.error();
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
    // Filled before the exchange below, which moves fields away.
    for (const auto& [name, value] : fields) shown.StringList(name, {value});

    auto response =
        exchange("POST", sitePath("/api/jobSchedulers/site/%s"), "application/x-www-form-urlencoded",
                 FormEncode(std::move(fields)), shown.Masked());
    if (!response) return response.error();
    return Ok();
}

// Writes the first record's files below the data root and copies the first file written of each
// device into its latest directory. A file that cannot be written is counted and passed over; only
// an error from accepted ends the run.
Result<void> Sorn::SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers,
                                         const usecase::WriteAccepted& accepted) {
    if (!centers || centers->empty()) return Ok();
    // The files of the other records stay behind; the import counts them.
    std::vector<entity::ConfigCenterFile> files =
        centers->front().ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{});
    // By device, the newest file of each first: the first file written of a device is the one the
    // rules keep in its "latest" directory too (usecase::NewestConfigCenterFiles), or, when that
    // one could not be written, the newest that was.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        // Files of B at 5, A at 1 and A at 9 come out as A 9, A 1, B 5. Equal times keep their
        // given order.
        if (a.MacAddr != b.MacAddr) return a.MacAddr < b.MacAddr;
        return a.CreateTime > b.CreateTime;
    });
    const std::string root = config_.data_root ? config_.data_root().value_or("") : std::string();

    std::string remembered_mac;
    for (const auto& file : files) {
        // A name that would lead out of the device's directory is passed over.
        if (usecase::ConfigCenterFileLeftBehind(0, file)) continue;
        const std::filesystem::path dir = usecase::ConfigCenterFileDir(root, file.MacAddr);
        const std::string content = file.Content.data();
        // This result carries the first failure along: the later steps are skipped after it, and
        // one check below handles them all.
        Result<void> written = platform::MakeDirectories(dir, k_dirMode);
        if (written && file.Filename.empty()) written = Error{"the file has no name"};
        if (written) written = platform::WriteFileUmask(dir / file.Filename, content, k_fileMode);
        if (!written) {
            const std::string error = (dir / file.Filename).string() + ": " + written.error().message;
            tally().CountNamed(usecase::Kind::ConfigCenterFiles, usecase::Reason::NotWritten,
                               {file.MacAddr, file.Filename, error});
            continue;
        }
        tally().Count(usecase::Kind::ConfigCenterFiles, usecase::Outcome::Created);
        if (accepted) {
            // When hashing fails, accepted is still called, with an empty text in place of the
            // hash.
            auto hex = platform::Sha256(content);
            if (auto r = accepted(usecase::ConfigCenterFileKey(file), usecase::Write::ConfigCenterFile,
                                  hex ? "sha256:" + *hex : std::string());
                !r)
                return r;
        }
        // Sorting puts a device's files next to each other, so comparing with the last address is
        // enough to let only the first written one through.
        if (file.MacAddr == remembered_mac) continue;
        // Set before the copy is tried: if that fails, an older file of the device does not take
        // its place.
        remembered_mac = file.MacAddr;
        const std::filesystem::path latest = usecase::ConfigCenterLatestDir(root, file.MacAddr);
        // A failure of this copy is neither counted nor reported; the file itself is already saved
        // in its own directory.
        if (!platform::MakeDirectory(latest, k_dirMode)) continue;
        (void)platform::WriteFileUmask(latest / file.Filename, content, k_fileMode);
    }
    return Ok();
}

}  // namespace kmt::sorn
