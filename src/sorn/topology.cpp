// Topology writes: groups with icons and backgrounds, devices, links.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "entity/rules.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "sorn/sorn.hpp"
#include "sorn/values.hpp"
#include "usecase/ports/pauses.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::sorn {
namespace {

// Builds the error for a stored path that JoinInside refuses. The value is quoted so that an empty
// path or stray spaces still show in the message.
Error leavesDirectory(std::string_view what, std::string_view value) {
    return Errorf("%s %s leads out of the data directory", what, "\"" + std::string(value) + "\"");
}

// Decimal digits with at most a leading minus need no percent-encoding, so the result goes
// straight into a URL, unlike an IP or the site identifier.
std::string idSegment(std::int64_t id) {
    return std::to_string(id);
}

// The group just created, among those the server lists: of the groups with its name, the first
// under its parent that no other legacy group maps to yet, so two groups of one name under
// different parents stay two. A server that lists the parent otherwise than it was sent still
// finds the first of that name not mapped yet, and failing that the first of that name.
const entity::Group* createdGroup(const std::vector<entity::Group>& listed, const std::string& name,
                                  std::int64_t parent_id, const std::set<std::int64_t>& mapped) {
    const entity::Group* unmapped = nullptr;
    const entity::Group* first = nullptr;
    for (const auto& candidate : listed) {
        if (candidate.Name != name) continue;
        if (first == nullptr) first = &candidate;
        if (mapped.count(candidate.ID)) continue;
        if (candidate.ParentID == parent_id) return &candidate;
        if (unmapped == nullptr) unmapped = &candidate;
    }
    return unmapped != nullptr ? unmapped : first;
}

}  // namespace

Result<void> Sorn::PutGroupIcon(const std::string& data_path, const entity::Group& group,
                                std::int64_t new_id) {
    const auto icon = JoinInside(data_path, group.IconURL);
    if (!icon) return leavesDirectory("group icon", group.IconURL);
    auto data = platform::ReadFile(*icon);
    if (!data) return data.error();
    JsonBody side;
    side.String("_fileExt", Extension(*icon)).Int("id", new_id);
    std::vector<net::Part> parts{{"data", BaseName(*icon), "", std::move(*data)}};
    const std::string path =
        Sprintf("/api/groups/id/%s/icon/site/%s", idSegment(new_id), net::EscapePathSegment(siteID_));
    return upload("PUT", path, std::move(parts), side.Masked());
}

