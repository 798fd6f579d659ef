// The import of the site-wide settings and the display preferences from the fifteen preference files.
#include <functional>
#include <map>

#include "log/log.hpp"
#include "usecase/datadir/preference_files.hpp"
#include "usecase/migrate/import.hpp"

namespace kmt::usecase {

Result<void> Import::ProcessPreferenceFiles() {
    // Every file is read and decoded before anything is sent.
    auto read = ReadPreferenceFiles(dataPath_);
    if (!read) return read.error();
    const PreferenceFiles& f = read.value();

    // Each write is built from the first record of each of its files.
    const std::map<Write, std::function<Result<void>()>> puts = {
        {Write::PasswordPolicy, [&] { return sorn_.PutPasswordPolicy(f.passwordPolicy.records.front()); }},
        {Write::DeviceSettingsTemplate,
         [&] { return sorn_.PutDeviceSettingsTemplate(f.access.records.front()); }},
        {Write::GlobalDeviceSettings,
         [&] {
             return sorn_.PutGlobalDeviceSettings(f.linkThresholds.records.front(),
                                                  f.managementInterfaces.records.front());
         }},
        {Write::SystemSettings,
         [&] {
             return sorn_.PutSystemSettings(f.syslog.records.front(), f.syslogStatus.records.front(),
                                            f.email.records.front());
         }},
        {Write::AppearanceSettings,
         [&] {
             return sorn_.PutAppearanceSettings(f.preference.records.front(), f.linkColors.records.front(),
                                                f.background.records.front());
         }},
        {Write::DeviceSettings,
         [&] {
             return sorn_.PutPreferenceDeviceSettings(f.deviceAlias.records.front(),
                                                      f.preference.records.front());
         }},
        {Write::TableSpacing, [&] { return sorn_.PutTableSpacingSettings(f.preference.records.front()); }},
        {Write::TopologyStyle, [&] { return sorn_.PutTopologyStyle(f.preference.records.front()); }},
        {Write::BottomLabel, [&] { return sorn_.PutBottomLabelSetting(f.bottomLabel.records.front()); }},
    };
    // The security view settings are one write of both records; each goes only when its file holds one.
    const auto securityView = [&] {
        return sorn_.PutSecurityViewSettings(f.securityView.list, f.securityViewItems.list);
    };

    const auto settings = Settings(f);
    const KindFates* decided = fates(Kind::Settings);
    tally().Count(Kind::Settings, Outcome::Read, static_cast<std::int64_t>(settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& setting = settings[i];
        const RecordFate* fate =
            decided != nullptr && i < decided->records.size() ? &decided->records[i] : nullptr;
        if (!setting.empty.empty()) {
            log::Get().Warnf("%s holds no record, import %s skipped", std::string(setting.empty),
                             std::string(setting.name));
            tally().CountNamed(Kind::Settings, Reason::SettingFileEmpty,
                               {setting.key, setting.name, setting.empty});
            continue;
        }
        if (fate != nullptr && fate->fate != Fate::Create && fate->fate != Fate::Update) {
            countDecided(*fate);
            continue;
        }
        const bool security = setting.key == InfoOf(Write::SecurityViewSettings).id;
        Result<void> put = security ? securityView() : puts.at(setting.writes.front())();
        if (!put) return created(Kind::Settings, std::move(put));
        tally().Count(Kind::Settings,
                      fate != nullptr && fate->fate == Fate::Update ? Outcome::Updated : Outcome::Created);
        log::Get().Infof("import %s success", std::string(setting.name));
    }
    return Ok();
}

}  // namespace kmt::usecase
