/*
 * Checks a data directory before an import and collects what it finds as a list of problems, each
 * marked as refusing the import or not. One Validator makes a single pass: the directory's
 * ownership and the export's own records first, then the encoding, then the data files with the
 * references between them. A broken file adds a problem and the pass goes on, so one run reports
 * as much as it can. Device identifiers gathered with the topology are used again for the jobs,
 * which fixes the order of those two steps. DataDirectoryWarnings makes a smaller set of these
 * checks and returns plain text.
 */
#include "usecase/datadir/validate.hpp"

#include <filesystem>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/export_mark.hpp"
#include "usecase/datadir/import_files.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace fs = std::filesystem;

namespace {

// The members of export-summary.json an import looks at; the others are passed over.
struct ExportSummaryHead {
    std::string Run;
    std::string Source;
    std::string Site;
    std::string InstalledVersion;
    std::string ServerVersion;
    std::string Started;
    std::string Ended;
    // Judged through RunFinished, so a summary without this member counts as a run that did not
    // succeed.
    std::string Result;
    std::string FailedStep;
    std::string Error;
    entity::List<KeptFileRecord> Problems;
};

const entity::meta::TypeInfo& Describe(entity::meta::Tag<ExportSummaryHead>) {
    using T = ExportSummaryHead;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "ExportSummary",
        {F<&T::Run>("run"), F<&T::Source>("source"), F<&T::Site>("site"),
         F<&T::InstalledVersion>("installed_version"), F<&T::ServerVersion>("server_version"),
         F<&T::Started>("started"), F<&T::Ended>("ended"), F<&T::Result>("result"),
         F<&T::FailedStep>("failed_step"), F<&T::Error>("error"), F<&T::Problems>("problems")});
    return t;
}

// Looks at the entry without following a link. A dangling link is therefore present, and the
// reader that comes next reports it instead of its being called missing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string recordName(std::size_t index, const std::string& key) {
    return key.empty() ? Sprintf("record %d", index + 1) : Sprintf("record %d (%s)", index + 1, key);
}

// Serves for one run: the steps share `out_`, to which they append, and Run() hands it over at the
// end.
class Validator {
public:
    Validator(std::string dir, const ValidateOptions& options) : dir_(std::move(dir)), options_(options) {}

    // The order of the calls is the order of the problems in the report, and so decides which one
    // Refusal() finds first. topology() must come before automation(), which compares the jobs'
    // devices with the identifiers collected there.
    DataValidation Run() {
        trusted(dir_);
        if (!options_.usersDir.empty()) trusted(options_.usersDir);
        exportSummary();
        exportMark();
        checksums();
        utf8();
        settings();
        topology();
        automation();
        accounts();
        // Moves the result out, so a second Run() on the same object would not start from a
        // defined state.
        return std::move(out_);
    }

private:
    // A problem refuses the import unless the caller passes false, as is done for references that
    // point to no record.
    void problem(std::string file, std::string record, std::string text, bool refuses = true) {
        out_.problems.push_back({std::move(file), std::move(record), std::move(text), refuses});
    }
    void count(Kind kind, std::int64_t n) { out_.counts.emplace_back(kind, n); }

    // A directory the import writes into that another local user could plant files or links in.
    void trusted(const std::string& directory) {
        // An empty result means there is nothing to report. The fix is set on the entry that
        // problem() has just appended, so no other problem may be added in between.
        if (auto distrust = platform::DistrustOfDirectory(directory)) {
            problem(directory, "", distrust->reason);
            out_.problems.back().fix = distrust->fix;
        }
    }

    // The file's records through the import's own reader; nothing when it is missing or broken,
    // which is a problem unless the import does without the file.
    template <class T>
    std::optional<std::vector<T>> decode(const DataFile<T>& file, bool required = true) {
        const std::string name(file.name);
        // Absence is settled before reading, to tell a missing file from one that does not decode.
        // Both give nullopt, which callers must keep apart from an empty list: with nullopt there
        // is nothing to compare references with.
        if (!present(fs::path(dir_) / name)) {
            if (required) problem(name, "", "missing: a whole export writes it; export again");
            return std::nullopt;
        }
        auto list = readList(dir_, file);
        if (!list) {
            problem(name, "", "does not decode: " + list.error().message);
            return std::nullopt;
        }
        // A file holding null becomes an empty list here, so callers see a file without records
        // and not a failure.
        return list->value_or(std::vector<T>{});
    }

