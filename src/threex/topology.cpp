// Topology reads: devices with their access settings and icons, links with their thresholds,
// groups with their icons and backgrounds, and the config-center files.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "net/url.hpp"
#include "platform/directory.hpp"
#include "threex/threex.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::threex {
namespace {

constexpr unsigned k_image_dir_mode = 0750;
constexpr unsigned k_image_file_mode = 0600;

std::string join(const std::string& dir, const std::string& name) {
    return Sprintf("%s/%s", dir, name);
}

// The directory of `relative` below the data directory, reached without following a link and made
// where missing when `make` is set.
Result<platform::Directory> imageDirectory(const std::string& dataPath, const std::filesystem::path& relative,
                                           bool make) {
    auto root = platform::Directory::Open(dataPath);
    if (!root) return root.error();
    return make ? root->Make(relative.parent_path(), k_image_dir_mode) : root->Enter(relative.parent_path());
}

// Keeps an image as the file `relative` below the data directory; the export flushes the file
// system when its operation ends.
Result<void> keepImage(const std::string& dataPath, const std::string& relative, std::string_view data,
                       bool make_directories) {
    auto dir = imageDirectory(dataPath, relative, make_directories);
    if (!dir) return dir.error();
    return dir->Replace(std::filesystem::path(relative).filename().string(), data, k_image_file_mode,
                        platform::Durability::WriteBack);
}

bool success(long status) {
    return status >= 200 && status < 300;
}

// Orders devices and identifiers for DeviceIndex's searches.
struct ByID {
    bool operator()(const entity::DeviceAddress* device, std::int64_t id) const { return device->ID < id; }
    bool operator()(std::int64_t id, const entity::DeviceAddress* device) const { return id < device->ID; }
};

}  // namespace

Result<entity::List<entity::Device>> ThreeX::GetAllDevices() {
    return getJSON<entity::List<entity::Device>>("/api/devices");
}

Result<entity::List<entity::DeviceAddress>> ThreeX::getDeviceAddresses() {
    return getJSON<entity::List<entity::DeviceAddress>>("/api/devices");
}

DeviceIndex::DeviceIndex(const std::vector<entity::DeviceAddress>& devices) {
    byID_.reserve(devices.size());
    for (const auto& device : devices) byID_.push_back(&device);
    std::stable_sort(byID_.begin(), byID_.end(), [](const auto* a, const auto* b) { return a->ID < b->ID; });
}

std::span<const entity::DeviceAddress* const> DeviceIndex::Find(std::int64_t id) const {
    const auto [first, last] = std::equal_range(byID_.begin(), byID_.end(), id, ByID{});
    return {first, last};
}

Result<entity::DeviceAccessSetting> ThreeX::GetDeviceAccessSetting(const std::string& ip) {
    auto response = get(Sprintf("%s/ip/%s/access/site/%s", "/api/devices", net::EscapePathSegment(ip),
                                net::EscapePathSegment(siteID_)));
    if (!response) return response.error();
    auto list = entity::Unmarshal<entity::List<entity::DeviceAccessSetting>>(response->body);
    if (!list) {
        std::cout << response->body << std::endl;
        return list.error();
    }
    if (!list->has_value() || list->value().empty()) return Error{"no access setting"};
    entity::DeviceAccessSetting setting = list->value().front();
    if (!setting.UseGlobalAccount && !setting.Password.IsNull() && !setting.Username.empty()) {
        setting.Password = entity::Any::Text(anyToString(setting.Password));
        setting.SnmpPassword = entity::Any::Text(anyToString(setting.SnmpPassword));
    } else {
        auto site_wide = GetAccessSetting();
        if (!site_wide) return site_wide.error();
        if (!site_wide->has_value() || site_wide->value().empty()) return Error{"no access setting"};
        const auto& account = site_wide->value().front();
        setting.Username = account.Username;
        setting.Password = account.Password;
    }
    setting.IP = ip;
    return setting;
}

Result<void> ThreeX::GetDeviceIcon(const std::string& dataPath, const std::string& icon) {
    using usecase::k_deviceIconDir;
    if (EscapesDirectory(icon)) return Errorf("icon name \"%s\" leads outside %s", icon, k_deviceIconDir);
    const std::filesystem::path file = join(join(dataPath, std::string(k_deviceIconDir)), icon);
    // The icon's own directory lies inside dev_images, so this makes both.
    if (auto made = imageDirectory(dataPath, "dev_images/" + icon, true); !made) return made.error();
    auto response =
        client_->Do({.method = "GET",
                     .url = net::URLPrefix(config_) + "/resources/icons/url/" + net::EscapePathSegment(icon),
                     .headers = {{"Authorization", token_}},
                     .body_file = file});
    const std::string kept = std::string(k_deviceIconDir) + "/" + icon;
    if (!response) {
        problem(usecase::Kind::Devices, kept, 0, response.error().message);
        return response.error();
    }
    // The body went into the file, so the error text is what stayed in memory: nothing.
    if (response->status != 200) {
        problem(usecase::Kind::Devices, kept, response->status);
        return Error{response->body};
    }
    return Ok();
}