Result<IDMap> Sorn::PutGroupSettings(const std::string& data_path, const entity::List<entity::Group>& groups,
                                     const IDMap& known, const usecase::Creations& creations,
                                     const usecase::WriteAccepted& written) {
    std::vector<entity::Group> sorted = groups.value_or(std::vector<entity::Group>{});
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });

    IDMap map;
    // The new groups some legacy group maps to already, the earlier run's included.
    std::set<std::int64_t> mapped;
    for (const auto& [legacy, new_id] : known) mapped.insert(new_id);
    // The groups passed over after a failure: the groups below them are not created at the top
    // instead.
    std::map<std::int64_t, std::string> lost;
    const std::string site_path = sitePath("/api/groups/site/%s");
    const entity::Group* current = nullptr;
    std::string key;
    // A write the server refused, whose answer was lost or a signal stopped, or an image the data
    // directory does not hold as it should. `created`: the group was counted created (or, known,
    // updated) before, and is counted failed instead.
    const auto failed = [&](Error error, std::optional<usecase::Reason> reason = std::nullopt,
                            std::optional<usecase::Outcome> counted = std::nullopt) -> Result<bool> {
        if (counted) tally().Count(usecase::Kind::Groups, *counted, -1);
        tally().CountNamed(usecase::Kind::Groups, reason.value_or(usecase::ServerFailure(error)),
                           {key, current->Name, error.message});
        if (!creations.failed) return error;
        if (auto r = creations.failed(current->ID, error); !r) return r.error();
        lost[current->ID] = current->Name;
        return true;
    };
    for (const auto& group : sorted) {
        current = &group;
        key = usecase::GroupKey(group);
        // The import counts the groups left behind.
        if (usecase::GroupLeftBehind(group)) continue;
        if (const auto parent = lost.find(group.ParentID); parent != lost.end()) {
            auto r = failed(Errorf("its parent group %s did not arrive", parent->second),
                            usecase::Reason::DependsOnFailed);
            if (!r) return r.error();
            continue;
        }
        std::int64_t new_id = 0;
        bool created = false;
        if (const auto there = known.find(group.ID); there != known.end()) {
            // Already on the server: only its icon is sent again, in case the earlier run stopped
            // between the creation and the upload.
            new_id = there->second;
            map[group.ID] = new_id;
        } else {
            const auto parent = map.find(group.ParentID);
            const std::int64_t parent_id = parent == map.end() ? 0 : parent->second;

            sleeper().Sleep(usecase::pause::k_group);
            JsonBody body;
            body.Int("parent_id", parent_id)
                .String("name", group.Name)
                .String("description", group.Description)
                .Int("x", group.X)
                .Int("y", group.Y)
                .Bool("has_image", !group.IconURL.empty());
            if (creations.intent)
                if (auto r = creations.intent(group.ID); !r) return r.error();
            if (auto r = write("POST", site_path, body); !r) {
                auto passed = failed(r.error());
                if (!passed) return passed.error();
                continue;
            }
            tally().Count(usecase::Kind::Groups, usecase::Outcome::Created);
            created = true;

            // The creation answers no identifier: find the group again by its name and parent.
            auto listed = GetGroups();
            const entity::Group* match = nullptr;
            if (listed && listed->has_value()) match = createdGroup(**listed, group.Name, parent_id, mapped);
            if (match != nullptr) new_id = match->ID;
            if (creations.accepted)
                if (auto r = creations.accepted(group.ID, new_id); !r) return r.error();
            if (!listed) return listed.error();
            if (match == nullptr) continue;
            map[group.ID] = new_id;
            mapped.insert(new_id);
        }

        if (group.IconURL.empty()) continue;
        sleeper().Sleep(usecase::pause::k_group);
        // A group whose icon did not arrive did not arrive whole: counted failed instead.
        const auto counted = created ? usecase::Outcome::Created : usecase::Outcome::Updated;
        const auto iconFailed = [&](Error error, std::optional<usecase::Reason> reason) -> Result<void> {
            // Without the hook the walk ends here, counted as it always was.
            auto r = creations.failed ? failed(std::move(error), reason, counted)
                                      : failed(std::move(error), reason);
            if (!r) return r.error();
            // The group is there: the groups below it still go under it.
            lost.erase(group.ID);
            return Ok();
        };
        const auto icon = JoinInside(data_path, group.IconURL);
        if (!icon) {
            if (auto r =
                    iconFailed(leavesDirectory("group icon", group.IconURL), usecase::Reason::DataUnusable);
                !r)
                return r.error();
            continue;
        }
        if (auto readable = platform::ReadFile(*icon); !readable) {
            if (auto r = iconFailed(readable.error(), usecase::Reason::NotRead); !r) return r.error();
            continue;
        }
        (void)SentDigest();
        if (auto r = PutGroupIcon(data_path, group, new_id); !r) {
            if (auto passed = iconFailed(r.error(), std::nullopt); !passed) return passed.error();
            continue;
        }
        if (written)
            if (auto r = written(key, usecase::Write::GroupIcon, SentDigest()); !r) return r.error();
    }
    groupMap_ = map;
    return map;
}

Result<void> Sorn::PutGroupBackgroundSettings(const std::string& data_path,
                                              const entity::List<entity::GroupBackground>& backgrounds,
                                              const usecase::WriteAccepted& written) {
    if (!backgrounds) return Ok();
    std::map<std::int64_t, std::size_t> ordinals;  // by legacy group
    for (const auto& background : *backgrounds) {
        const std::string key = usecase::BackgroundKey(background.ID, ++ordinals[background.ID]);
        sleeper().Sleep(usecase::pause::k_group);
        const auto found = groupMap_.find(background.ID);
        const std::int64_t new_id = found == groupMap_.end() ? 0 : found->second;
        const auto image = JoinInside(data_path, background.Path);
        if (!image) return leavesDirectory("background image", background.Path);
        auto data = platform::ReadFile(*image);
        if (!data) return data.error();
        std::vector<net::Part> parts{
            {"data", BaseName(*image), "", std::move(*data)},
            {"x", std::nullopt, "", std::to_string(background.X)},
            {"y", std::nullopt, "", std::to_string(background.Y)},
            {"width", std::nullopt, "", std::to_string(background.Width)},
            {"height", std::nullopt, "", std::to_string(background.Height)},
            {"alpha", std::nullopt, "", std::to_string(background.Alpha)},
            {"saturation", std::nullopt, "", std::to_string(background.Saturation)},
        };
        JsonBody side;
        side.String("ext", Extension(*image)).Int("id", new_id);
        const std::string path = Sprintf("/api/groups/id/%s/background/site/%s", idSegment(new_id),
                                         net::EscapePathSegment(siteID_));
        (void)SentDigest();
        if (auto r = upload("PUT", path, std::move(parts), side.Masked()); !r) return r.error();
        if (written)
            if (auto r = written(key, usecase::Write::GroupBackground, SentDigest()); !r) return r.error();
    }
    return Ok();
}

