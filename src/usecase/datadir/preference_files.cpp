/*
 * Loads the preference files into one structure, derives from it the list of settings to write,
 * and sends one setting through the new server's client. Loading stops at the first failure.
 * Settings() notes for a setting the first file that has no record, and WriteSetting() takes the
 * first record of each file without looking, so a caller must pass over a setting whose `empty` is
 * not blank. The security view is the exception: its two files are optional one by one.
 */
#include "usecase/datadir/preference_files.hpp"

#include <filesystem>

#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/import_files.hpp"

namespace kmt::usecase {

namespace {

// Leaves both `list` and `records` untouched when a missing file is allowed, so such a file looks
// the same as one holding null.
template <class T>
Result<void> load(const std::string& data_path, PreferenceFile<T>& file, bool missing_is_empty) {
    if (missing_is_empty && !dataFileThere(data_path, file.source)) return Ok();
    auto list = readList(data_path, file.source);
    if (!list) return list.error();
    file.list = std::move(list.value());
    // `list` keeps the difference between null and an empty list, while `records` is a copy that
    // is empty in both cases and lets the checks ask one question.
    if (file.list) file.records = *file.list;
    return Ok();
}

// The first of the files without a record, or empty.
template <class... Files>
std::string_view firstEmpty(const Files&... files) {
    // The fold runs from left to right and keeps the first name it finds. If the first of three
    // files has a record and the other two have none, the result is the second file's name; if all
    // have one, it stays empty.
    std::string_view empty;
    ((empty = !empty.empty() ? empty : (files.Empty() ? files.source.name : std::string_view())), ...);
    return empty;
}

}  // namespace

Result<PreferenceFiles> ReadPreferenceFiles(const std::string& data_path, bool missing_is_empty) {
    PreferenceFiles f;
    Result<void> loaded = Ok();
    // Once `loaded` holds an error the conditional no longer calls load, so later files are not
    // opened and the first error is the one returned.
    const auto each = [&](auto&... files) {
        ((loaded = loaded ? load(data_path, files, missing_is_empty) : loaded), ...);
    };
    each(f.preference, f.access, f.background, f.passwordPolicy, f.suppress, f.deviceAlias, f.linkThresholds,
         f.linkColors, f.managementInterfaces, f.syslog, f.syslogStatus, f.email, f.securityView,
         f.securityViewItems, f.bottomLabel);
    if (!loaded) return loaded.error();
    return f;
}

std::vector<Setting> Settings(const PreferenceFiles& f) {
    // Lists a write only for a file that has a record, so it holds none, one or two entries. The
    // setting's `empty` stays blank in each case, because a missing record is no obstacle here.
    std::vector<Write> securityView;
    if (!f.securityView.Empty()) securityView.push_back(Write::SecurityViewSettings);
    if (!f.securityViewItems.Empty()) securityView.push_back(Write::SecurityViewItems);
    return {
        {InfoOf(Write::PasswordPolicy).id,
         "password policy",
         firstEmpty(f.passwordPolicy),
         {Write::PasswordPolicy}},
        {InfoOf(Write::DeviceSettingsTemplate).id,
         "device settings template",
         firstEmpty(f.access),
         {Write::DeviceSettingsTemplate}},
        {InfoOf(Write::GlobalDeviceSettings).id,
         "global device settings",
         firstEmpty(f.linkThresholds, f.managementInterfaces),
         {Write::GlobalDeviceSettings}},
        {InfoOf(Write::SystemSettings).id,
         "system settings",
         firstEmpty(f.syslog, f.syslogStatus, f.email),
         {Write::SystemSettings}},
        {InfoOf(Write::AppearanceSettings).id,
         "appearance settings",
         firstEmpty(f.preference, f.linkColors, f.background),
         {Write::AppearanceSettings}},
        {InfoOf(Write::DeviceSettings).id,
         "device settings",
         firstEmpty(f.deviceAlias, f.preference),
         {Write::DeviceSettings}},
        {InfoOf(Write::TableSpacing).id,
         "table spacing settings",
         firstEmpty(f.preference),
         {Write::TableSpacing}},
        {InfoOf(Write::TopologyStyle).id, "topology style", firstEmpty(f.preference), {Write::TopologyStyle}},
        {InfoOf(Write::SecurityViewSettings).id, "security view settings", {}, std::move(securityView)},
        {InfoOf(Write::BottomLabel).id,
         "bottom lable settings",
         firstEmpty(f.bottomLabel),
         {Write::BottomLabel}},
    };
}

// For a setting other than the security view, `setting.empty` must be blank: front() on an empty
// `records` is undefined behaviour.
Result<void> WriteSetting(Sorn& sorn, const Setting& setting, const PreferenceFiles& f) {
    // The security view settings are one write of both records; each goes only when its file
    // holds one.
    if (setting.key == InfoOf(Write::SecurityViewSettings).id)
        return sorn.PutSecurityViewSettings(f.securityView.list, f.securityViewItems.list);
    // The security view has to be dealt with before this point, as its `writes` may be empty and
    // front() needs an entry. The other settings have exactly one write.
    switch (setting.writes.front()) {
        case Write::PasswordPolicy:
            return sorn.PutPasswordPolicy(f.passwordPolicy.records.front());
        case Write::DeviceSettingsTemplate:
            return sorn.PutDeviceSettingsTemplate(f.access.records.front());
        case Write::GlobalDeviceSettings:
            return sorn.PutGlobalDeviceSettings(f.linkThresholds.records.front(),
                                                f.managementInterfaces.records.front());
        case Write::SystemSettings:
            return sorn.PutSystemSettings(f.syslog.records.front(), f.syslogStatus.records.front(),
                                          f.email.records.front());
        case Write::AppearanceSettings:
            return sorn.PutAppearanceSettings(f.preference.records.front(), f.linkColors.records.front(),
                                              f.background.records.front());
        case Write::DeviceSettings:
            return sorn.PutPreferenceDeviceSettings(f.deviceAlias.records.front(),
                                                    f.preference.records.front());
        case Write::TableSpacing:
            return sorn.PutTableSpacingSettings(f.preference.records.front());
        case Write::TopologyStyle:
            return sorn.PutTopologyStyle(f.preference.records.front());
        case Write::BottomLabel:
            return sorn.PutBottomLabelSetting(f.bottomLabel.records.front());
        // Reached by a Setting built elsewhere whose first write has no case above; the error
        // names that write.
        default:
            return Errorf("%s is no setting", InfoOf(setting.writes.front()).id);
    }
}

}  // namespace kmt::usecase
