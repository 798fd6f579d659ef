// The import of the site-wide settings and the display preferences from the fifteen preference files.
#include <functional>
#include <iterator>

#include "base/format.hpp"
#include "log/log.hpp"
#include "usecase/import.hpp"
#include "usecase/import_files.hpp"

namespace kmt::usecase {

namespace {

// One preference file in two forms: `records` for the steps that need a first record, `list` for
// the step that passes on the list as decoded.
template <class T>
struct File {
    const char* name;
    std::vector<T> records;
    // May hold no list at all, which is different from an empty list; `records` is empty in both
    // cases.
    entity::List<T> list;
};

template <class T>
Result<void> load(const std::string& dataPath, File<T>& file) {
    auto list = readList<T>(Sprintf("%s/%s", dataPath, file.name));
    if (!list) return list.error();
    file.list = std::move(list.value());
    // Copied, not moved, because the security view step still needs `list` intact.
    if (file.list) file.records = *file.list;
    return Ok();
}

// A step needs the first record of each of its files; a file without one skips the step.
template <class... Files>
const char* firstEmpty(const Files&... files) {
    // The fold runs from left to right and keeps the first hit. With records in syslog.json but
    // none in syslogStatus.json and email.json, the result is "syslogStatus.json".
    const char* empty = nullptr;
    ((empty = empty ? empty : (files.records.empty() ? files.name : nullptr)), ...);
    return empty;
}

}  // namespace

// Sends the site-wide settings in a fixed order. A file that cannot be loaded stops the method
// before the first write, a file without records costs only the steps that need it, and a failed
// write ends the run. Settings sent before that failure are not taken back here.
Result<void> Import::ProcessPreferenceFiles() {
    File<entity::Preference> preference{"preference.json"};
    File<entity::Access> access{"access.json"};
    File<entity::Background> background{"background.json"};
    File<entity::PasswordPolicy> passwordPolicy{"passwordPolicy.json"};
    File<entity::Suppress> suppress{"suppress.json"};
    File<entity::DeviceAlias> deviceAlias{"deviceAlias.json"};
    File<entity::LinkThresholds> linkThresholds{"linkThresholds.json"};
    File<entity::LinkColors> linkColors{"linkColors.json"};
    File<entity::ManagementInterfaces> managementInterfaces{"managementInterfaces.json"};
    File<entity::Syslog> syslog{"syslog.json"};
    File<entity::SyslogStatus> syslogStatus{"syslogStatus.json"};
    File<entity::Email> email{"email.json"};
    File<entity::SecurityView> securityView{"securityview.json"};
    File<entity::SecurityViewItems> securityViewItems{"securityviewItem.json"};
    File<entity::BottomLabel> bottomLabel{"bottomLable.json"};

    // Every file is read and decoded before anything is sent.
    Result<void> loaded = Ok();
    // After the first failure the remaining calls do nothing, so `loaded` keeps the error of the
    // first file that failed.
    const auto each = [&](auto& file) {
        if (loaded) loaded = load(dataPath_, file);
    };
    // Four of the steps below need this file, so without a record in it appearance, device
    // settings, table spacing and topology style are all skipped.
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
        const char* empty;  // the first of its files without a record, or nullptr
        // Completes the warning for a skipped step, as in "deviceAlias.json holds no record,
        // import device settings skipped".
        const char* what;
        const char* line;
        // Runs only when `empty` is null. The calls to front() rely on that, as front() on an
        // empty vector is undefined behaviour.
        std::function<Result<void>()> put;
    };
    // The array order is the order of sending. Each entry must pass to firstEmpty every file whose
    // first record its `put` uses. Security view settings have nullptr there because they take
    // whole lists, so they are sent even when both files hold nothing. The lambdas refer to the
    // local files above and must not outlive this call.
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
        {nullptr, "security view settings", "import security view settings success",
         [&] { return sorn_.PutSecurityViewSettings(securityView.list, securityViewItems.list); }},
        {firstEmpty(bottomLabel), "bottom lable settings", "import bottom lable settings success",
         [&] { return sorn_.PutBottomLabelSetting(bottomLabel.records.front()); }},
    };
    // All ten settings count as read up front, including those skipped later: with only
    // bottomLable.json empty, the tally shows ten read and one ignored.
    tally().Count(Kind::Settings, Outcome::Read, static_cast<std::int64_t>(std::size(settings)));
    for (const auto& setting : settings) {
        if (setting.empty) {
            log::Get().Warnf("%s holds no record, import %s skipped", setting.empty, setting.what);
            tally().Count(Kind::Settings, Outcome::Ignored, 1, reason::k_settingFileEmpty);
            continue;
        }
        // `put` sends the setting first, and its result then goes through created() under
        // Kind::Settings. An error leaves the rest of the array unsent, and the success line is
        // logged only after this check.
        if (auto r = created(Kind::Settings, setting.put()); !r) return r;
        log::Get().Info(setting.line);
    }
    return Ok();
}

}  // namespace kmt::usecase