    void exportSummary() {
        const fs::path path = fs::path(dir_) / DataDirectory::k_exportSummary;
        // A missing summary is not a problem in itself; the origin then stays unset.
        if (!present(path)) return;
        auto head = readRecord<ExportSummaryHead>(path.string());
        if (!head) {
            problem(DataDirectory::k_exportSummary, "", "does not decode: " + head.error().message);
            return;
        }
        // Recorded before the result is judged, so the report can name the origin of a failed
        // export too.
        out_.origin = ExportOrigin{head->Source,  head->Site,  head->ServerVersion, head->InstalledVersion,
                                   head->Started, head->Ended, head->Result};
        // A run that finished with problems passes this test, and its problems are weighed one by
        // one below.
        if (!RunFinished(head->Result)) {
            std::string text = "the export that wrote this directory did not succeed";
            if (!head->FailedStep.empty())
                text += Sprintf(" (it ended at %s: %s)", head->FailedStep, head->Error);
            problem(DataDirectory::k_exportSummary, "", text + "; export again");
        }
        if (!head->Problems) return;
        for (const auto& stored : *head->Problems) {
            // Status 0 stands for a download that got no answer to keep; a status of 404 reads
            // "was answered with HTTP 404".
            const std::string answer = stored.Status == 0
                                           ? std::string("could not be downloaded")
                                           : Sprintf("was answered with HTTP %d", stored.Status);
            std::string text = Sprintf(
                "%s: the export's request %s%s; export again, or pass "
                "--accept-export-problems to import it as it is",
                stored.Kind, answer, stored.Error.empty() ? "" : " (" + stored.Error + ")");
            // The option decides two things at once: without it the problem refuses the import,
            // with it the problem stays in the list marked as accepted. It is never dropped from
            // the report.
            problem(stored.File, "", std::move(text), !options_.acceptExportProblems);
            out_.problems.back().accepted = options_.acceptExportProblems;
        }
    }

    void exportMark() {
        // A mark that does not read is still present, so it refuses the import as well, with the
        // reason in its text.
        const ExportMark mark = ReadExportMark(dir_);
        if (mark.present)
            problem(DataDirectory::k_exportUnfinished, "", DescribeUnfinishedExport(mark) + "; export again");
    }

    void checksums() {
        // Passes on whether a checksum list was there and how many files it covered, so that a
        // report can tell a verified directory from one without a list. Each mismatch becomes a
        // refusing problem.
        const ChecksumCheck check = VerifyChecksums(dir_);
        out_.checksums = check.present;
        out_.checksummed = check.checked;
        for (const auto& p : check.problems) problem(p.file, "", p.problem);
    }

