#include "usecase/migrate/import.hpp"

#include <algorithm>
#include <iterator>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/datadir/validate.hpp"
#include "usecase/modules/server_data_root.hpp"

namespace kmt::usecase {

Import::Import(Sorn& sorn, ImportSettings settings, modules::DB db, bool isNextVersion)
    : sorn_(sorn),
      settings_(std::move(settings)),
      dataPath_(settings_.dataPath),
      target_(settings_.target),
      db_(std::move(db)),
      isNextVersion_(isNextVersion) {
    target_.site = sorn_.SiteID();
}

Result<AcceptedInstallation> AcceptImportInstallation(const modules::Installation& installation,
                                                      const std::string& data_path) {
    const auto& version = installation.version;
    if (!version) return version.error();
    const std::string& text = version.value();
    if (std::find(std::begin(k_acceptedImportVersions), std::end(k_acceptedImportVersions), text) ==
        std::end(k_acceptedImportVersions)) {
        return Errorf(
            "target version not match, it should be 1.1, 1.2.0, 1.3.0, 1.4.0, 1.4.1, 1.5.0 , 1.6.0, 1.6.1 or "
            "1.7.0, but got %s",
            text);
    }
    log::Get().Infof("target version: %s match", text);
    const auto& db = installation.database;
    if (!db) return db.error();
    // The installed version decides the account generation: 1.7.0 and above is the second one.
    auto next = entity::IsNextVersion(text);
    if (!next) return next.error();
    // A whole import refuses such a directory in its checks; the other paths go on, but say so.
    for (const auto& warning : DataDirectoryWarnings(data_path)) log::Get().Warn(warning);
    return AcceptedInstallation{db.value(), next.value()};
}

Result<std::unique_ptr<Import>> NewImport(Sorn& sorn, ImportSettings settings) {
    auto accepted = AcceptImportInstallation(settings.installation, settings.dataPath);
    if (!accepted) return accepted.error();
    std::vector<JournalEntry> journal;
    if (settings.journal != nullptr) {
        auto loaded = settings.journal->Load();
        if (!loaded) return loaded.error();
        journal = std::move(loaded.value());
    }
    auto import =
        std::make_unique<Import>(sorn, std::move(settings), std::move(accepted->db), accepted->nextVersion);
    if (import->settings_.resume) {
        import->journalIndex_ = JournalIndex(journal, import->target_);
        if (auto decided = import->Decide(); !decided) return decided.error();
        // The data directory's copy is made whole before the first write, also when none follows.
        if (import->settings_.journal != nullptr)
            if (auto prepared = import->settings_.journal->Prepare(); !prepared)
                return Errorf("%s: %s", import->settings_.journalFile, prepared.error().message);
    } else if (import->settings_.expectWhole) {
        import->ExpectWhole();
    }
    return import;
}

Result<void> Import::Decide() {
    auto data = ReadDataContents(dataPath_);
    if (!data) return data.error();
    auto target = ReadTargetView(sorn_, isNextVersion_);
    if (!target) return target.error();
    if (!data->apiKeys.empty()) {
        auto names = apiKeyNames();
        if (!names) return names.error();
        target->apiKeys = std::move(names.value());
    }
    const auto root = settings_.dataRoot ? settings_.dataRoot() : modules::ServerDataRoot();
    target->configCenterFiles = ReadConfigCenterDisk(data->configCenters, root.value_or(""));
    if (!settings_.assumeNoneImported)
        if (const auto doubt =
                EarlierImportDoubt(data.value(), target.value(), journalIndex_,
                                   settings_.journalFile.empty() ? std::string(DataDirectory::k_journal)
                                                                 : settings_.journalFile);
            !doubt.empty())
            return Errorf("earlier import: %s", doubt);
    auto digests = RehearseWrites(sorn_, data.value(), target.value(), journalIndex_);
    if (!digests) return digests.error();
    DecideOptions options;
    options.digests = &digests.value();
    options.resend = settings_.resend;
    options.retryInDoubt = settings_.retryInDoubt;
    decisions_ = usecase::Decide(data.value(), journalIndex_, target.value(), DecideMode::Resume, options);
    tally().Expect(Estimate(*decisions_, isNextVersion_));
    return Ok();
}

void Import::ExpectWhole() {
    auto data = ReadDataContents(dataPath_);
    if (!data) {
        log::Get().Debugf("no estimate of the whole run: %s", data.error().message);
        return;
    }
    // Only what the run reads itself (users, API keys) tells it what is there: unread, every
    // record counts as created, as the run's own order of writes has it.
    const Decisions decisions = usecase::Decide(data.value(), {}, {}, DecideMode::Part);
    tally().Expect(Estimate(decisions, isNextVersion_));
}

const KindFates* Import::fates(Kind kind) const {
    return decisions_ ? &decisions_->Of(kind) : nullptr;
}

void Import::countDecided(const RecordFate& fate) const {
    // A change no write carries is told and counted as drift: the administrator makes it by hand.
    if (!fate.drift.empty()) {
        log::Get().Warnf("import %s %s: %s: %s", KindName(fate.kind), fate.name, ReasonText(Reason::Drift),
                         fate.DriftText());
        tally().CountNamed(fate.kind, Reason::Drift, {fate.key, fate.name, fate.DriftText()});
        if (fate.fate == Fate::There) return;
    }
    switch (fate.fate) {
        case Fate::Create:
            break;
        case Fate::Update:
            tally().Count(fate.kind, Outcome::Updated);
            break;
        case Fate::There:
        case Fate::LeftBehind:
        case Fate::NotTranslatable:
        case Fate::Conflict:
        case Fate::InDoubt:
            if (fate.reason) tally().CountNamed(fate.kind, *fate.reason, {fate.key, fate.name, fate.detail});
            break;
    }
    if (fate.fate == Fate::InDoubt)
        log::Get().Warnf("%s %s in doubt: %s", KindName(fate.kind), fate.name, fate.detail);
}

Result<void> Import::settleDoubt(const RecordFate& fate) {
    if (fate.doubtSince.empty() || (fate.fate != Fate::There && fate.fate != Fate::Update)) return Ok();
    log::Get().Infof("%s %s: in doubt since %s, found on the new server", KindName(fate.kind), fate.name,
                     fate.doubtSince);
    return journal(fate.kind, fate.key, fate.name, fate.newID);
}

void Import::creationFailed(Kind kind, const std::string& key, const std::string& name, const Error& error) {
    failed_.insert({kind, key});
    if (error.in_doubt) {
        log::Get().Warnf("%s %s in doubt: %s", KindName(kind), name, error.message);
        return;
    }
    // Nothing was created: the intent is closed. Should that line not reach the disk, the next run
    // finds the intent and settles it as a doubt, which is the safe side.
    if (auto r = journal(kind, key, name, 0, JournalPhase::Refused); !r) log::Get().Warn(r.error().message);
}

void Import::dependentFailed(Kind kind, const std::string& key, const std::string& name,
                             const std::string& what) {
    failed_.insert({kind, key});
    const std::string why = what + " did not arrive";
    log::Get().Errorf("%s %s not sent: %s", KindName(kind), name, why);
    tally().CountNamed(kind, Reason::DependsOnFailed, {key, name, why});
}

Result<void> Import::followUp(Kind kind, const RecordFate* fate, Result<void> result) {
    if (result) return result;
    if (fate == nullptr || decisions_ == std::nullopt) return completed(kind, std::move(result));
    const Error& error = result.error();
    if (!failedEarlier(fate->kind, fate->key)) {
        // Counted once: what it was counted as moves to the failure.
        tally().Count(fate->kind, fate->fate == Fate::Create ? Outcome::Created : Outcome::Updated, -1);
        tally().CountNamed(fate->kind, ServerFailure(error), {fate->key, fate->name, error.message});
        log::Get().Errorf("%s %s fail: %s", KindName(fate->kind), fate->name, error.message);
        failed_.insert({fate->kind, fate->key});
    }
    if (error.stoppedBy != 0) return result;
    return Ok();
}

Result<void> Import::Done() {
    return sorn_.LogOut();
}

Result<DeviceIDMap> Import::GetNewDeviceIDMap() {
    return sorn_.GetNewDeviceIDMap();
}

std::string Import::path(const std::string& file) const {
    return DataDirectory(dataPath_).File(file);
}

Result<void> Import::created(Kind kind, Result<void> result) const {
    if (result)
        tally().Count(kind, Outcome::Created);
    else
        tally().Count(kind, ServerFailure(result.error()));
    return result;
}

Result<void> Import::completed(Kind kind, Result<void> result) const {
    if (!result) tally().Count(kind, ServerFailure(result.error()));
    return result;
}

Result<void> Import::journal(Kind kind, const std::string& key, const std::string& name, std::int64_t new_id,
                             JournalPhase phase) {
    return journal(kind, key, name, new_id, std::nullopt, {}, phase);
}

Result<void> Import::journalCreation(Kind kind, const std::string& key, const std::string& name,
                                     std::int64_t new_id) {
    return journal(kind, key, name, new_id, std::nullopt, sorn_.SentDigest());
}

Result<void> Import::journalWrite(Kind kind, const std::string& key, const std::string& name, Write write,
                                  std::int64_t new_id) {
    return journal(kind, key, name, new_id, write, sorn_.SentDigest());
}

Result<void> Import::sendWrite(Kind kind, const std::string& key, const std::string& name, Write write,
                               std::int64_t new_id, const std::function<Result<void>()>& call) {
    return sendWrite(kind, nullptr, key, name, write, new_id, call);
}

Result<void> Import::sendWrite(Kind kind, const RecordFate* fate, const std::string& key,
                               const std::string& name, Write write, std::int64_t new_id,
                               const std::function<Result<void>()>& call) {
    (void)sorn_.SentDigest();
    auto result = call();
    // A failure is the record's (followUp); only what the server accepted is journalled.
    if (!result) return followUp(kind, fate, std::move(result));
    return journalWrite(kind, key, name, write, new_id);
}

Result<void> Import::journal(Kind kind, const std::string& key, const std::string& name, std::int64_t new_id,
                             std::optional<Write> op, std::string digest, JournalPhase phase) {
    if (settings_.journal == nullptr) return Ok();
    JournalEntry entry{settings_.journalClock ? settings_.journalClock() : IsoLocalTimeNow(),
                       target_,
                       kind,
                       key,
                       name,
                       new_id,
                       op,
                       std::move(digest),
                       phase};
    if (auto r = settings_.journal->Record(entry); !r)
        return Errorf("record %s %s in %s: %s", KindName(kind), key, DataDirectory::k_journal,
                      r.error().message);
    return Ok();
}

Sleeper& Import::sleeper() {
    return settings_.sleeper ? *settings_.sleeper : DefaultSleeper();
}

Result<std::map<std::int64_t, entity::Device>> Import::ParseDeviceFile() {
    return readMap(dataPath_, k_devicesFile, &entity::Device::ID);
}

Result<std::map<std::string, entity::DeviceAccessSetting>> Import::ParseDeviceAccessSettingFile() {
    return readMap(dataPath_, k_deviceAccessSettingFile, &entity::DeviceAccessSetting::IP);
}

Result<entity::Access> Import::getGlobalAccessSetting() {
    auto access = readVector(dataPath_, k_accessFile);
    if (!access) return access.error();
    if (access->empty()) return Errorf("%s is empty", k_accessFile.name);
    return std::move(access->front());
}

Result<Import::DeviceTranslation> Import::readDeviceTranslation() {
    auto devices = ParseDeviceFile();
    if (!devices) return devices.error();
    auto newIDs = sorn_.GetNewDeviceIDMap();
    if (!newIDs) return newIDs.error();
    return DeviceTranslation{std::move(devices.value()), std::move(newIDs.value())};
}

Result<std::vector<entity::Link>> Import::ParseLinkFiles() {
    auto links = readVector(dataPath_, k_linksFile);
    if (!links) return links.error();
    return std::move(links.value());
}

}  // namespace kmt::usecase