// Adds a device by its IP under the given group, which is sent as it stands, so the caller must
// already have translated it to a new ID.
Result<void> Sorn::PostDevice(const entity::Device& device, std::int64_t group) {
    const auto& a = device.AccessSetting;
    // Applied to the version, authentication type and privacy protocol, where 0 is sent as 1 and
    // other values pass unchanged. The security level is left out on purpose below: its 0 is sent
    // as 0.
    const auto oneIfZero = [](std::int64_t v) { return v == 0 ? std::int64_t{1} : v; };
    JsonBody body;
    // The loosely typed secrets go through Raw because AnyJson already yields JSON: the text abc
    // arrives with its quotes, the number 12 without. String would encode them a second time.
    body.Int("addMode", 0)
        .Bool("auto_detect_model", true)
        .Int("group", group)
        .String("model", "")
        .String("read_community", a.ReadCommunity)
        .Int("snmp_port", a.SnmpPort)
        .String("snmp_username", a.SnmpUsername)
        .Raw("snmp_password", AnyJson(a.SnmpPassword))
        .Int("snmp_version", oneIfZero(a.SnmpVersion))
        .Int("snmpv3_authentication_type", oneIfZero(a.Snmpv3AuthenticationType))
        .Raw("snmpv3_encryption_key", AnyJson(a.Snmpv3EncryptionKey))
        .Int("snmpv3_privacy_protocol", oneIfZero(a.Snmpv3PrivacyProtocol))
        .Int("snmpv3_security_level", a.Snmpv3SecurityLevel)
        .String("username", a.Username)
        .String("write_community", a.WriteCommunity);
    return write("POST", devicePath("/ip/", net::EscapePathSegment(device.IP), "/site/"), body);
}

Result<entity::List<entity::Action>> Sorn::GetActions() {
    auto response = get(sitePath("/api/actions/site/%s"));
    if (!response) return response.error();
    return entity::Unmarshal<entity::List<entity::Action>>(response->body);
}

// Success can still hold an absent list, so callers test has_value() before they iterate.
Result<entity::List<entity::DeviceFromSorn>> Sorn::GetDevices() {
    auto response = get("/api/devices");
    if (!response) return response.error();
    return entity::Unmarshal<entity::List<entity::DeviceFromSorn>>(response->body);
}

// Maps IP to the new server's ID. An absent list gives an empty map, and if two devices share an
// IP the later one in the answer wins.
Result<DeviceIDMap> Sorn::GetNewDeviceIDMap() {
    auto devices = GetDevices();
    if (!devices) return devices.error();
    DeviceIDMap map;
    if (devices->has_value())
        for (const auto& device : **devices) map[device.IP] = device.ID;
    return map;
}

// Shares its URL with PostDeviceAlias and PutDevicePollingSetting; the three differ only in the
// fields their bodies carry. The ID is the new server's.
Result<void> Sorn::MoveDevice(std::int64_t id, std::int64_t x, std::int64_t y) {
    return write("PUT", devicePath("/id/", idSegment(id), "/site/"), JsonBody().Int("x", x).Int("y", y));
}