    void utf8() {
        std::error_code ec;
        // The error_code forms end the walk at a failed step instead of throwing.
        fs::recursive_directory_iterator it(dir_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // The link test comes before the file test because is_regular_file follows links. The
            // extension is compared exactly, so "A.JSON" is passed over.
            if (it->path().extension() != ".json" || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
            auto text = platform::ReadFile(it->path());
            if (text && !Utf8Valid(*text))
                problem(it->path().lexically_relative(dir_).generic_string(), "",
                        "not valid UTF-8: its texts would reach the new server altered");
        }
    }

    // Counts files that decode, not records: with all fifteen in order the count is 15, even if
    // some of them hold an empty list.
    void settings() {
        std::int64_t files = 0;
        // Generic because each file constant has its own record type.
        const auto one = [&](const auto& file) {
            if (decode(file)) ++files;
        };
        one(k_preferenceFile);
        one(k_accessFile);
        one(k_backgroundFile);
        one(k_passwordPolicyFile);
        one(k_suppressFile);
        one(k_deviceAliasFile);
        one(k_linkThresholdsFile);
        one(k_linkColorsFile);
        one(k_managementInterfacesFile);
        one(k_syslogFile);
        one(k_syslogStatusFile);
        one(k_emailFile);
        one(k_securityViewFile);
        one(k_securityViewItemsFile);
        one(k_bottomLabelFile);
        // Decoded for the problems it may raise, but left out of the count.
        decode(k_deviceAccessSettingFile);
        count(Kind::Settings, files);
    }

    // A file the data directory must hold for a record.
    void requireFile(const std::string& relative, const std::string& file, const std::string& record,
                     const char* what) {
        // Refuses a path that climbs out by its spelling alone, before the disk is looked at.
        const auto inside = JoinInside(dir_, relative);
        if (!inside) {
            problem(file, record, Sprintf("%s %s lies outside the data directory", what, relative));
            return;
        }
        // Looked at part by part: the import must not read a file another user linked in.
        const auto entry = platform::LookBelow(dir_, relative);
        if (entry.kind == platform::EntryBelow::Kind::Link) {
            // Tells a linked file from a linked directory on the way to it. For "img/a.png" a link
            // found at "img/a.png" is the file itself, while one found at "img" means the file
            // lies behind it. The record's path is normalised first, so that "./img/a.png"
            // compares equal.
            const std::string link = entry.at.lexically_relative(dir_).generic_string();
            problem(file, record,
                    link == fs::path(relative).lexically_normal().generic_string()
                        ? Sprintf("%s %s is a symbolic link: put the file itself in the data directory", what,
                                  relative)
                        : Sprintf("%s %s lies behind the symbolic link %s: put the directory itself in the "
                                  "data directory",
                                  what, relative, link));
        } else if (entry.kind != platform::EntryBelow::Kind::RegularFile) {
            // Covers a missing entry as well as a directory or other special entry under that
            // name.
            problem(file, record, Sprintf("%s %s is not in the data directory", what, relative));
        }
    }

    // Reads the four files first, so that each reports its own failure, and then follows the
    // references: devices to groups, links to devices, and records to their image files. A
    // reference is checked only when the file it points into was decoded; otherwise a single
    // broken file would bring a problem for each record that refers to it.
    void topology() {
        const auto groups = decode(k_groupsFile);
        const auto devices = decode(k_devicesFile);
        const auto links = decode(k_linksFile);
        const auto backgrounds = decode(k_groupBackgroundFile);
        const std::string groups_file(k_groupsFile.name), devices_file(k_devicesFile.name),
            links_file(k_linksFile.name);
        std::set<std::int64_t> group_ids;
        if (groups) {
            count(Kind::Groups, RecordCount(*groups));
            for (std::size_t i = 0; i < groups->size(); ++i) {
                const auto& group = (*groups)[i];
                group_ids.insert(group.ID);
                if (!group.IconURL.empty())
                    requireFile(group.IconURL, groups_file, recordName(i, group.Name), "its icon");
            }
        }
        if (backgrounds) {
            for (std::size_t i = 0; i < backgrounds->size(); ++i) {
                const auto& background = (*backgrounds)[i];
                // Unlike an icon, the image is asked for without a test for an empty path, since a
                // background record exists for its image.
                requireFile(background.Path, std::string(k_groupBackgroundFile.name),
                            recordName(i, std::to_string(background.ID)), "its image");
            }
        }
        if (devices) {
            count(Kind::Devices, RecordCount(*devices));
            for (std::size_t i = 0; i < devices->size(); ++i) {
                const auto& device = (*devices)[i];
                // Kept in a member and not a local set, because automation() needs it for the
                // jobs.
                device_ids_.insert(device.ID);
                const std::string record = recordName(i, device.IP);
                // Reported without refusing the import, like the other references between records.
                if (groups && !group_ids.count(device.Group))
                    problem(devices_file, record,
                            Sprintf("its group %d is not in %s", device.Group, groups_file), false);
                // A built-in icon gives an empty name and has no file in the directory, so only
                // custom icons are looked for.
                if (!CustomIconName(device.IconURL).empty()) {
                    if (EscapesDirectory(device.IconURL))
                        problem(devices_file, record,
                                Sprintf("its icon %s lies outside the data directory", device.IconURL));
                    else
                        requireFile(device.IconURL, devices_file, record, "its icon");
                }
            }
        }
        if (!links) return;
        count(Kind::Links, RecordCount(*links));
        std::int64_t thresholds = 0;
        for (std::size_t i = 0; i < links->size(); ++i) {
            const auto& link = (*links)[i];
            const std::string record = recordName(i, std::to_string(link.ID));
            // Both ends are checked separately: a link with two unknown devices gives two problems
            // for one record.
            for (const std::int64_t end : {link.FromDevice, link.ToDevice}) {
                if (devices && !device_ids_.count(end))
                    problem(links_file, record, Sprintf("its device %d is not in %s", end, devices_file),
                            false);
            }
            const std::string own = LinkThresholdsFile(link.ID);
            // Thresholds of its own are optional for a link; a link without that file is neither
            // counted nor reported.
            if (!present(fs::path(dir_) / own)) continue;
            if (auto read = readRecord<entity::LinkThresholds>((fs::path(dir_) / own).string()); !read)
                problem(own, "", "does not decode: " + read.error().message);
            else
                ++thresholds;
        }
        // The number of links whose own threshold file decoded, not the number of links.
        count(Kind::LinkThresholds, thresholds);
    }

    // Relies on topology() having filled `device_ids_`. Each file is handled by itself, so a
    // broken one does not keep the others from being counted and checked.
    void automation() {
        if (const auto centers = decode(k_configCenterFile)) {
            // The files the import writes: those the rules of carriage do not leave behind.
            std::int64_t files = 0;
            // The rule takes the record's position along with the file, so the order of the list
            // matters to what is counted. A record with no file list adds nothing.
            for (std::size_t i = 0; i < centers->size(); ++i)
                for (const auto& file :
                     (*centers)[i].ConfigFiles.value_or(std::vector<entity::ConfigCenterFile>{}))
                    if (!ConfigCenterFileLeftBehind(i, file)) ++files;
            count(Kind::ConfigCenterFiles, files);
        }
        if (const auto events = decode(k_customEventFile)) count(Kind::CustomEvents, RecordCount(*events));
        std::set<std::int64_t> action_ids;
        const auto actions = decode(k_actionsFile);
        if (actions) {
            count(Kind::Actions, RecordCount(*actions));
            for (const auto& action : *actions) action_ids.insert(action.ID);
        }
        if (const auto notifications = decode(k_notificationFile)) {
            count(Kind::Notifications, RecordCount(*notifications));
            for (std::size_t i = 0; i < notifications->size(); ++i) {
                const auto& notification = (*notifications)[i];
                // Without decoded actions there is nothing to compare with, and a notification may
                // carry no action list at all.
                if (!actions || !notification.Actions) continue;
                for (const std::int64_t action : *notification.Actions) {
                    if (!action_ids.count(action))
                        problem(std::string(k_notificationFile.name), recordName(i, notification.Name),
                                Sprintf("its action %d is not in %s", action, k_actionsFile.name), false);
                }
            }
        }
        if (const auto jobs = decode(k_jobFile)) {
            count(Kind::Jobs, RecordCount(*jobs));
            for (std::size_t i = 0; i < jobs->size(); ++i) {
                const auto& job = (*jobs)[i];
                // An empty set means the device file did not decode or held no devices; the jobs'
                // devices are then not compared.
                if (!job.Devices || device_ids_.empty()) continue;
                for (const std::int64_t device : *job.Devices) {
                    if (!device_ids_.count(device))
                        problem(std::string(k_jobFile.name), recordName(i, job.Name),
                                Sprintf("its device %d is not in %s", device, k_devicesFile.name), false);
                }
            }
        }
    }

    // Checks each user's preference file, which is found by the user's name, and then the API
    // keys, whose names must be unique.
    void accounts() {
        if (const auto users = decode(k_usersFile)) {
            count(Kind::Users, RecordCount(*users));
            for (std::size_t i = 0; i < users->size(); ++i) {
                const auto& user = (*users)[i];
                const std::string file = UserPreferencesFile(user.Username);
                const std::string record = recordName(i, user.Username);
                // The file name is built from the user name, so a name with a path separator could
                // point elsewhere. It is tested before the path is formed and the user is then
                // passed over.
                if (!IsPlainName(file)) {
                    problem(std::string(k_usersFile.name), record, "its name is not usable as a file name",
                            false);
                    continue;
                }
                // A missing preference file is reported against the user and does not refuse the
                // import, whereas one that is there but does not decode is reported against the
                // file and does.
                if (!present(fs::path(dir_) / file)) {
                    problem(std::string(k_usersFile.name), record,
                            Sprintf("its preference file %s is not in the data directory", file), false);
                    continue;
                }
                if (auto read = readRecord<entity::Preference>((fs::path(dir_) / file).string()); !read)
                    problem(file, "", "does not decode: " + read.error().message);
            }
        }
        // The export writes the API keys only when it reads them from the database.
        const auto keys = decode(k_apiKeysFile, false);
        // A missing key file leaves no problem behind and no count; a broken one has already been
        // reported by decode().
        if (!keys) return;
        count(Kind::APIKeys, RecordCount(*keys));
        // The new server's table holds each name once: a second key of one name would fail the
        // key step, after every other write of the import.
        std::map<std::string, std::size_t> first_of;
        for (std::size_t i = 0; i < keys->size(); ++i) {
            const auto& name = (*keys)[i].Name;
            // emplace leaves an existing entry alone, so the map keeps the first position of a
            // name and later repeats refer to it. With the names a, b, a the third key finds
            // position 0, and the text says that record 3 shares its name with record 1.
            const auto [first, inserted] = first_of.emplace(name, i);
            if (inserted) continue;
            problem(std::string(k_apiKeysFile.name), recordName(i, name),
                    Sprintf("its name is also that of record %d, and the new server's table takes each "
                            "name once: keep one key of that name on the legacy server and export again",
                            first->second + 1));
        }
    }

    std::string dir_;
    ValidateOptions options_;
    DataValidation out_;
    // Filled by topology() from the decoded devices, and read there for the links and in
    // automation() for the jobs.
    std::set<std::int64_t> device_ids_;
};

}  // namespace

