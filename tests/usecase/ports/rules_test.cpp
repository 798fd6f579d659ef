// The reasons table and the rules of carriage every part of the program asks.
#include "usecase/ports/rules.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "usecase/ports/reasons.hpp"

namespace kmt::usecase {
namespace {

TEST(Reasons, EachReasonHasItsOutcomeWhetherItIsAProblemAndWhetherItIsRejected) {
    struct Row {
        Reason reason;
        std::string text;
        Outcome outcome;
        bool problem, rejected;
    };
    const Row rows[] = {
        {Reason::RootGroup, "the root group is the new server's own", Outcome::Ignored, false, true},
        {Reason::SiteWideThresholds, "equal to the site-wide link thresholds", Outcome::Ignored, false, true},
        {Reason::NotEmailAction, "not an e-mail action", Outcome::Ignored, false, true},
        // Left behind by design like its actions, not untranslatable.
        {Reason::NoEmailAction, "names no e-mail action", Outcome::Ignored, false, true},
        {Reason::JobKindNotMigrated, "job kind not migrated", Outcome::Ignored, false, true},
        {Reason::UnsafeFileName, "file name not usable on this host", Outcome::Ignored, false, true},
        {Reason::NotFirstConfigCenter, "not in the first config-center record", Outcome::Ignored, false,
         true},
        {Reason::SettingFileEmpty, "its settings file holds no record", Outcome::Ignored, false, true},
        // What an earlier run created is no reject.
        {Reason::InJournal, "recorded in the import journal", Outcome::Exists, false, false},
        {Reason::MatchedOnServer, "found on the new server", Outcome::Exists, false, false},
        {Reason::UserExists, "user already on the new server", Outcome::Exists, false, true},
        {Reason::APIKeyExists, "API key already in the database", Outcome::Exists, false, true},
        {Reason::LinkEndUnknown, "an end device is not in the data directory", Outcome::NotTranslatable, true,
         true},
        {Reason::DeviceNotOnServer, "names a device the new server does not have", Outcome::NotTranslatable,
         true, true},
        {Reason::NoRoleForAuthority, "no role on the new server for its authority", Outcome::NotTranslatable,
         true, true},
        // There, but the legacy site changed it where the new server has no write: the
        // administrator acts on it.
        {Reason::Drift, "drift the new server has no write for: disk full", Outcome::Exists, true, true},
        {Reason::KeyTaken, "in conflict with an object on the new server", Outcome::Failed, true, true},
        {Reason::Refused, "refused by the new server", Outcome::Failed, true, true},
        {Reason::NotWritten, "could not be written on this host: disk full", Outcome::Failed, true, true},
        {Reason::NotRead, "could not be read on this host: disk full", Outcome::Failed, true, true},
        {Reason::DataUnusable, "not usable as the data directory holds it: disk full", Outcome::Failed, true,
         true},
        {Reason::LegacyNotRead, "could not be read from the legacy server", Outcome::Failed, true, true},
        // A signal ends the run with its own status; the record is not failed.
        {Reason::StoppedBySigint, "stopped by SIGINT before the server answered", Outcome::Interrupted, false,
         true},
        {Reason::StoppedBySigterm, "stopped by SIGTERM before the server answered", Outcome::Interrupted,
         false, true},
        // Neither created nor refused: a problem until someone or the next run's reads settle it.
        {Reason::SentInDoubt, "sent, but its answer was lost: the new server may have applied it: disk full",
         Outcome::InDoubt, true, true},
        {Reason::InDoubtEarlier,
         "in doubt: an earlier run sent its creation and the answer was lost: disk full", Outcome::InDoubt,
         true, true},
        {Reason::JournalContradicted,
         "recorded in the import journal, but the new server shows otherwise: disk full", Outcome::Failed,
         true, true},
        {Reason::DependsOnFailed, "not sent: what it belongs to did not arrive: disk full", Outcome::Failed,
         true, true},
    };
    ASSERT_EQ(std::size(rows), k_reasonCount) << "one row per reason";
    std::set<std::string_view> ids;
    for (const auto& row : rows) {
        const auto& info = InfoOf(row.reason);
        SCOPED_TRACE(std::string(info.id));
        EXPECT_EQ(ReasonText(row.reason, "disk full"), row.text);
        EXPECT_EQ(info.outcome, row.outcome);
        EXPECT_EQ(info.problem, row.problem);
        EXPECT_EQ(info.rejected, row.rejected);
        EXPECT_TRUE(ids.insert(info.id).second) << "ids are unique";
    }
}

TEST(Reasons, AFailedRequestIsRefusedUnlessAStopRefusedItOrItsAnswerWasLost) {
    EXPECT_EQ(ServerFailure(Error{"403 forbidden"}), Reason::Refused);
    Error lost{"POST https://h/api/devices: Connection reset by peer"};
    lost.in_doubt = true;
    EXPECT_EQ(ServerFailure(lost), Reason::SentInDoubt);
    for (const auto& [signal, reason] :
         {std::pair{2, Reason::StoppedBySigint}, {15, Reason::StoppedBySigterm}}) {
        const StopRequest stop([signal = signal] { return signal; });
        const auto refused = stop.Check("POST https://h/api/devices");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(ServerFailure(refused.error()), reason);
    }
}

entity::Notification notification(std::optional<std::vector<std::int64_t>> actions) {
    entity::Notification n;
    n.Actions = std::move(actions);
    return n;
}

TEST(Rules, WhatIsLeftBehindByDesignAndWhatNamesSomethingMissing) {
    entity::Group root, group;
    root.Name = "Root";
    group.Name = "Lab";
    EXPECT_EQ(GroupLeftBehind(root), Reason::RootGroup);
    EXPECT_EQ(GroupLeftBehind(group), std::nullopt);

    entity::Action mail, script;
    mail.Type = entity::k_emailActionType;
    script.Type = 2;
    EXPECT_EQ(ActionLeftBehind(mail), std::nullopt);
    EXPECT_EQ(ActionLeftBehind(script), Reason::NotEmailAction);

    const auto carried = [](std::int64_t id) { return id == 7; };
    EXPECT_EQ(NotificationLeftBehind(notification(std::vector<std::int64_t>{3, 7}), carried), std::nullopt);
    EXPECT_EQ(NotificationLeftBehind(notification(std::vector<std::int64_t>{3}), carried),
              Reason::NoEmailAction);
    EXPECT_EQ(NotificationLeftBehind(notification(std::nullopt), carried), Reason::NoEmailAction);

    entity::Job import_job, backup;
    import_job.Action = entity::k_configImportJobAction;
    backup.Action = 1;
    EXPECT_EQ(JobLeftBehind(import_job), Reason::JobKindNotMigrated);
    EXPECT_EQ(JobLeftBehind(backup), std::nullopt);

    entity::ConfigCenterFile file, unsafe;
    file.MacAddr = "00:11";
    file.Filename = "running.cfg";
    unsafe.MacAddr = "00:11";
    unsafe.Filename = "..";
    EXPECT_EQ(ConfigCenterFileLeftBehind(0, file), std::nullopt);
    EXPECT_EQ(ConfigCenterFileLeftBehind(1, file), Reason::NotFirstConfigCenter);
    EXPECT_EQ(ConfigCenterFileLeftBehind(0, unsafe), Reason::UnsafeFileName);

    entity::Link link;
    link.FromPort = 0;
    link.ToPort = 3;
    EXPECT_EQ(LinkNamesMissing(link, "", "10.0.0.2"), Reason::LinkEndUnknown);
    EXPECT_EQ(LinkNamesMissing(link, "10.0.0.1", ""), std::nullopt);
    EXPECT_EQ(LinkName(link, "10.0.0.1", "10.0.0.2"), "10.0.0.1:0-10.0.0.2:3");
}

TEST(Rules, AConfigCenterFileLandsBelowTheDataRootInItsDevicesDirectory) {
    EXPECT_EQ(ConfigCenterFileDir("/srv/data/", "00:11").string(),
              "/srv/data/nms-platform/runtime/generic-processor/data/config_center/00:11");
    EXPECT_EQ(ConfigCenterDir("").string(), "nms-platform/runtime/generic-processor/data/config_center");
}

}  // namespace
}  // namespace kmt::usecase
