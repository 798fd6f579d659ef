// FakeThreeX: an in-memory legacy server for export tests; every read can be made to fail by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "usecase/ports/threex.hpp"

namespace kmt::test {

// Serves canned legacy-server data from memory through the ThreeX interface, so an export can run
// without a network. A test fills the public fields before the run, and each read adds a line to
// calls, so the test can check order as well as results. Reads of whole lists go through one
// private helper, which looks the recorded name up in fail before handing out the data. Reads
// keyed by an IP, an icon name or a link id fail when their own map lacks the key. On destruction
// the collected calls go to when_gone.
class FakeThreeX final : public usecase::ThreeX {
public:
    template <class T>
    using List = entity::List<T>;

    // What the reads return.
    List<entity::Access> access;
    List<entity::Action> actions;
    List<entity::Device> devices;
    // A group with no entry reads as an empty list and still succeeds, unlike access_by_ip and
    // thresholds_by_link, where an absent key is an error.
    std::map<std::int64_t, List<entity::Link>> links_by_group;
    List<entity::Background> backgrounds;
    List<entity::BottomLabel> bottom_labels;
    List<entity::ConfigCenter> config_center;
    List<entity::CustomEvent> custom_events;
    std::map<std::string, entity::DeviceAccessSetting> access_by_ip;  // a missing IP fails
    List<entity::DeviceAlias> device_alias;
    std::map<std::string, std::string> icon_bytes;  // icons written into dev_images; others fail
    List<entity::Email> email;
    List<entity::GroupBackground> group_backgrounds;
    List<entity::Group> groups;
    List<entity::Job> jobs;
    List<entity::LinkColors> link_colors;
    std::map<std::int64_t, entity::LinkThresholds> thresholds_by_link;  // a missing link fails
    List<entity::LinkThresholds> link_thresholds;
    List<entity::ManagementInterfaces> management_interfaces;
    List<entity::Messages> messages;
    List<entity::Notification> notifications;
    List<entity::PasswordPolicy> password_policy;
    List<entity::Preference> preference;
    // Returned together with security_view_items as one pair, so a test that needs consistent
    // views and items must fill both fields.
    List<entity::SecurityView> security_view;
    List<entity::SecurityViewItems> security_view_items;
    List<entity::Suppress> suppress;
    List<entity::Syslog> syslog;
    List<entity::SyslogStatus> syslog_status;
    List<entity::User> users;
    List<entity::Preference> user_preferences;

    // Operation name -> the error it returns instead of its result.
    std::map<std::string, Error> fail;
    // Every call, in order, with its argument where it has one ("GetAllLink 3").
    std::vector<std::string> calls;
    // Told the calls when the fake goes, for a test whose run owns the fake.
    std::function<void(const std::vector<std::string>&)> when_gone;

    // Runs while calls is still intact, because members are destroyed only after the destructor
    // body. The callback gets a reference into the dying fake, so it must copy what it wants to
    // keep, and it must not throw, since destructors are noexcept by default.
    ~FakeThreeX() override {
        if (when_gone) when_gone(calls);
    }

