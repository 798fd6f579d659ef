// FakeSorn: a recording stand-in for the new server's client, for the import use-case tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "usecase/ports/sorn.hpp"

namespace kmt::test {

// Plays the new server's client in memory: writes are turned into text lines in calls, and reads
// answer from public fields that a test fills beforehand. Errors come mainly from failures,
// matched against the start of that text, so a test can fail an operation as a whole or only for
// certain arguments. Several writes also keep their full arguments, since the text holds just a
// few of them. The two walks, over groups and over custom events, additionally drive the caller's
// creation callbacks.
class FakeSorn final : public usecase::Sorn {
public:
    using IDMap = std::map<std::int64_t, std::int64_t>;

    // Every call in order, as "Operation arg arg ...".
    std::vector<std::string> calls;
    // Fails the call whose text starts with a key (the first such key wins) with that error.
    std::map<std::string, Error> failures;

    // What the reads answer.
    std::map<std::string, std::int64_t> deviceIDs;
    // GetNewDeviceIDMap does not consult failures; setting this is how a test makes it fail.
    // linksError does the same for GetAllLinks.
    std::optional<Error> deviceIDsError;
    // Starts as a list with no entries, which is not the same as a List that tests false; the
    // methods below check for that before they ask for a size.
    entity::List<entity::DeviceFromSorn> devices = std::vector<entity::DeviceFromSorn>{};
    std::string site = "site-1";
    entity::List<entity::LinkGetFromSorn> links = std::vector<entity::LinkGetFromSorn>{};
    std::optional<Error> linksError;
    entity::List<entity::Group> groups = std::vector<entity::Group>{};
    entity::List<entity::Action> serverActions = std::vector<entity::Action>{};
    entity::List<entity::User> users = std::vector<entity::User>{};
    entity::List<entity::VornuRole> roles = std::vector<entity::VornuRole>{};
    entity::VornuUsers usersV2;
    // PutGroupSettings answers this map; PostAction the action map, as the client keeps it.
    IDMap groupMap;
    IDMap knownGroups;  // what the last PutGroupSettings was told is there already
    // Stays without a value until the test or onPostAction sets it, and PostAction hands it back
    // in either state.
    std::optional<IDMap> actionMap;
    // Receives actionMap itself by reference, so a test can add the new action's ID before
    // PostAction returns the map.
    std::function<void(const entity::Action&, std::optional<IDMap>&)> onPostAction;

    // Captured arguments.
    std::vector<entity::Device> postedDevices;
    std::vector<entity::NewLink> postedLinks;
    std::vector<entity::LinkGetFromSorn> labelledLinks;
    std::vector<entity::LinkThresholds> linkThresholds;
    std::vector<entity::Job> jobs;
    // The map is kept exactly as passed, so a test can tell a missing map from an empty one.
    std::vector<std::pair<std::optional<IDMap>, entity::Notification>> notifications;
    std::vector<std::pair<entity::User, std::string>> putUsers;
    std::vector<std::pair<entity::VornuUser, std::string>> putUsersV2;
    std::vector<entity::Access> aliasAccounts;
    std::vector<entity::Device> aliasDevices;
    entity::List<entity::SecurityView> securityViews;
    entity::List<entity::SecurityViewItems> securityViewItems;
    entity::Preference appearancePreference;
    entity::PasswordPolicy passwordPolicy;

    // Logs before checking, so a failed call is in calls as well. Callers that capture arguments
    // do so before calling this, which means those lists include failed calls too.
    Result<void> record(std::string call) {
        calls.push_back(call);
        return failure(call);
    }
    // The failure `failures` give a call, without recording it: the creations of the client's own
    // walks, "PostGroup <legacy id>" and "PostCustomEvent <legacy id>".
    Result<void> failure(const std::string& call) const {
        // Keys are tried in sorted order, and a key also matches longer operation names:
        // "PostDevice" fails "PostDeviceAlias ..." as well, and "PostGroup 1" also fails
        // "PostGroup 12". End a key with a space to stop it at the operation name.
        for (const auto& [prefix, error] : failures) {
            if (call.rfind(prefix, 0) == 0) return error;
        }
        return Ok();
    }

