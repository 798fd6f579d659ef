// The import of the site-wide settings and the display preferences from the fifteen preference files.
#include "log/log.hpp"
#include "usecase/datadir/preference_files.hpp"
#include "usecase/migrate/import.hpp"

namespace kmt::usecase {

Result<void> Import::ProcessPreferenceFiles() {
    // Every file is read and decoded before anything is sent.
    auto read = ReadPreferenceFiles(dataPath_);
    if (!read) return read.error();
    const PreferenceFiles& f = read.value();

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
        (void)sorn_.SentDigest();
        Result<void> put = WriteSetting(sorn_, setting, f);
        if (!put) return created(Kind::Settings, std::move(put));
        // The security view settings with neither record send nothing: there is nothing to record.
        if (!setting.writes.empty())
            if (auto r = journalWrite(Kind::Settings, std::string(setting.key), std::string(setting.name),
                                      setting.writes.front());
                !r)
                return r;
        tally().Count(Kind::Settings,
                      fate != nullptr && fate->fate == Fate::Update ? Outcome::Updated : Outcome::Created);
        log::Get().Infof("import %s success", std::string(setting.name));
    }
    return Ok();
}

}  // namespace kmt::usecase