    Result<List<entity::Access>> GetAccessSetting() override { return read("GetAccessSetting", access); }
    Result<List<entity::Action>> GetActions() override { return read("GetActions", actions); }
    Result<List<entity::Device>> GetAllDevices() override { return read("GetAllDevices", devices); }
    Result<List<entity::Link>> GetAllLink(std::int64_t group_id) override {
        // The group id is part of the name, so one group can fail while others succeed:
        // fail["GetAllLink 3"] affects group 3 only, and a bare "GetAllLink" key matches nothing.
        const auto name = "GetAllLink " + std::to_string(group_id);
        const auto it = links_by_group.find(group_id);
        return read(name, it == links_by_group.end() ? List<entity::Link>{} : it->second);
    }
    Result<List<entity::Background>> GetBackgroundSetting() override {
        return read("GetBackgroundSetting", backgrounds);
    }
    Result<List<entity::BottomLabel>> GetBottomLabelSetting() override {
        return read("GetBottomLabelSetting", bottom_labels);
    }
    Result<List<entity::ConfigCenter>> GetConfigCenter() override {
        return read("GetConfigCenter", config_center);
    }
    Result<List<entity::CustomEvent>> GetCustomEvent() override {
        return read("GetCustomEvent", custom_events);
    }
    // The result depends on access_by_ip alone. The call is recorded before the lookup, so a
    // failed attempt for an unlisted IP shows up in calls too.
    Result<entity::DeviceAccessSetting> GetDeviceAccessSetting(const std::string& ip) override {
        calls.push_back("GetDeviceAccessSetting " + ip);
        const auto it = access_by_ip.find(ip);
        if (it == access_by_ip.end()) return Error{"no access setting"};
        return it->second;
    }
    Result<List<entity::DeviceAlias>> GetDeviceAlias() override {
        return read("GetDeviceAlias", device_alias);
    }
    // Imitates a download by its side effect: the bytes land in data_path/dev_images/icon and the
    // result carries only success or failure. An icon missing from icon_bytes returns before
    // anything on disk is touched.
    Result<void> GetDeviceIcon(const std::string& data_path, const std::string& icon) override {
        calls.push_back("GetDeviceIcon " + icon);
        const auto it = icon_bytes.find(icon);
        if (it == icon_bytes.end()) return Error{"icon " + icon + " not found"};
        // Creates data_path as well if needed; directories that already exist are no error, so
        // several icons can be fetched in a row.
        std::filesystem::create_directories(std::filesystem::path(data_path) / "dev_images");
        std::FILE* file = std::fopen((data_path + "/dev_images/" + icon).c_str(), "wb");
        if (!file) return Error{"cannot write icon"};
        // Writes by size rather than up to a terminator, so icon bytes may contain zeros.
        std::fwrite(it->second.data(), 1, it->second.size(), file);
        std::fclose(file);
        return Ok();
    }
    Result<List<entity::Email>> GetEmail() override { return read("GetEmail", email); }
    // The argument is ignored and not recorded: every call returns the same list, and the key for
    // both calls and fail is the bare operation name.
    Result<List<entity::GroupBackground>> GetGroupBackgroundSetting(const std::string&) override {
        return read("GetGroupBackgroundSetting", group_backgrounds);
    }
    Result<List<entity::Group>> GetGroupSetting(const std::string&) override {
        return read("GetGroupSetting", groups);
    }
    Result<List<entity::Job>> GetJobs() override { return read("GetJobs", jobs); }
    Result<List<entity::LinkColors>> GetLinkColors() override { return read("GetLinkColors", link_colors); }
    // Looks up one link in thresholds_by_link; the list served by GetLinkThresholds is a separate
    // field, so filling one does not fill the other.
    Result<entity::LinkThresholds> GetLinkSingleThresholds(std::int64_t link_id) override {
        calls.push_back("GetLinkSingleThresholds " + std::to_string(link_id));
        const auto it = thresholds_by_link.find(link_id);
        if (it == thresholds_by_link.end()) return Error{"no thresholds"};
        return it->second;
    }
    Result<List<entity::LinkThresholds>> GetLinkThresholds() override {
        return read("GetLinkThresholds", link_thresholds);
    }
    Result<List<entity::ManagementInterfaces>> GetManagementInterfaces() override {
        return read("GetManagementInterfaces", management_interfaces);
    }
    Result<List<entity::Messages>> GetMessagesSettings() override {
        return read("GetMessagesSettings", messages);
    }
    Result<List<entity::Notification>> GetNotifications() override {
        return read("GetNotifications", notifications);
    }
    Result<List<entity::PasswordPolicy>> GetPasswordPolicySetting() override {
        return read("GetPasswordPolicySetting", password_policy);
    }
    Result<List<entity::Preference>> GetPreferenceSetting() override {
        return read("GetPreferenceSetting", preference);
    }
    Result<std::pair<List<entity::SecurityView>, List<entity::SecurityViewItems>>> GetSecurityViewSetting()
        override {
        // Both lists are copied into one value under one name, so a single entry in fail withholds
        // the views and the items together.
        return read("GetSecurityViewSetting", std::make_pair(security_view, security_view_items));
    }
    Result<List<entity::Suppress>> GetSuppressSettings() override {
        return read("GetSuppressSettings", suppress);
    }
    Result<std::pair<List<entity::Syslog>, List<entity::SyslogStatus>>> GetSyslog() override {
        return read("GetSyslog", std::make_pair(syslog, syslog_status));
    }
    Result<std::pair<List<entity::User>, List<entity::Preference>>> GetUsers() override {
        return read("GetUsers", std::make_pair(users, user_preferences));
    }
    // Repeats the steps of read by hand, because a void result has no value to pass through it.
    Result<void> LogOut() override {
        calls.push_back("LogOut");
        if (const auto it = fail.find("LogOut"); it != fail.end()) return it->second;
        return Ok();
    }

private:
    // Takes the value by copy, so the caller owns its result and a later change to the fake's
    // fields does not reach it.
    template <class T>
    Result<T> read(const std::string& name, T value) {
        // Recorded before the failure check, so calls lists failed operations as well as
        // successful ones.
        calls.push_back(name);
        // An entry in fail stays in force after use: the same operation fails on each call until
        // the test removes the entry.
        if (const auto it = fail.find(name); it != fail.end()) return it->second;
        return value;
    }
};

}  // namespace kmt::test
