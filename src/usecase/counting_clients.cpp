#include "usecase/counting_clients.hpp"

#include <filesystem>

#include "usecase/data_dir.hpp"

namespace kmt::usecase {

namespace {

// Where the new server keeps config-center files under its data root.
constexpr const char* k_configCenterDir = "nms-platform/runtime/generic-processor/data/config_center";

}  // namespace

Result<entity::LinkThresholds> CountingThreeX::GetLinkSingleThresholds(std::int64_t linkID) {
    auto result = inner_.GetLinkSingleThresholds(linkID);
    if (result)
        summary_.Read(Kind::LinkThresholds, 1);
    else
        summary_.Failed(Kind::LinkThresholds);
    return result;
}

Result<entity::List<entity::User>> CountingSorn::GetUsers() {
    auto result = inner_.GetUsers();
    if (result && *result)
        for (const auto& user : **result) summary_.ExistingUser(user.Username);
    return result;
}

Result<entity::VornuUsers> CountingSorn::GetUsersV2() {
    auto result = inner_.GetUsersV2();
    if (result && result->Data)
        for (const auto& user : *result->Data) summary_.ExistingUser(user.Name);
    return result;
}

Result<std::optional<IDMap>> CountingSorn::PostAction(const entity::Action& action) {
    auto result = inner_.PostAction(action);
    // Only e-mail actions are carried over; the client sends nothing for the others.
    if (action.Type != 1)
        summary_.Skipped(Kind::Actions, SkipReason::Ignored);
    else if (result)
        summary_.Created(Kind::Actions);
    else
        summary_.Failed(Kind::Actions);
    return result;
}

Result<void> CountingSorn::PostNotification(const std::optional<IDMap>& action_map,
                                            const entity::Notification& notification) {
    bool mapped = false;
    if (action_map && notification.Actions)
        for (const auto id : *notification.Actions) mapped = mapped || action_map->count(id) > 0;
    auto result = inner_.PostNotification(action_map, notification);
    // With none of its actions on the new server the client sends nothing for it.
    if (!mapped)
        summary_.Skipped(Kind::Notifications, SkipReason::NotTranslatable);
    else if (result)
        summary_.Created(Kind::Notifications);
    else
        summary_.Failed(Kind::Notifications);
    return result;
}

Result<void> CountingSorn::PutCustomEventSettings(const entity::List<entity::CustomEvent>& events) {
    auto result = inner_.PutCustomEventSettings(events);
    // The client creates them one by one; after a failure the summary counts what is left as failed.
    if (result && events) summary_.Created(Kind::CustomEvents, static_cast<std::int64_t>(events->size()));
    return result;
}

Result<IDMap> CountingSorn::PutGroupSettings(const std::string& data_path,
                                             const entity::List<entity::Group>& groups) {
    auto result = inner_.PutGroupSettings(data_path, groups);
    std::int64_t roots = 0;
    if (groups)
        for (const auto& group : *groups) roots += group.Name == "Root" ? 1 : 0;
    // The new server has its own root group; the legacy one is never created.
    summary_.Skipped(Kind::Groups, SkipReason::Ignored, roots);
    if (result) summary_.Created(Kind::Groups, static_cast<std::int64_t>(result->size()));
    return result;
}

Result<void> CountingSorn::SaveConfigCenterFiles(const entity::List<entity::ConfigCenter>& centers) {
    auto result = inner_.SaveConfigCenterFiles(centers);
    // The client never reports a file it could not write, so the summary looks for each one.
    if (!centers || centers->empty() || !centers->front().ConfigFiles) return result;
    const std::filesystem::path dir = std::filesystem::path(configRoot_) / k_configCenterDir;
    for (const auto& file : *centers->front().ConfigFiles) {
        if (!IsPlainName(file.MacAddr) || !IsPlainName(file.Filename)) {
            summary_.Skipped(Kind::ConfigCenterFiles, SkipReason::Ignored);
            continue;
        }
        std::error_code ec;
        const auto path = (file.MacAddr.empty() ? dir : dir / file.MacAddr) / file.Filename;
        if (!file.Filename.empty() && std::filesystem::is_regular_file(path, ec))
            summary_.Created(Kind::ConfigCenterFiles);
        else
            summary_.Failed(Kind::ConfigCenterFiles);
    }
    return result;
}

}  // namespace kmt::usecase
