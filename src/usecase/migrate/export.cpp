#include "usecase/migrate/export.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/export_mark.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace {

const char k_version_mismatch[] = "current version not match v3.2.8, v3.2.9, v3.2.11 or v3.2.13";

// The eighteen threshold values proper; a link's record and the site-wide one carry different ids.
bool sameThresholds(const entity::LinkThresholds& a, const entity::LinkThresholds& b) {
    auto values = [](const entity::LinkThresholds& t) {
        return std::tie(t.LinkDownSeverity, t.LinkUpSeverity, t.BandwidthOverSeverity,
                        t.BandwidthOverThreshold, t.BandwidthBelowSeverity, t.BandwidthBelowThreshold,
                        t.PacketErrorSeverity, t.PacketErrorThreshold, t.SfpTxBelowSeverity,
                        t.SfpTxBelowThreshold, t.SfpRxBelowSeverity, t.SfpRxBelowThreshold,
                        t.SfpTempOverSeverity, t.SfpTempOverThreshold, t.SfpVoltBelowSeverity,
                        t.SfpVoltBelowThreshold, t.SfpVoltOverSeverity, t.SfpVoltOverThreshold);
    };
    return values(a) == values(b);
}

// Marks the data directory unfinished with the name of each operation before it starts, and puts
// the files of each operation on disk when the operation ends, however it ended: one flush for
// the thousands of small files an export writes instead of one per file. The mark goes only when
// the front end finds the whole export on disk.
class FlushingExport final : public ExportUseCase {
public:
    explicit FlushingExport(std::unique_ptr<Export> inner) : inner_(std::move(inner)) {}

    Result<void> Done() override { return inner_->Done(); }
    Result<void> ExportAPIKeys() override {
        return step("ExportAPIKeys", [&] { return inner_->ExportAPIKeys(); });
    }
    Result<void> ExportActions() override {
        return step("ExportActions", [&] { return inner_->ExportActions(); });
    }
    Result<void> ExportConfigCenter() override {
        return step("ExportConfigCenter", [&] { return inner_->ExportConfigCenter(); });
    }
    Result<void> ExportCustomEvent() override {
        return step("ExportCustomEvent", [&] { return inner_->ExportCustomEvent(); });
    }
    Result<void> ExportDevices() override {
        return step("ExportDevices", [&] { return inner_->ExportDevices(); });
    }
    Result<entity::List<entity::Group>> ExportGroup() override {
        return step("ExportGroup", [&] { return inner_->ExportGroup(); });
    }
    Result<void> ExportJobs() override {
        return step("ExportJobs", [&] { return inner_->ExportJobs(); });
    }
    Result<void> ExportLinks(const std::vector<std::int64_t>& group_ids) override {
        return step("ExportLinks", [&] { return inner_->ExportLinks(group_ids); });
    }
    Result<void> ExportNotifications() override {
        return step("ExportNotifications", [&] { return inner_->ExportNotifications(); });
    }
    Result<void> ExportPreference() override {
        return step("ExportPreference", [&] { return inner_->ExportPreference(); });
    }
    Result<void> ExportUsers() override {
        return step("ExportUsers", [&] { return inner_->ExportUsers(); });
    }

private:
    // The mark goes behind what the writer holds, on disk before any file of the operation; the
    // flush goes behind the operation's files and is made even after a failure, which then has been
    // told already.
    template <class Operation>
    auto step(std::string_view name, Operation operation) -> decltype(operation()) {
        WriteBehind& behind = inner_->behind();
        if (auto marked = behind.Then([path = inner_->dataPath(),
                                       name = std::string(name)] { return MarkExportUnfinished(path, name); },
                                      WriteBehind::Weight::Heavy);
            !marked)
            return marked.error();
        auto result = operation();
        const bool succeeded = result.has_value();
        auto flush = behind.Then(
            [path = inner_->dataPath(), succeeded]() -> Result<void> {
                auto flushed = platform::FlushFileSystem(path);
                if (!succeeded) return Ok();
                return flushed;
            },
            WriteBehind::Weight::Heavy, WriteBehind::AfterFailure::Runs);
        if (result && !flush) return flush.error();
        return result;
    }

    std::unique_ptr<Export> inner_;
};

}  // namespace

Export::Export(ThreeX& threeX, std::string dataPath, modules::DB db, Sleeper& sleeper, Tally* tally,
               WrittenDigests* digests, WriteBehind* behind)
    : threeX_(threeX),
      dataPath_(std::move(dataPath)),
      db_(std::move(db)),
      sleeper_(sleeper),
      tally_(tally ? *tally : Untallied()),
      digests_(digests),
      behind_(behind ? *behind : WrittenNow()) {}

