// Topology reads: devices with their access settings and icons, links with their thresholds,
// groups with their icons and backgrounds, and the config-center files.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// Device icons are created as the process creates files: 0666 less the file-creation mask.
constexpr unsigned k_icon_file_mode = 0666;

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

// Writes an image as the file `relative` below the data directory, in place: the directory is the
// export's own; the export flushes the file system when its operation ends.
Result<void> writeImage(const std::string& dataPath, const std::string& relative, std::string_view data,
                        bool make_directories) {
    auto dir = imageDirectory(dataPath, relative, make_directories);
    if (!dir) return dir.error();
    return dir->WriteInPlace(std::filesystem::path(relative).filename().string(), data, k_image_file_mode);
}

// Writes a device icon's bytes into its file below dev_images, made where missing (and its
// directories with it) as the process makes files, or emptied, never through a link.
Result<void> writeIcon(const std::string& dataPath, const std::string& icon, std::string_view data) {
    const std::string relative = std::string(usecase::k_deviceIconDir) + "/" + icon;
    auto dir = imageDirectory(dataPath, relative, true);
    if (!dir) return dir.error();
    const std::string name = std::filesystem::path(relative).filename().string();
    auto fd = dir->OpenForWriting(name, k_icon_file_mode);
    if (!fd) return fd.error();
    const std::filesystem::path path = dir->Path() / name;
    while (!data.empty()) {
        const auto n = ::write(*fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(*fd);
            return Errorf("write %s: %s", path.string(), std::strerror(err));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(*fd) != 0) return Errorf("close %s: %s", path.string(), std::strerror(errno));
    return Ok();
}

// Any 2xx counts, so 204 passes and 304 does not. The image and config-center reads use this only
// to decide whether to name a problem; the body is kept either way.
bool success(long status) {
    return status >= 200 && status < 300;
}

// Orders devices and identifiers for DeviceIndex's searches.
struct ByID {
    // std::equal_range compares element with value and value with element, so both overloads are
    // needed and must agree on ascending ID.
    bool operator()(const entity::DeviceAddress* device, std::int64_t id) const { return device->ID < id; }
    bool operator()(std::int64_t id, const entity::DeviceAddress* device) const { return id < device->ID; }
};

}  // namespace

Result<entity::List<entity::Device>> ThreeX::GetAllDevices() {
    return getJSON<entity::List<entity::Device>>("/api/devices");
}

Result<entity::List<entity::DeviceAddress>> ThreeX::getDeviceAddresses() {
    auto response = get("/api/devices");
    if (!response) return response.error();
    // The config-center and custom-event reads each ask for the list; an answer the same to the
    // byte as the last one decodes to the same addresses.
    if (addresses_ && addressesBody_ == response->body) return *addresses_;
    auto addresses = entity::Unmarshal<entity::List<entity::DeviceAddress>>(response->body);
    if (!addresses) return addresses.error();
    addressesBody_ = std::move(response->body);
    addresses_ = *addresses;
    return addresses;
}

// The index holds pointers into the caller's vector, so that vector must outlive the index and
// must not be resized or reordered while it is in use.
DeviceIndex::DeviceIndex(const std::vector<entity::DeviceAddress>& devices) {
    byID_.reserve(devices.size());
    for (const auto& device : devices) byID_.push_back(&device);
    // The sort has to be stable: devices sharing an ID keep their list order, and GetConfigCenter
    // depends on which of them comes last.
    std::stable_sort(byID_.begin(), byID_.end(), [](const auto* a, const auto* b) { return a->ID < b->ID; });
}

// Returns every device with the ID, or an empty span when there is none. With listed IDs 7, 3, 7
// the index holds 3, 7, 7, and Find(7) spans both sevens in their listed order.
std::span<const entity::DeviceAddress* const> DeviceIndex::Find(std::int64_t id) const {
    const auto [first, last] = std::equal_range(byID_.begin(), byID_.end(), id, ByID{});
    return {first, last};
}

Result<entity::DeviceAccessSetting> ThreeX::GetDeviceAccessSetting(const std::string& ip) {
    auto response =
        get(Sprintf("%s/ip/%s/access/site/%s", "/api/devices", net::EscapePathSegment(ip), siteSegment_));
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
    // Many devices name the same icon: its file is written when its bytes are new to it, not again
    // for every device. A file not written yet is created before the download, as one that the
    // answer streams into. Icons are written at once, beside what the run's writer still holds:
    // should that fail, the export ends there unfinished, with the icons it fetched meanwhile.
    if (auto failed = failedBehind()) return *failed;
    auto known = iconsWritten_.find(file.string());
    if (known == iconsWritten_.end()) {
        if (auto created = writeIcon(dataPath, icon, {}); !created) return created.error();
    }
    auto response = client_->Do({.method = "GET",
                                 .url = urlPrefix_ + "/resources/icons/url/" + net::EscapePathSegment(icon),
                                 .headers = {{"Authorization", token_}}});
    const std::string kept = std::string(k_deviceIconDir) + "/" + icon;
    if (!response) {
        // The download did not arrive: the file holds none of it.
        if (known != iconsWritten_.end()) {
            iconsWritten_.erase(known);
            (void)writeIcon(dataPath, icon, {});
        }
        problem(usecase::Kind::Devices, kept, 0, response.error().message);
        return response.error();
    }
    // Whatever the status, the body is the icon's file.
    if (known == iconsWritten_.end() || known->second != response->body) {
        if (auto written = writeIcon(dataPath, icon, response->body); !written) {
            iconsWritten_.erase(file.string());
            problem(usecase::Kind::Devices, kept, 0, written.error().message);
            return written.error();
        }
        iconsWritten_[file.string()] = std::move(response->body);
    }
    // The body is the file's, so the error's text is empty.
    if (response->status != 200) {
        problem(usecase::Kind::Devices, kept, response->status);
        return Error{};
    }
    return Ok();
}

Result<entity::List<entity::Link>> ThreeX::GetAllLink(std::int64_t groupID) {
    return getJSON<entity::List<entity::Link>>(Sprintf("/api/links/group/%d/site/%s", groupID, siteSegment_));
}

Result<entity::LinkThresholds> ThreeX::GetLinkSingleThresholds(std::int64_t linkID) {
    const std::string path = Sprintf("/api/links/id/%d/severityThreshold/site/%s", linkID, siteSegment_);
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
        keepImage(usecase::Kind::Groups, group.IconURL,
                  [dataPath, relative = group.IconURL, body = std::move(image->body)] {
                      return writeImage(dataPath, relative, body, false);
                  });
        refers(usecase::Kind::Groups, group.IconURL, group.Name);
    }
    return groups;
}

Result<entity::List<entity::GroupBackground>> ThreeX::GetGroupBackgroundSetting(const std::string& dataPath) {
    entity::List<entity::GroupBackground> result{std::in_place};
    for (const std::int64_t group : groups_) {
        auto response = get(Sprintf("/api/groups/id/%d/background/site/%s", group, siteSegment_));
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
        keepImage(usecase::Kind::Groups, background.Path,
                  [dataPath, relative = background.Path, body = std::move(image->body)] {
                      return writeImage(dataPath, relative, body, true);
                  });
        refers(usecase::Kind::Groups, background.Path, owner);
    }
    return result;
}

Result<entity::List<entity::ConfigCenter>> ThreeX::GetConfigCenter() {
    const std::string site = siteSegment_;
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