// Sends the alias together with the login to use. Username and password are replaced as a pair,
// never mixed: a device with username op and an empty text password gets both from access, and so
// does one with a password but no username.
Result<void> Sorn::PostDeviceAlias(const entity::Device& device, std::int64_t id,
                                   const entity::Access& access) {
    const auto& a = device.AccessSetting;
    std::string username = a.Username;
    // Kept as JSON text, quotes included, because it is handed to Raw below.
    std::string password = AnyJson(a.Password);
    // Only a password that is the empty text counts as missing; absent, null or non-text
    // passwords are the device's own.
    if (username.empty() || IsEmptyText(a.Password)) {
        username = access.Username;
        password = AnyJson(access.Password);
    }
    JsonBody body;
    body.String("alias", device.Alias)
        .Bool("use_global_account", false)
        .String("username", username)
        .Raw("password", password);
    return write("PUT", devicePath("/id/", idSegment(id), "/site/"), body);
}

// The four values are copied without defaults, so a 0 is sent as 0, unlike the SNMP fields in
// PostDevice.
Result<void> Sorn::PutDevicePollingSetting(const entity::Device& device, std::int64_t id) {
    const auto& a = device.AccessSetting;
    JsonBody body;
    body.Int("icmp_polling_interval", a.IcmpPollingInterval)
        .Int("icmp_unreachable_warning_threshold", a.IcmpUnreachableWarningThreshold)
        .Int("snmp_polling_interval", a.SnmpPollingInterval)
        .Int("snmp_unreachable_warning_threshold", a.SnmpUnreachableWarningThreshold);
    return write("PUT", devicePath("/id/", idSegment(id), "/site/"), body);
}

// Addresses the device by IP, so no new ID is needed. The file is read before the request, and an
// unreadable icon sends nothing.
Result<void> Sorn::ChangeDeviceIcon(const std::string& ip, const std::string& icon_path) {
    // Normalising is purely textual: icons/../a.png becomes a.png without a look at the disk.
    const std::filesystem::path icon = std::filesystem::path(icon_path).lexically_normal();
    auto data = platform::ReadFile(icon);
    if (!data) return data.error();
    std::vector<net::Part> parts{
        {"icon", BaseName(icon), "", std::move(*data)},
        {"apply_to_all", std::nullopt, "", "false"},
    };
    // There is no side record here, so the JSON literal null takes the place that Masked() fills
    // in the group uploads.
    return upload("PUT", devicePath("/ip/", net::EscapePathSegment(ip), "/icon/site/"), std::move(parts),
                  "null");
}

// Here the site comes before the ID in the path, the reverse of the link URLs below. The ID must
// be the new server's.
Result<void> Sorn::MoveGroup(std::int64_t id, std::int64_t x, std::int64_t y) {
    return write("PUT", sitePath("/api/groups/site/%s") + "/id/" + idSegment(id),
                 JsonBody().Int("x", x).Int("y", y));
}

// Only success or failure comes back; a caller that needs the new link's ID has to read it through
// GetAllLinks.
Result<void> Sorn::PostLink(const entity::NewLink& link) {
    JsonBody body;
    body.String("from_device", link.FromDevice)
        .String("to_device", link.ToDevice)
        .String("from_port", link.FromPort)
        .String("to_port", link.ToPort)
        .Int("group", link.Group);
    return write("POST", sitePath("/api/links/site/%s"), body);
}

Result<entity::List<entity::LinkGetFromSorn>> Sorn::GetAllLinks() {
    auto response = get(sitePath("/api/links/site/%s"));
    if (!response) return response.error();
    return entity::Unmarshal<entity::List<entity::LinkGetFromSorn>>(response->body);
}

// Takes a record in the form GetAllLinks returns, so link.ID is already the new server's. The
// custom label flag is sent as the record has it; setting a label does not switch it on.
Result<void> Sorn::PutLinkPortLable(const entity::LinkGetFromSorn& link) {
    JsonBody body;
    body.String("from_port_label", link.FromPortLabel)
        .String("to_port_label", link.ToPortLabel)
        .Bool("use_custom_label", link.UseCustomLabel);
    return write("PUT",
                 Sprintf("/api/links/id/%s/site/%s", idSegment(link.ID), net::EscapePathSegment(siteID_)),
                 body);
}

// The link is named by t.ID in the URL alone, because LinkThresholdsBody leaves the identifier
// out. A caller has to put the new link's ID into t first.
Result<void> Sorn::PutLinkThreshold(const entity::LinkThresholds& t) {
    return write("PUT",
                 Sprintf("/api/links/id/%s/severityThreshold/site/%s", idSegment(t.ID),
                         net::EscapePathSegment(siteID_)),
                 LinkThresholdsBody(t));
}

}  // namespace kmt::sorn
