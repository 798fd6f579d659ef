// Import: re-creates the content of the data directory on the new server, translating the legacy
// identifiers of groups, devices, links and actions into those the new server assigns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "base/stop.hpp"
#include "entity/entity.hpp"
#include "platform/directory.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/import_usecase.hpp"
#include "usecase/ports/rules.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/resume/decide.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

using GroupIDMap = IDMap;

// How long the API-key step waits for a lock on public.apikeys: the new server's own writes to
// the table take milliseconds; a lock held for a minute is a session that will not let go.
inline constexpr std::chrono::milliseconds k_apiKeysLockTimeout{60'000};

// What an import run may have replaced for tests; the shipped program uses the defaults.
struct ImportSettings {
    std::string dataPath = DataDirectory().Path();  // "data" in the working directory
    std::filesystem::path usersDir = k_usersDir;    // where the generated passwords are written
    Sleeper* sleeper = nullptr;                     // nullptr: the real pause
    // The installed version and database settings, as the run read them.
    modules::Installation installation;
    // The connection text for the new server's database; empty: built from the DB record.
    std::function<std::string(const modules::DB&)> connectionText;
    // Told what became of every record read; nullptr: nobody is told.
    Tally* tally = nullptr;
    // Where every creation the new server accepts is recorded, before the next request; nullptr:
    // nowhere. Its earlier lines are read when the use case is built: one that cannot be read
    // stops the run before anything is sent.
    Journal* journal = nullptr;
    // The server the journal lines name; the site is the one the client found.
    JournalTarget target;
    // Decide before the first write what becomes of every record, from the journal of this
    // server and its reads, and carry out exactly those decisions (the whole import, which
    // resumes a stopped one); otherwise every record is sent as the wizard sends it.
    bool resume = false;
    // Without `resume`: tell the tally the work of the whole run the wizard makes in the order of
    // writes every record is created by, decided from the data directory alone (no request is
    // added). The one-kind subcommands run one step of it and are told nothing.
    bool expectWhole = false;
    // With `resume`: every write is sent again whatever the journal's digests say; creations
    // still happen once.
    bool resend = false;
    // With `resume`: the kinds the new server offers no list of are created although no journal
    // knows the server and it holds groups or devices of the data directory already.
    bool assumeNoneImported = false;
    // The journal file beside the program, for messages.
    std::string journalFile;
    // With `resume`: a creation an earlier run left in doubt, of a kind the new server offers no
    // list of, is sent again (the administrator looked: it is not there).
    bool retryInDoubt = false;
    // The new server's data root, where the config-center files are compared with the data
    // directory's when the import decides; empty: the environment's.
    std::function<std::optional<std::string>()> dataRoot;
    // The time each journal line carries; empty: the local time now.
    std::function<std::string()> journalClock;
    // Once asked for, the API-key step sends no further statement and has the one the database
    // is working on cancelled; nullptr: it runs to its end.
    std::shared_ptr<const StopRequest> stop;
    // How long the API-key step waits for a lock another session holds on the key table.
    std::chrono::milliseconds apiKeysLockTimeout = k_apiKeysLockTimeout;
};

class Import final : public ImportUseCase {
public:
    Import(Sorn& sorn, ImportSettings settings, modules::DB db, bool isNextVersion);

    Result<void> Done() override;
    Result<DeviceIDMap> GetNewDeviceIDMap() override;
    Result<void> ImportAPIKeys() override;
    Result<void> ImportDevice() override;
    Result<void> ImportJob() override;
    Result<void> ImportLinks() override;
    Result<void> ImportUsers() override;
    Result<void> MoveDevice() override;
    Result<void> MoveGroup() override;
    Result<void> ProcessActionsFiles() override;
    Result<void> ProcessConfigCenterFiles() override;
    Result<void> ProcessCustomEventFiles() override;
    Result<GroupIDMap> ProcessGroupFiles() override;
    Result<void> ProcessNotificationsFiles() override;
    Result<void> ProcessPreferenceFiles() override;
    Result<GroupIDMap> LoadGroupMap() override;

    // The file readers the operations share.
    Result<std::map<std::int64_t, entity::Device>> ParseDeviceFile();
    Result<std::map<std::string, entity::DeviceAccessSetting>> ParseDeviceAccessSettingFile();
    Result<entity::Access> getGlobalAccessSetting();
    Result<std::vector<entity::Link>> ParseLinkFiles();
    // What a legacy device reference is translated with: the legacy devices and the new server's
    // identifiers by address. The file is read first, so a broken file stops before the request.
    struct DeviceTranslation {
        std::map<std::int64_t, entity::Device> devices;
        DeviceIDMap newIDs;
    };
    Result<DeviceTranslation> readDeviceTranslation();

    Result<void> ImportUsersV2();
    bool isNextVersion() const { return isNextVersion_; }
    // Reads what the decisions are made from (the data directory, the new server's lists, its
    // database's API keys, its disk) and decides; tells the tally the work they take. The whole
    // import does it once, when it is built, before its first write.
    Result<void> Decide();
    // Tells the tally the work of the whole run without resuming: every record created, the
    // journal and the new server left unread. A data directory that does not read tells nothing:
    // the step that reads the file says what is wrong with it.
    void ExpectWhole();
    // The decisions the run carries out; nullptr when it sends every record as the wizard does.
    const Decisions* decisions() const { return decisions_ ? &*decisions_ : nullptr; }
    const std::optional<GroupIDMap>& groupOldNewIDMap() const { return groupOldNewIDMap_; }

private:
    friend Result<std::unique_ptr<Import>> NewImport(Sorn& sorn, ImportSettings settings);

    // How one generation of the new server takes users: the names it holds already, why it
    // cannot take a user (empty, or no function: it can), and the call that creates one.
    struct UserGeneration {
        std::set<std::string> existing;
        std::function<std::optional<Reason>(const entity::User&)> refusal;
        std::function<Result<void>(const entity::User&, const std::string& password)> put;
    };
    Result<void> importUsersV1();
    // Reads the users file, asks the generation for its users and creates the missing ones.
    Result<void> importUsers(const std::function<Result<UserGeneration>()>& generationOf);
    Result<void> importLanguages(const std::vector<entity::User>& users);
    // The directory the password files go in, made where missing, refused when another user owns
    // it or may write to it.
    Result<platform::Directory> usersDirectory();
    std::string path(const std::string& file) const;
    Sleeper& sleeper();
    Tally& tally() const { return settings_.tally ? *settings_.tally : Untallied(); }
    // Reports a creation as created or failed and passes its result on.
    Result<void> created(Kind kind, Result<void> result) const;
    // Reports a later write to a record already created when it fails, and passes its result on.
    Result<void> completed(Kind kind, Result<void> result) const;
    // Records a creation the new server accepted in the journal (or, with `phase`, its intent
    // before the request, or its refusal), or a write after it (`op`).
    Result<void> journal(Kind kind, const std::string& key, const std::string& name, std::int64_t new_id = 0,
                         std::optional<Write> op = std::nullopt, std::string digest = {},
                         JournalPhase phase = JournalPhase::Created);
    Result<void> journal(Kind kind, const std::string& key, const std::string& name, std::int64_t new_id,
                         JournalPhase phase);
    // Records a creation with the digest of what its request sent (SentDigest since it was last
    // asked).
    Result<void> journalCreation(Kind kind, const std::string& key, const std::string& name,
                                 std::int64_t new_id = 0);
    // Records a write after the creation the new server accepted, with the digest of what it sent.
    Result<void> journalWrite(Kind kind, const std::string& key, const std::string& name, Write write,
                              std::int64_t new_id = 0);
    // Sends one write after a creation: forgets what was sent before, reports a failure (as
    // followUp does for `fate`: with decisions the record's one failure, and the run goes on) and
    // journals the write the server accepted.
    Result<void> sendWrite(Kind kind, const std::string& key, const std::string& name, Write write,
                           std::int64_t new_id, const std::function<Result<void>()>& call);
    Result<void> sendWrite(Kind kind, const RecordFate* fate, const std::string& key, const std::string& name,
                           Write write, std::int64_t new_id, const std::function<Result<void>()>& call);
    // A creation whose request failed: it did not arrive in this run, so nothing addressed to it
    // follows. A refusal, or a request a signal kept from going out, closes its intent; a lost
    // answer leaves it in doubt for the next run to settle.
    void creationFailed(Kind kind, const std::string& key, const std::string& name, const Error& error);
    // A record not sent because `what` it belongs to did not arrive in this run.
    void dependentFailed(Kind kind, const std::string& key, const std::string& name, const std::string& what);
    // A later write to a record (its placement, its account, its label). With decisions, a failure
    // is the record's one failure: counted failed (or in doubt) instead of created or updated, its
    // further writes not sent, and the run goes on; a stop still ends the step. Without them the
    // failure ends the step, as the wizard's order has it.
    Result<void> followUp(Kind kind, const RecordFate* fate, Result<void> result);
    // A record decided there whose creation an earlier run left in doubt and the reads found: its
    // creation is journalled as accepted.
    Result<void> settleDoubt(const RecordFate& fate);
    // The decisions of one kind, when the run carries out decisions; nullptr otherwise.
    const KindFates* fates(Kind kind) const;
    // Counts a record decided not to be created: there (updated when writes are sent for it), left
    // behind, not translatable or in conflict.
    void countDecided(const RecordFate& fate) const;
    // Records whose creation failed in this run: the writes that follow it are not sent.
    bool failedEarlier(Kind kind, const std::string& key) const { return failed_.count({kind, key}) > 0; }
    bool failedEarlier(Kind kind, std::int64_t legacy) const {
        return failedEarlier(kind, std::to_string(legacy));
    }
    Result<std::set<std::string>> apiKeyNames();

    Sorn& sorn_;
    ImportSettings settings_;
    std::string dataPath_;
    std::optional<GroupIDMap> groupOldNewIDMap_;
    JournalTarget target_;
    JournalIndex journalIndex_;
    std::optional<Decisions> decisions_;
    std::set<std::pair<Kind, std::string>> failed_;
    modules::DB db_;
    bool isNextVersion_ = false;
};

// The installed new-server versions the import accepts.
inline constexpr std::string_view k_acceptedImportVersions[] = {
    "1.1", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.4.1", "1.5.0", "1.6.0", "1.6.1", "1.7.0", "1.7.1", "1.7.2",
};

// The installation as the import takes it: the database settings, and whether the installed
// version is of the second account generation.
struct AcceptedInstallation {
    modules::DB db;
    bool nextVersion = false;
};
// What the import checks before it is built, and the read-only looks before they read: the
// installed new-server version is one the import accepts (logged) and the database settings were
// read; the data directory's warnings are logged.
Result<AcceptedInstallation> AcceptImportInstallation(const modules::Installation& installation,
                                                      const std::string& data_path);

// Checks the installation (AcceptImportInstallation), reads the journal and builds the use case.
Result<std::unique_ptr<Import>> NewImport(Sorn& sorn, ImportSettings settings);

// Translates a job's legacy device identifiers through their IP addresses.
Result<std::vector<std::int64_t>> MapDeivceID(const std::vector<std::int64_t>& legacy,
                                              const std::map<std::int64_t, entity::Device>& devices,
                                              const DeviceIDMap& newIDs);

// Sixteen characters: seven lower-case letters, seven upper-case letters, a digit and a sign,
// each drawn uniformly from the secure random source; a failing source is a fatal line.
std::string randomPassword();

// One write of the link label pass: the new link (labels already replaced) and the legacy
// link whose thresholds file goes with it.
struct LinkLabelWrite {
    std::size_t legacyIndex;
    std::size_t newIndex;
};
// Every matching pair of a legacy link and a new link, in the order of a walk over all pairs
// (legacy links outside, new links inside), found through an index of the new links.
std::vector<LinkLabelWrite> matchLinks(const std::vector<entity::Link>& legacy,
                                       const std::map<std::int64_t, entity::Device>& devices,
                                       const DeviceIDMap& newIDs,
                                       const std::vector<entity::LinkGetFromSorn>& links);

}  // namespace kmt::usecase
