// The import of the site-wide settings and the display preferences from the fifteen preference files.
#include <functional>
#include <iterator>

#include "log/log.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::usecase {

namespace {

template <class T>
struct File {
    DataFile<T> source;
    std::vector<T> records;
    entity::List<T> list;
};

template <class T>
Result<void> load(const std::string& dataPath, File<T>& file) {
    auto list = readList(dataPath, file.source);
    if (!list) return list.error();
    file.list = std::move(list.value());
    if (file.list) file.records = *file.list;
    return Ok();
}

// A step needs the first record of each of its files; a file without one skips the step.
template <class... Files>
std::string_view firstEmpty(const Files&... files) {
    std::string_view empty;
    ((empty = !empty.empty() ? empty : (files.records.empty() ? files.source.name : std::string_view())),
     ...);
    return empty;
}

}  // namespace

Result<void> Import::ProcessPreferenceFiles() {
    File<entity::Preference> preference{k_preferenceFile};
    File<entity::Access> access{k_accessFile};
    File<entity::Background> background{k_backgroundFile};
    File<entity::PasswordPolicy> passwordPolicy{k_passwordPolicyFile};
    File<entity::Suppress> suppress{k_suppressFile};
    File<entity::DeviceAlias> deviceAlias{k_deviceAliasFile};
    File<entity::LinkThresholds> linkThresholds{k_linkThresholdsFile};
    File<entity::LinkColors> linkColors{k_linkColorsFile};
    File<entity::ManagementInterfaces> managementInterfaces{k_managementInterfacesFile};
    File<entity::Syslog> syslog{k_syslogFile};
    File<entity::SyslogStatus> syslogStatus{k_syslogStatusFile};
    File<entity::Email> email{k_emailFile};
    File<entity::SecurityView> securityView{k_securityViewFile};
    File<entity::SecurityViewItems> securityViewItems{k_securityViewItemsFile};
    File<entity::BottomLabel> bottomLabel{k_bottomLabelFile};

    // Every file is read and decoded before anything is sent.
    Result<void> loaded = Ok();
    const auto each = [&](auto& file) {
        if (loaded) loaded = load(dataPath_, file);
    };
    each(preference);
    each(access);
    each(background);
    each(passwordPolicy);
    each(suppress);
    each(deviceAlias);
    each(linkThresholds);
    each(linkColors);
    each(managementInterfaces);
    each(syslog);
    each(syslogStatus);
    each(email);
    each(securityView);
    each(securityViewItems);
    each(bottomLabel);
    if (!loaded) return loaded;

    // Each setting is one write built from the first record of its files.
    struct Setting {
        std::string_view empty;  // the first of its files without a record, or empty
        const char* what;
        const char* line;
        std::function<Result<void>()> put;
    };
    const Setting settings[] = {
        {firstEmpty(passwordPolicy), "password policy", "import password policy success",
         [&] { return sorn_.PutPasswordPolicy(passwordPolicy.records.front()); }},
        {firstEmpty(access), "device settings template", "import device settings template success",
         [&] { return sorn_.PutDeviceSettingsTemplate(access.records.front()); }},
        {firstEmpty(linkThresholds, managementInterfaces), "global device settings",
         "import global device settings success",
         [&] {
             return sorn_.PutGlobalDeviceSettings(linkThresholds.records.front(),
                                                  managementInterfaces.records.front());
         }},
        {firstEmpty(syslog, syslogStatus, email), "system settings", "import system settings success",
         [&] {
             return sorn_.PutSystemSettings(syslog.records.front(), syslogStatus.records.front(),
                                            email.records.front());
         }},
        {firstEmpty(preference, linkColors, background), "appearance settings",
         "import appearance settings success",
         [&] {
             return sorn_.PutAppearanceSettings(preference.records.front(), linkColors.records.front(),
                                                background.records.front());
         }},
        {firstEmpty(deviceAlias, preference), "device settings", "import device settings success",
         [&] {
             return sorn_.PutPreferenceDeviceSettings(deviceAlias.records.front(),
                                                      preference.records.front());
         }},
        {firstEmpty(preference), "table spacing settings", "import table spacing settings success",
         [&] { return sorn_.PutTableSpacingSettings(preference.records.front()); }},
        {firstEmpty(preference), "topology style", "import topology style success",
         [&] { return sorn_.PutTopologyStyle(preference.records.front()); }},
        {{},
         "security view settings",
         "import security view settings success",
         [&] { return sorn_.PutSecurityViewSettings(securityView.list, securityViewItems.list); }},
        {firstEmpty(bottomLabel), "bottom lable settings", "import bottom lable settings success",
         [&] { return sorn_.PutBottomLabelSetting(bottomLabel.records.front()); }},
    };
    tally().Count(Kind::Settings, Outcome::Read, static_cast<std::int64_t>(std::size(settings)));
    for (const auto& setting : settings) {
        if (!setting.empty.empty()) {
            log::Get().Warnf("%s holds no record, import %s skipped", std::string(setting.empty),
                             setting.what);
            tally().Count(Kind::Settings, Reason::SettingFileEmpty);
            continue;
        }
        if (auto r = created(Kind::Settings, setting.put()); !r) return r;
        log::Get().Info(setting.line);
    }
    return Ok();
}

}  // namespace kmt::usecase
