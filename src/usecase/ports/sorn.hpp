// Sorn: the import's view of the new server's client, so use cases can run against a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"
#include "usecase/ports/kinds.hpp"

namespace kmt::usecase {

// Legacy identifier to new identifier (groups, custom events, actions).
using IDMap = std::map<std::int64_t, std::int64_t>;
// Device IP address to new device identifier.
using DeviceIDMap = std::map<std::string, std::int64_t>;

// Told of each object the new server accepted inside a walk the client makes itself (groups,
// custom events): its legacy identifier and the new one (0 when the server answers none), before
// the next request. A failure ends the walk with that error.
using Accepted = std::function<Result<void>(std::int64_t legacy, std::int64_t new_id)>;

// What a walk the client makes itself tells of each creation, each hook optional.
struct Creations {
    // Before its request goes out; a failure ends the walk with that error before it is sent.
    std::function<Result<void>(std::int64_t legacy)> intent;
    Accepted accepted;
    // A creation that failed (refused, its answer lost, or stopped before it was sent): with this
    // hook the walk passes over the record, and over what belongs to it, when the hook answers
    // success, and ends with the hook's error otherwise; without it the walk ends at the first
    // failure.
    std::function<Result<void>(std::int64_t legacy, const Error& error)> failed;
};
// Told of each write after a creation that the new server accepted inside a walk the client
// makes itself (group icons, backgrounds, config-center files): the record's legacy key, the
// write and the digest of what was sent (as SentDigest tells it), before the next request. A
// failure ends the walk with that error.
using WriteAccepted =
    std::function<Result<void>(const std::string& key, Write write, const std::string& digest)>;

// Lists are entity::List<T>: an absent list (null in a file or an answer) differs from an empty
// one; as arguments both mean "nothing to send".
class Sorn {
public:
    virtual ~Sorn() = default;

    // What `call` would send, without sending it: every write is built as it would be sent and
    // only digested; nothing pauses, is counted or is read (a read fails the call). Answers
    // "sha256:<hex>" of the bodies of its writes in order (a JSON body or form as sent; an
    // upload's parts by name, file name, type and content, not the random boundary), or empty
    // text when it sends nothing. The digest a write is journalled with and the one a later run
    // compares it to come from the one function that builds the request.
    virtual Result<std::string> Rehearse(const std::function<Result<void>()>& call) = 0;
    // The digest, as Rehearse gives it, of the writes the server accepted since the last time
    // this was asked.
    virtual std::string SentDigest() = 0;