    // Rehearses nothing: no write has a digest, so every write to a record there is sent as one
    // not known to have arrived (the real client's digests are tested against the stand-in).
    // With `digesting` a rehearsal makes the call, counted in `rehearsals`, and its digest is
    // "sha256:" and the call.
    bool digesting = false;
    int rehearsals = 0;
    // With digesting on, the call really runs against this fake, so its text and captured
    // arguments are stored once for the rehearsal and again if it is then sent.
    Result<std::string> Rehearse(const std::function<Result<void>()>& call) override {
        if (!digesting) return std::string();
        // Counted before the call runs, so failed rehearsals are included.
        ++rehearsals;
        if (auto done = call(); !done) return done.error();
        // Relies on the call having logged at least one line, and uses the last one: rehearsing
        // PostJob for a job named nightly gives "sha256:PostJob nightly".
        return "sha256:" + calls.back();
    }
    std::string SentDigest() override { return {}; }

    Result<void> ChangeDeviceIcon(const std::string& ip, const std::string& path) override {
        return record("ChangeDeviceIcon " + ip + " " + path);
    }
    Result<entity::List<entity::LinkGetFromSorn>> GetAllLinks() override {
        calls.push_back("GetAllLinks");
        if (linksError) return *linksError;
        return links;
    }
    Result<std::map<std::string, std::int64_t>> GetNewDeviceIDMap() override {
        calls.push_back("GetNewDeviceIDMap");
        if (deviceIDsError) return *deviceIDsError;
        return deviceIDs;
    }
    Result<entity::List<entity::Action>> GetActions() override {
        if (auto r = record("GetActions"); !r) return r.error();
        return serverActions;
    }
    Result<entity::List<entity::DeviceFromSorn>> GetDevices() override {
        if (auto r = record("GetDevices"); !r) return r.error();
        return devices;
    }
    // Leaves nothing in calls. The reference points at the field, so a later change to site shows
    // through it.
    const std::string& SiteID() const override { return site; }
    Result<entity::List<entity::Group>> GetGroups() override {
        if (auto r = record("GetGroups"); !r) return r.error();
        return groups;
    }
    Result<entity::List<entity::VornuRole>> GetRolesV2() override {
        if (auto r = record("GetRolesV2"); !r) return r.error();
        return roles;
    }
    Result<entity::List<entity::User>> GetUsers() override {
        if (auto r = record("GetUsers"); !r) return r.error();
        return users;
    }
    Result<entity::VornuUsers> GetUsersV2() override {
        if (auto r = record("GetUsersV2"); !r) return r.error();
        return usersV2;
    }
    Result<void> LogOut() override { return record("LogOut"); }
    Result<void> MoveDevice(std::int64_t id, std::int64_t x, std::int64_t y) override {
        return record(Sprintf("MoveDevice %d %d %d", id, x, y));
    }
    Result<void> MoveGroup(std::int64_t id, std::int64_t x, std::int64_t y) override {
        return record(Sprintf("MoveGroup %d %d %d", id, x, y));
    }
    Result<std::optional<IDMap>> PostAction(const entity::Action& action) override {
        if (auto r = record(Sprintf("PostAction %d", action.ID)); !r) return r.error();
        // Runs only after the failure check, so a failed PostAction leaves actionMap untouched.
        if (onPostAction) onPostAction(action, actionMap);
        return actionMap;
    }
    Result<void> PostDevice(const entity::Device& device, std::int64_t group) override {
        postedDevices.push_back(device);
        return record(Sprintf("PostDevice %s %d", device.IP, group));
    }
    Result<void> PostDeviceAlias(const entity::Device& device, std::int64_t id,
                                 const entity::Access& access) override {
        // Both lists grow together, so the same index in aliasDevices and aliasAccounts belongs to
        // the same call.
        aliasDevices.push_back(device);
        aliasAccounts.push_back(access);
        return record(Sprintf("PostDeviceAlias %s %d", device.IP, id));
    }
    Result<void> PostJob(const entity::Job& job) override {
        jobs.push_back(job);
        return record("PostJob " + job.Name);
    }
    Result<void> PostLink(const entity::NewLink& link) override {
        postedLinks.push_back(link);
        // A link from port 1 of a to port 2 of b in group 5 reads "PostLink a:1-b:2 5".
        return record(Sprintf("PostLink %s:%s-%s:%s %d", link.FromDevice, link.FromPort, link.ToDevice,
                              link.ToPort, link.Group));
    }
    Result<void> PostNotification(const std::optional<IDMap>& map, const entity::Notification& n) override {
        notifications.emplace_back(map, n);
        return record("PostNotification " + n.Name);
    }
    Result<void> PutAppearanceSettings(const entity::Preference& p, const entity::LinkColors&,
                                       const entity::Background&) override {
        appearancePreference = p;
        return record("PutAppearanceSettings");
    }
    Result<void> PutBottomLabelSetting(const entity::BottomLabel& b) override {
        return record(Sprintf("PutBottomLabelSetting %d", b.Type));
    }
    using usecase::Sorn::PutCustomEventSettings;
    // Logs one line for the whole list, then walks the events as creations, which are not logged
    // themselves. With events 1 and 2 and a failure for "PostCustomEvent 1", the callbacks run as
    // intent(1), failed(1), intent(2), accepted(2, 1002), provided that failed returns Ok.
    Result<void> PutCustomEventSettings(const entity::List<entity::CustomEvent>& events,
                                        const usecase::Creations& creations) override {
        if (auto r = record(Sprintf("PutCustomEventSettings %d", events ? events->size() : 0)); !r) return r;
        if (events)
            for (const auto& event : *events) {
                // Announced before the outcome is known; an error from intent ends the walk before
                // this event counts as created.
                if (creations.intent)
                    if (auto r = creations.intent(event.ID); !r) return r;
                if (auto r = failure(Sprintf("PostCustomEvent %d", event.ID)); !r) {
                    // Without a failed callback the first failing creation ends the walk. With
                    // one, its result decides: Ok skips to the next event, an error is returned.
                    if (!creations.failed) return r;
                    if (auto passed = creations.failed(event.ID, r.error()); !passed) return passed;
                    continue;
                }
                // The new ID is made up as the old one plus 1000, so event 7 becomes 1007 and
                // tests can predict it.
                if (creations.accepted)
                    if (auto r = creations.accepted(event.ID, event.ID + 1000); !r) return r;
            }
        return Ok();
    }
    Result<std::optional<std::int64_t>> PostCustomEvent(const entity::CustomEvent& event,
                                                        const usecase::DeviceIDMap&) override {
        if (auto r = record(Sprintf("PostCustomEvent %d", event.ID)); !r) return r.error();
        // Same offset as in the walk above, so both ways of creating an event give the same ID.
        return std::optional<std::int64_t>(event.ID + 1000);
    }
    Result<void> PutDevicePollingSetting(const entity::Device& device, std::int64_t id) override {
        return record(Sprintf("PutDevicePollingSetting %s %d", device.IP, id));
    }
    Result<void> PutDeviceSettingsTemplate(const entity::Access&) override {
        return record("PutDeviceSettingsTemplate");
    }
    Result<void> PutGlobalDeviceSettings(const entity::LinkThresholds&,
                                         const entity::ManagementInterfaces&) override {
        return record("PutGlobalDeviceSettings");
    }
    using usecase::Sorn::PutGroupBackgroundSettings;
    // The acceptance callback is unnamed and never called, so tests of this fake see only the
    // logged line.
    Result<void> PutGroupBackgroundSettings(const std::string& dataPath,
                                            const entity::List<entity::GroupBackground>& backgrounds,
                                            const usecase::WriteAccepted&) override {
        return record(
            Sprintf("PutGroupBackgroundSettings %s %d", dataPath, backgrounds ? backgrounds->size() : 0));
    }
    Result<void> PutGroupIcon(const std::string& dataPath, const entity::Group& group,
                              std::int64_t id) override {
        return record(Sprintf("PutGroupIcon %s %d %d", dataPath, group.ID, id));
    }
    using usecase::Sorn::PutGroupSettings;
    // Creates groups from groupMap, not from list, whose size is only logged. Callbacks follow the
    // same order as for custom events: intent, then failed or accepted.
    Result<IDMap> PutGroupSettings(const std::string& dataPath, const entity::List<entity::Group>& list,
                                   const IDMap& known, const usecase::Creations& creations,
                                   const usecase::WriteAccepted&) override {
        // Stored before the failure check, so a test can inspect it even when the call fails.
        knownGroups = known;
        if (auto r = record(Sprintf("PutGroupSettings %s %d", dataPath, list ? list->size() : 0)); !r)
            return r.error();
        // The groups of the answer map that were not known are the ones created; "PostGroup <id>"
        // fails as `failures` say.
        IDMap map;
        // Known groups go in first and keep their IDs. With known {1: 50} and groupMap {1: 60, 2:
        // 70}, the result is {1: 50, 2: 70} and callbacks run for group 2 only.
        for (const auto& [legacy, id] : known) map[legacy] = id;
        for (const auto& [legacy, id] : groupMap) {
            if (known.count(legacy)) continue;
            if (creations.intent)
                if (auto r = creations.intent(legacy); !r) return r.error();
            if (auto r = failure(Sprintf("PostGroup %d", legacy)); !r) {
                if (!creations.failed) return r.error();
                if (auto passed = creations.failed(legacy, r.error()); !passed) return passed.error();
                // The failed group stays out of the returned map, while the remaining groups are
                // still created.
                continue;
            }
            // Entered before accepted is called; if that returns an error, the caller gets the
            // error and no map.
            map[legacy] = id;
            if (creations.accepted)
                if (auto r = creations.accepted(legacy, id); !r) return r.error();
        }
        return map;
    }
    Result<void> PutLanguage(const entity::Preference& p, const std::string& name) override {
        return record("PutLanguage " + name + " " + p.Language);
    }
    Result<void> PutLinkPortLable(const entity::LinkGetFromSorn& link) override {
        labelledLinks.push_back(link);
        return record(Sprintf("PutLinkPortLable %d %s %s", link.ID, link.FromPortLabel, link.ToPortLabel));
    }
    Result<void> PutLinkThreshold(const entity::LinkThresholds& t) override {
        linkThresholds.push_back(t);
        return record(Sprintf("PutLinkThreshold %d", t.ID));
    }
    Result<void> PutMessages(const entity::Messages&, const entity::Suppress&) override {
        return record("PutMessages");
    }
    Result<void> PutPasswordPolicy(const entity::PasswordPolicy& p) override {
        passwordPolicy = p;
        return record("PutPasswordPolicy");
    }
    Result<void> PutPreferenceDeviceSettings(const entity::DeviceAlias&, const entity::Preference&) override {
        return record("PutPreferenceDeviceSettings");
    }
    Result<void> PutSecurityViewSettings(const entity::List<entity::SecurityView>& views,
                                         const entity::List<entity::SecurityViewItems>& items) override {
        // Assigned rather than appended, so only the latest call's views and items are kept.
        securityViews = views;
        securityViewItems = items;
        return record("PutSecurityViewSettings");
    }
    Result<void> PutSystemSettings(const entity::Syslog&, const entity::SyslogStatus&,
                                   const entity::Email&) override {
        return record("PutSystemSettings");
    }
    Result<void> PutTableSpacingSettings(const entity::Preference&) override {
        return record("PutTableSpacingSettings");
    }
    Result<void> PutTopologyStyle(const entity::Preference&) override { return record("PutTopologyStyle"); }
    Result<void> PutUser(const entity::User& user, const std::string& password) override {
        putUsers.emplace_back(user, password);
        // The password is left out of the text; tests find it in putUsers, next to the user.
        return record(Sprintf("PutUser %s %d", user.Username, user.Authority));
    }
    Result<void> PutUserV2(const entity::VornuUser& user, const std::string& password) override {
        putUsersV2.emplace_back(user, password);
        // This text also starts with "PutUser", so a failure key for PutUser alone needs its
        // trailing space.
        return record("PutUserV2 " + user.Name);
    }
    using usecase::Sorn::SaveConfigCenterFiles;
    Result<void> SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& files,
                                       const usecase::WriteAccepted&) override {
        // Logs directly and succeeds without looking at failures.
        calls.push_back(Sprintf("SaveConfigCenterFiles %d", files ? files->size() : 0));
        return Ok();
    }
};

}  // namespace kmt::test