Result<entity::List<entity::Link>> ThreeX::GetAllLink(std::int64_t groupID) {
    return getJSON<entity::List<entity::Link>>(
        Sprintf("/api/links/group/%d/site/%s", groupID, net::EscapePathSegment(siteID_)));
}

Result<entity::LinkThresholds> ThreeX::GetLinkSingleThresholds(std::int64_t linkID) {
    const std::string path =
        Sprintf("/api/links/id/%d/severityThreshold/site/%s", linkID, net::EscapePathSegment(siteID_));
    auto list = getJSON<entity::List<entity::LinkThresholds>>(path);
    if (!list) return list.error();
    if (!list->has_value() || list->value().empty())
        return Errorf("no link thresholds in the answer of %s", path);
    return list->value().front();
}

Result<entity::List<entity::Group>> ThreeX::GetGroupSetting(const std::string& dataPath) {
    auto groups = getJSON<entity::List<entity::Group>>("/api/groups");
    if (!groups) return groups.error();
    if (!groups->has_value()) return groups;
    for (const auto& group : groups->value()) {
        groups_.push_back(group.ID);
        // A missing icon is not worth stopping the export for: the group simply has none.
        if (group.IconURL.empty() || EscapesDirectory(group.IconURL)) continue;
        auto image = plainGet("/resources/icons/url/" + net::EscapePathSegment(group.IconURL));
        if (!image) {
            problem(usecase::Kind::Groups, group.IconURL, 0, image.error().message);
            refers(usecase::Kind::Groups, group.IconURL, group.Name);
            continue;
        }
        // Whatever the status, the body is kept as the icon; an answer that is no success is named.
        if (!success(image->status)) problem(usecase::Kind::Groups, group.IconURL, image->status);
        if (auto kept = keepImage(dataPath, group.IconURL, image->body, false); !kept)
            problem(usecase::Kind::Groups, group.IconURL, 0, kept.error().message);
        refers(usecase::Kind::Groups, group.IconURL, group.Name);
    }
    return groups;
}

Result<entity::List<entity::GroupBackground>> ThreeX::GetGroupBackgroundSetting(const std::string& dataPath) {
    entity::List<entity::GroupBackground> result{std::in_place};
    for (const std::int64_t group : groups_) {
        auto response =
            get(Sprintf("/api/groups/id/%d/background/site/%s", group, net::EscapePathSegment(siteID_)));
        if (!response) return response.error();
        auto list = entity::Unmarshal<entity::List<entity::GroupBackground>>(response->body);
        // A group without a background answers with something other than a list of one.
        if (!list || !list->has_value() || list->value().empty()) continue;
        entity::GroupBackground background = list->value().front();
        background.ID = group;
        result->push_back(background);

        if (background.Path.empty() || EscapesDirectory(background.Path)) continue;
        auto image = plainGet("/" + net::EscapeRelativePath(background.Path));
        const std::string owner = Sprintf("group %d", group);
        if (!image) {
            problem(usecase::Kind::Groups, background.Path, 0, image.error().message);
            refers(usecase::Kind::Groups, background.Path, owner);
            continue;
        }
        if (!success(image->status)) problem(usecase::Kind::Groups, background.Path, image->status);
        if (auto kept = keepImage(dataPath, background.Path, image->body, true); !kept)
            problem(usecase::Kind::Groups, background.Path, 0, kept.error().message);
        refers(usecase::Kind::Groups, background.Path, owner);
    }
    return result;
}

Result<entity::List<entity::ConfigCenter>> ThreeX::GetConfigCenter() {
    const std::string site = net::EscapePathSegment(siteID_);
    auto records = getJSON<entity::List<entity::ConfigCenter>>(
        Sprintf("/api/ConfigCenter/site/%s/config/records/list/", site));
    if (!records) return records.error();
    auto devices = getDeviceAddresses();
    if (!devices) return devices.error();
    if (!records->has_value() || records->value().empty())
        return entity::List<entity::ConfigCenter>{std::in_place};

    auto& files = records->value().front().ConfigFiles;
    if (!files || !devices->has_value()) return records;
    const DeviceIndex index(devices->value());
    for (auto& file : *files) {
        // Every device with the file's identifier, in the list's order: the last one's addresses stay.
        for (const auto* device : index.Find(file.DeviceID)) {
            file.IP = device->IP;
            file.MacAddr = device->Mac;
            auto content =
                get(Sprintf("/api/ConfigCenter/site/%s/config/records/ip/%s?filename=%s", site,
                            net::EscapePathSegment(device->IP), net::EscapeQueryValue(file.Filename)));
            if (!content) return content.error();
            // Whatever the status, the body is kept as the file's content; an answer that is no
            // success is named, as the import would otherwise write an error page as the file.
            if (!success(content->status)) {
                problem(usecase::Kind::ConfigCenterFiles, std::string(usecase::k_configCenterFile.name),
                        content->status, Sprintf("content of %s of %s", file.Filename, device->IP));
            }
            file.Content = entity::Bytes(std::move(content->body));
        }
    }
    return records;
}

}  // namespace kmt::threex