    // Uploads a device's icon: device IP address, path of the icon file.
    virtual Result<void> ChangeDeviceIcon(const std::string& ip, const std::string& icon_path) = 0;
    // The new server's current groups, as the group creation lists them.
    virtual Result<entity::List<entity::Group>> GetGroups() = 0;
    // The new server's links; the status is not looked at.
    virtual Result<entity::List<entity::LinkGetFromSorn>> GetAllLinks() = 0;
    // Device IP address to the identifier the new server gave it.
    virtual Result<DeviceIDMap> GetNewDeviceIDMap() = 0;
    // The new server's actions, as the action creation lists them.
    virtual Result<entity::List<entity::Action>> GetActions() = 0;
    // The new server's devices, as its device list answers them (the same read).
    virtual Result<entity::List<entity::DeviceFromSorn>> GetDevices() = 0;
    // The site the login found; every site-scoped request goes to it.
    virtual const std::string& SiteID() const = 0;
    // Second-generation role list.
    virtual Result<entity::List<entity::VornuRole>> GetRolesV2() = 0;
    // First-generation user list.
    virtual Result<entity::List<entity::User>> GetUsers() = 0;
    // Second-generation user list.
    virtual Result<entity::VornuUsers> GetUsersV2() = 0;
    // Ends the login; called last.
    virtual Result<void> LogOut() = 0;
    // Sets a device's position: new device identifier, x, y.
    virtual Result<void> MoveDevice(std::int64_t id, std::int64_t x, std::int64_t y) = 0;
    // Sets a group's position: new group identifier, x, y.
    virtual Result<void> MoveGroup(std::int64_t id, std::int64_t x, std::int64_t y) = 0;
    // Creates an e-mail action (other types send nothing) and returns the client's action map,
    // which stays absent until the first e-mail action is created. On failure the map is lost
    // with the error; the client still holds it.
    virtual Result<std::optional<IDMap>> PostAction(const entity::Action& action) = 0;
    // Creates one device in the given new group.
    virtual Result<void> PostDevice(const entity::Device& device, std::int64_t group) = 0;
    // Sets a device's alias and login account: device, new device identifier, site-wide account.
    virtual Result<void> PostDeviceAlias(const entity::Device& device, std::int64_t id,
                                         const entity::Access& access) = 0;
    // Creates one scheduled job.
    virtual Result<void> PostJob(const entity::Job& job) = 0;
    // Creates one link.
    virtual Result<void> PostLink(const entity::NewLink& link) = 0;
    // Creates one notification, its actions translated by the given map (absent: nothing sent).
    virtual Result<void> PostNotification(const std::optional<IDMap>& action_map,
                                          const entity::Notification& notification) = 0;
    virtual Result<void> PutAppearanceSettings(const entity::Preference& preference,
                                               const entity::LinkColors& link_colors,
                                               const entity::Background& background) = 0;
    virtual Result<void> PutBottomLabelSetting(const entity::BottomLabel& bottom_label) = 0;
    // Creates the custom events in their order; `creations` hears of each.
    virtual Result<void> PutCustomEventSettings(const entity::List<entity::CustomEvent>& events,
                                                const Creations& creations) = 0;
    Result<void> PutCustomEventSettings(const entity::List<entity::CustomEvent>& events) {
        return PutCustomEventSettings(events, {});
    }
    // Creates one custom event as PutCustomEventSettings does, its devices' addresses translated
    // through `devices` (one it lacks is sent as 0) instead of a read of the device list; answers
    // the new identifier, absent when the server answers none. What a rehearsal digests.
    virtual Result<std::optional<std::int64_t>> PostCustomEvent(const entity::CustomEvent& event,
                                                                const DeviceIDMap& devices) = 0;
    // Sets a device's polling intervals and warning thresholds: device, new device identifier.
    virtual Result<void> PutDevicePollingSetting(const entity::Device& device, std::int64_t id) = 0;
    virtual Result<void> PutDeviceSettingsTemplate(const entity::Access& access) = 0;
    virtual Result<void> PutGlobalDeviceSettings(const entity::LinkThresholds& thresholds,
                                                 const entity::ManagementInterfaces& interfaces) = 0;
    // Uploads the group backgrounds: data directory path, backgrounds.
    // `written` hears of each background accepted (the key BackgroundKey gives).
    virtual Result<void> PutGroupBackgroundSettings(const std::string& data_path,
                                                    const entity::List<entity::GroupBackground>& backgrounds,
                                                    const WriteAccepted& written) = 0;
    Result<void> PutGroupBackgroundSettings(const std::string& data_path,
                                            const entity::List<entity::GroupBackground>& backgrounds) {
        return PutGroupBackgroundSettings(data_path, backgrounds, {});
    }
    // Creates the groups with their icons: data directory path, groups. The groups in `known`
    // (legacy to new identifier) are on the server already: they are not created again, but serve
    // as parents and get their icons again. `creations` hears of each group created; where it
    // passes over a failed group, the groups below it are not created either, and an icon that
    // fails is told as the group's failure. Returns the group map, the known groups included.
    // `written` hears of each icon accepted.
    virtual Result<IDMap> PutGroupSettings(const std::string& data_path,
                                           const entity::List<entity::Group>& groups, const IDMap& known,
                                           const Creations& creations, const WriteAccepted& written) = 0;
    Result<IDMap> PutGroupSettings(const std::string& data_path, const entity::List<entity::Group>& groups,
                                   const IDMap& known, const Accepted& accepted) {
        Creations creations;
        creations.accepted = accepted;
        return PutGroupSettings(data_path, groups, known, creations, {});
    }
    Result<IDMap> PutGroupSettings(const std::string& data_path, const entity::List<entity::Group>& groups) {
        return PutGroupSettings(data_path, groups, {}, {}, {});
    }
    // Uploads one group's icon: data directory path, group, new group identifier; no pause.
    virtual Result<void> PutGroupIcon(const std::string& data_path, const entity::Group& group,
                                      std::int64_t new_id) = 0;
    // Sets the named user's language.
    virtual Result<void> PutLanguage(const entity::Preference& preference, const std::string& username) = 0;
    virtual Result<void> PutLinkPortLable(const entity::LinkGetFromSorn& link) = 0;
    virtual Result<void> PutLinkThreshold(const entity::LinkThresholds& thresholds) = 0;
    virtual Result<void> PutMessages(const entity::Messages& messages, const entity::Suppress& suppress) = 0;
    virtual Result<void> PutPasswordPolicy(const entity::PasswordPolicy& policy) = 0;
    virtual Result<void> PutPreferenceDeviceSettings(const entity::DeviceAlias& alias,
                                                     const entity::Preference& preference) = 0;
    virtual Result<void> PutSecurityViewSettings(const entity::List<entity::SecurityView>& views,
                                                 const entity::List<entity::SecurityViewItems>& items) = 0;
    virtual Result<void> PutSystemSettings(const entity::Syslog& syslog, const entity::SyslogStatus& status,
                                           const entity::Email& email) = 0;
    virtual Result<void> PutTableSpacingSettings(const entity::Preference& preference) = 0;
    virtual Result<void> PutTopologyStyle(const entity::Preference& preference) = 0;
    // First-generation user creation or update: user, password.
    virtual Result<void> PutUser(const entity::User& user, const std::string& password) = 0;
    // Second-generation user creation: user, password.
    virtual Result<void> PutUserV2(const entity::VornuUser& user, const std::string& password) = 0;
    // Writes config-center files into the new server's data directory; never fails. `written` hears
    // of each file written (its key "<mac>/<file name>", the digest of its bytes).
    virtual Result<void> SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers,
                                               const WriteAccepted& written) = 0;
    Result<void> SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers) {
        return SaveConfigCenterFiles(centers, {});
    }
};

}  // namespace kmt::usecase