// Gives the first refusing problem in the order they were found, or null when none refuses. The
// pointer goes into `problems` and holds only while that list is neither changed nor destroyed.
const DataProblem* DataValidation::Refusal() const {
    for (const auto& p : problems)
        if (p.refuses) return &p;
    return nullptr;
}

DataValidation ValidateDataDirectory(const std::string& data_path, const ValidateOptions& options) {
    std::error_code ec;
    // Answered with this one problem, since going on would report each required file as missing.
    if (!fs::is_directory(data_path, ec)) {
        DataValidation out;
        out.problems.push_back({data_path, "", "is not a directory: copy the export's data directory here"});
        return out;
    }
    return Validator(data_path, options).Run();
}

// Leaves out the parts that are empty. File "f", record "record 2", problem "p" and fix "x" give
// "f record 2: p: x"; without record and fix it is "f: p".
std::string DescribeProblem(const DataProblem& problem) {
    const std::string fix = problem.fix.empty() ? "" : ": " + problem.fix;
    if (problem.record.empty()) return Sprintf("%s: %s%s", problem.file, problem.problem, fix);
    return Sprintf("%s %s: %s%s", problem.file, problem.record, problem.problem, fix);
}

// Looks at the mark, the summary's result and the encoding, and refuses nothing: the caller gets
// sentences to show. Checksums, references and directory ownership are not looked at here.
std::vector<std::string> DataDirectoryWarnings(const std::string& data_path) {
    std::vector<std::string> warnings;
    if (const ExportMark mark = ReadExportMark(data_path); mark.present)
        warnings.push_back(Sprintf("%s: %s; its data may be incomplete", DataDirectory::k_exportUnfinished,
                                   DescribeUnfinishedExport(mark)));
    const fs::path summary = fs::path(data_path) / DataDirectory::k_exportSummary;
    if (present(summary)) {
        auto head = readRecord<ExportSummaryHead>(summary.string());
        // Only a summary that decodes can give this warning; one that is missing or broken adds
        // nothing to the list.
        if (head && !RunFinished(head->Result))
            warnings.push_back(
                Sprintf("%s: the export that wrote this directory did not succeed; its data may be "
                        "incomplete",
                        DataDirectory::k_exportSummary));
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(data_path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Links are passed over, so a file outside the directory is not read through one.
        if (it->path().extension() != ".json" || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        auto text = platform::ReadFile(it->path());
        if (text && !Utf8Valid(*text))
            warnings.push_back(Sprintf("%s: not valid UTF-8; its texts reach the new server altered",
                                       it->path().lexically_relative(data_path).generic_string()));
    }
    return warnings;
}

}  // namespace kmt::usecase