Result<void> Export::Done() {
    return threeX_.LogOut();
}

Result<void> Export::ExportPreference() {
    const std::function<Result<void>()> reads[] = {
        settingRead(&ThreeX::GetPreferenceSetting, k_preferenceFile),
        settingRead(&ThreeX::GetAccessSetting, k_accessFile),
        settingRead(&ThreeX::GetBackgroundSetting, k_backgroundFile),
        settingRead(&ThreeX::GetPasswordPolicySetting, k_passwordPolicyFile),
        settingRead(&ThreeX::GetSuppressSettings, k_suppressFile),
        settingRead(&ThreeX::GetDeviceAlias, k_deviceAliasFile),
        settingRead(&ThreeX::GetLinkThresholds, k_linkThresholdsFile),
        settingRead(&ThreeX::GetLinkColors, k_linkColorsFile),
        settingRead(&ThreeX::GetManagementInterfaces, k_managementInterfacesFile),
        settingRead(&ThreeX::GetSyslog, k_syslogFile, k_syslogStatusFile),
        settingRead(&ThreeX::GetEmail, k_emailFile),
        settingRead(&ThreeX::GetSecurityViewSetting, k_securityViewFile, k_securityViewItemsFile),
        settingRead(&ThreeX::GetBottomLabelSetting, k_bottomLabelFile),
    };
    for (const auto& read : reads) {
        if (auto failed = failedBehind()) return *failed;
        if (auto r = read(); !r) return r;
    }
    return Ok();
}

Result<entity::List<entity::Group>> Export::ExportGroup() {
    auto groups = threeX_.GetGroupSetting(dataPath_);
    if (!groups) return groups.error();
    if (auto r = keepRead(Kind::Groups, k_groupsFile, *groups); !r) return r.error();
    auto backgrounds = threeX_.GetGroupBackgroundSetting(dataPath_);
    if (!backgrounds) return backgrounds.error();
    if (auto r = writeDataFile(k_groupBackgroundFile, std::move(*backgrounds)); !r) return r.error();
    return std::move(*groups);
}

Result<void> Export::ExportDevices() {
    auto devices = threeX_.GetAllDevices();
    if (!devices) return devices.error();
    tally_.Count(Kind::Devices, Outcome::Read, RecordCount(*devices));
    entity::List<entity::DeviceAccessSetting> settings;
    if (devices->has_value()) {
        for (auto& device : **devices) {
            if (auto failed = failedBehind()) return *failed;
            if (const auto icon = CustomIconName(device.IconURL); !icon.empty()) {
                if (auto r = threeX_.GetDeviceIcon(dataPath_, icon); !r)
                    log::Get().Warnf("get device icon error %s %s\n", device.IP, r.error().message);
                tally_.Refers(Kind::Devices, std::string(k_deviceIconDir) + "/" + icon, device.IP);
            }
            auto access = threeX_.GetDeviceAccessSetting(device.IP);
            if (!access) return access.error();
            device.IcmpPollingInterval = access->IcmpPollingInterval;
            device.SnmpPollingInterval = access->SnmpPollingInterval;
            device.IcmpUnreachableWarningThreshold = access->IcmpUnreachableWarningThreshold;
            device.SnmpUnreachableWarningThreshold = access->SnmpUnreachableWarningThreshold;
            device.SnmpUsername = access->SnmpUsername;
            device.SnmpVersion = access->SnmpVersion;
            device.ReadCommunity = access->ReadCommunity;
            device.WriteCommunity = access->WriteCommunity;
            device.Snmpv3SecurityLevel = access->Snmpv3SecurityLevel;
            device.Snmpv3PrivacyProtocol = access->Snmpv3PrivacyProtocol;
            device.Snmpv3AuthenticationType = access->Snmpv3AuthenticationType;
            device.SnmpPassword = entity::DisplayForm(access->SnmpPassword);
            device.Snmpv3EncryptionKey = entity::DisplayForm(access->Snmpv3EncryptionKey);
            if (!settings) settings.emplace();
            settings->push_back(std::move(*access));
            tally_.Advanced(Kind::Devices);
        }
    }
    if (auto r = writeDataFile(k_deviceAccessSettingFile, std::move(settings)); !r) return r;
    const auto n = RecordCount(*devices);
    return keep(Kind::Devices, k_devicesFile, std::move(*devices), n);
}

Result<void> Export::ExportLinks(const std::vector<std::int64_t>& group_ids) {
    // Shared with its encoding, which runs behind the threshold reads.
    const auto links = std::make_shared<entity::List<entity::Link>>(std::in_place);
    for (const auto group_id : group_ids) {
        if (auto failed = failedBehind()) return *failed;
        auto group_links = threeX_.GetAllLink(group_id);
        if (!group_links) return group_links.error();
        if (group_links->has_value())
            for (auto& link : **group_links) (*links)->push_back(std::move(link));
    }
    const auto n = RecordCount(*links);
    tally_.Count(Kind::Links, Outcome::Read, n);
    // The list is the largest file of a run: it is encoded while the thresholds are read, and
    // written after their files as before.
    auto encoded = encodeBehind<entity::List<entity::Link>>(links);

    // Without the site-wide thresholds nothing can be compared, and the links themselves still matter.
    if (auto site_wide = threeX_.GetLinkThresholds(); site_wide) {
        const entity::LinkThresholds* reference =
            site_wide->has_value() && !(*site_wide)->empty() ? &(*site_wide)->front() : nullptr;
        for (const auto& link : **links) {
            if (auto failed = failedBehind()) return *failed;
            tally_.Advanced(Kind::Links);
            auto own = threeX_.GetLinkSingleThresholds(link.ID);
            if (!own) {
                // After a stop nothing more is asked: the links still to come are not read.
                if (own.error().stoppedBy != 0) {
                    tally_.Count(Kind::LinkThresholds, ServerFailure(own.error()));
                    return own.error();
                }
                tally_.Count(Kind::LinkThresholds, Reason::LegacyNotRead);
                continue;
            }
            tally_.Count(Kind::LinkThresholds, Outcome::Read);
            // An empty site-wide list leaves nothing to compare with: keep every link's own values.
            if (reference && sameThresholds(*own, *reference)) {
                tally_.Count(Kind::LinkThresholds, Reason::SiteWideThresholds);
                continue;
            }
            if (auto r = keep(Kind::LinkThresholds, LinkThresholdsFile(link.ID), std::move(*own), 1); !r)
                return r;
        }
    }
    return keepEncoded(Kind::Links, std::string(k_linksFile.name), std::move(encoded), n);
}

Result<void> Export::ExportConfigCenter() {
    auto records = threeX_.GetConfigCenter();
    if (!records) return records.error();
    std::int64_t files = 0;
    if (*records)
        for (const auto& record : **records)
            files += record.ConfigFiles ? RecordCount(*record.ConfigFiles) : 0;
    tally_.Count(Kind::ConfigCenterFiles, Outcome::Read, files);
    return keep(Kind::ConfigCenterFiles, k_configCenterFile, std::move(*records), files);
}

Result<void> Export::ExportCustomEvent() {
    return readAndKeep(Kind::CustomEvents, &ThreeX::GetCustomEvent, k_customEventFile);
}

Result<void> Export::ExportActions() {
    return readAndKeep(Kind::Actions, &ThreeX::GetActions, k_actionsFile);
}

Result<void> Export::ExportNotifications() {
    return readAndKeep(Kind::Notifications, &ThreeX::GetNotifications, k_notificationFile);
}

Result<void> Export::ExportJobs() {
    return readAndKeep(Kind::Jobs, &ThreeX::GetJobs, k_jobFile);
}

ExportSetup DefaultExportSetup(modules::Installation installation) {
    ExportSetup setup;
    setup.prepare_data_path = [dir = installation.programDir]() -> Result<std::string> {
        if (!dir) return dir.error();
        auto path = initialDataPath(*dir);
        if (!path) return path;
        // Unfinished from the directory's first file on.
        if (auto marked = MarkExportUnfinished(*path, "NewExport"); !marked) return marked.error();
        return path;
    };
    setup.installation = std::move(installation);
    return setup;
}

Result<std::unique_ptr<ExportUseCase>> NewExport(ThreeX& threeX, const ExportSetup& setup) {
    const auto& version = setup.installation.version;
    if (!version) return version.error();
    // Whole texts only: "v3.2.8" or "3.2.8 " come from installations this export was never checked against.
    const auto& supported = k_supported_export_versions;
    if (std::find(std::begin(supported), std::end(supported), *version) == std::end(supported))
        return Error{k_version_mismatch};
    const auto& db = setup.installation.database;
    if (!db) return db.error();
    auto data_path = setup.prepare_data_path();
    if (!data_path) return data_path.error();
    Sleeper& sleeper = setup.sleeper ? *setup.sleeper : DefaultSleeper();
    return std::unique_ptr<ExportUseCase>(std::make_unique<FlushingExport>(std::make_unique<Export>(
        threeX, std::move(*data_path), std::move(*db), sleeper, setup.tally, setup.digests, setup.behind)));
}

}  // namespace kmt::usecase
