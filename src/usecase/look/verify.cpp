/*
 * Compares what the data directory holds with what the new server now holds, object by object, and
 * gives the result as a table or as JSON. MakeVerify builds the sections: kinds the look could
 * read are checked against the server's own data, while custom events, actions, notifications and
 * jobs rest on the decisions. Groups, links and users are paired with their decisions by position,
 * so the look and the decisions must belong together. A last pass adds doubled names and addresses
 * and the gone records. The output functions then work from the finished report alone.
 */
#include "usecase/look/verify.hpp"

#include <algorithm>
#include <map>

#include "base/format.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "entity/rules.hpp"
#include "platform/directory.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/ports/rules.hpp"

namespace kmt::usecase {

namespace {

// The width of the left column. It is a minimum: a longer text is not cut but pushes the mark to
// the right.
constexpr int k_width = 52;

// The report as verify-report.json keeps it.
struct VerifyObjectRecord {
    // Holds the two characters of MarkText, such as "!!", so a reader of the file sees the marks
    // of the printed table.
    std::string Mark;
    std::string Legacy;
    std::string Now;
    std::string Difference;
};
struct VerifyKindRecord {
    std::string Kind;
    std::vector<VerifyObjectRecord> Objects;
};
struct VerifyReportRecord {
    // VerifyJson does not set this field, so each report carries the format number through this
    // default.
    std::int64_t Format = k_verifyReportFormat;
    JournalTarget Target;
    std::string DataDir;
    std::string Time;
    std::string Result;
    std::int64_t MissingOrDifferent = 0;
    std::int64_t Unverified = 0;
    bool Journal = false;
    std::vector<VerifyKindRecord> Kinds;
};

// The tag type picks the overload. The description is built on the first call and kept, so the
// returned reference stays valid. The quoted names are the keys in the file: a member can be
// renamed freely, but a changed quoted name changes the format for those who read it.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifyObjectRecord>) {
    using R = VerifyObjectRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "VerifyObject",
        {F<&R::Mark>("mark"), F<&R::Legacy>("legacy"), F<&R::Now>("new"), F<&R::Difference>("difference")});
    return t;
}
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifyKindRecord>) {
    using R = VerifyKindRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t =
        entity::meta::Record("VerifyKind", {F<&R::Kind>("kind"), F<&R::Objects>("objects")});
    return t;
}
// The target field is a JournalTarget, whose own keys are set in the Describe further down.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<VerifyReportRecord>) {
    using R = VerifyReportRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "VerifyReport",
        {F<&R::Format>("format"), F<&R::Target>("target"), F<&R::DataDir>("data_dir"), F<&R::Time>("time"),
         F<&R::Result>("result"), F<&R::MissingOrDifferent>("missing_or_different"),
         F<&R::Unverified>("unverified"), F<&R::Journal>("journal"), F<&R::Kinds>("kinds")});
    return t;
}

// Gives a reference, not a copy, so the result must not be used once Release has been called for
// that kind.
const std::vector<RecordFate>& fatesOf(const Decisions& decisions, Kind kind) {
    return decisions.Of(kind).records;
}

// Why a record is left behind, not translatable or in conflict, in words.
std::string why(const RecordFate& fate) {
    // Stays empty when there is neither reason nor detail; missing() then puts in its general
    // wording. With both, the text reads "reason: detail".
    std::string out = fate.reason ? ReasonText(*fate.reason) : std::string();
    if (!fate.detail.empty()) out += (out.empty() ? "" : ": ") + fate.detail;
    return out;
}

// Both fates mean that the import sends nothing for the record, so its absence is no loss. Callers
// test this before they judge what the server holds, which keeps such a record from being marked
// wrong.
bool skipped(const RecordFate& fate) {
    return fate.fate == Fate::LeftBehind || fate.fate == Fate::NotTranslatable;
}

// Collects the differences of one object as "what: now (expected was)".
class Differences {
public:
    // The server's value comes first, the expected one second; swapped, the sentence would be
    // false. Compare("name", "sw1", "sw-1") adds: name "sw1", expected "sw-1". Both values must
    // have the same type, as one T stands for the two.
    template <class T>
    void Compare(std::string_view what, const T& now, const T& want) {
        if (now == want) return;
        add(Sprintf("%s %s, expected %s", what, shown(now), shown(want)));
    }
    void add(const std::string& text) { text_ += (text_.empty() ? "" : "; ") + text; }
    const std::string& Text() const { return text_; }

private:
    // The quotes keep an empty text visible, as in: name "", expected "sw-1".
    static std::string shown(const std::string& s) { return "\"" + s + "\""; }
    static std::string shown(std::int64_t n) { return std::to_string(n); }
    static std::string shown(bool b) { return b ? "true" : "false"; }
    std::string text_;
};

// The mark follows from the collected text: if nothing was added, the object has arrived,
// otherwise it is wrong. A difference left out of the collector is therefore a difference nobody
// sees.
VerifyLine compared(std::string legacy, std::string now, const Differences& differences) {
    return {differences.Text().empty() ? Mark::Arrived : Mark::Wrong, std::move(legacy), std::move(now),
            differences.Text()};
}

// The server's side stays empty, which makes VerifyTable print the reason alone.
VerifyLine missing(std::string legacy, std::string why) {
    return {Mark::Wrong, std::move(legacy), {}, why.empty() ? "missing on the new server" : std::move(why)};
}

// The kinds the new server cannot list: the journal tells whether the import created them.
VerifySection byJournal(Kind kind, const Decisions& decisions, bool journal_found, std::int64_t& in_doubt) {
    // Gives one row to each fate of the kind. in_doubt is added to, not set, so the caller's total
    // runs on over several kinds.
    VerifySection section{kind, {}};
    for (const auto& object : fatesOf(decisions, kind)) {
        switch (object.fate) {
            case Fate::LeftBehind:
            case Fate::NotTranslatable:
                section.lines.push_back({Mark::ByDesign, object.name, {}, why(object)});
                break;
            // An update counts as arrived too: the object exists, even if the next import would
            // write to it again.
            case Fate::There:
            case Fate::Update:
                // Drift is tested first, since an object that is there but differs in a way the
                // import cannot carry must not pass as arrived.
                if (!object.drift.empty())
                    section.lines.push_back({Mark::Wrong, object.name, object.name,
                                             ReasonText(Reason::Drift) + ": " + object.DriftText()});
                else
                    section.lines.push_back({Mark::Arrived, object.name, object.name,
                                             object.reason == Reason::MatchedOnServer
                                                 ? "found on the new server"
                                                 : "recorded in the import journal"});
                break;
            case Fate::InDoubt:
                // The closing true sets this row apart from the other unverified row below, where
                // no journal exists.
                section.lines.push_back({Mark::Unverified, object.name, {}, why(object), true});
                ++in_doubt;
                break;
            case Fate::Conflict:
                section.lines.push_back(missing(object.name, why(object)));
                break;
            default:
                // A record still to be created ends here. With a journal, its absence from it
                // shows that the import did not make the object, so it is missing; without one
                // nothing can be concluded, and the row stays unverified.
                if (journal_found)
                    section.lines.push_back(missing(object.name, "not in the import journal"));
                else
                    section.lines.push_back(
                        {Mark::Unverified,
                         object.name,
                         {},
                         "the new server offers no read of it and there is no import journal"});
        }
    }
    return section;
}

}  // namespace

// Unlike the descriptions above, this one stands outside the unnamed namespace and so can be
// linked to from other source files.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<JournalTarget>) {
    using R = JournalTarget;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Target", {F<&R::scheme>("scheme"), F<&R::host>("host"), F<&R::port>("port"), F<&R::site>("site")});
    return t;
}

std::int64_t VerifySection::Arrived() const {
    std::int64_t n = 0;
    for (const auto& line : lines) n += line.mark == Mark::Arrived ? 1 : 0;
    return n;
}

std::int64_t VerifySection::Expected() const {
    std::int64_t n = 0;
    // Whatever is not left out by design is expected, problems included: 8 arrived, 1 wrong, 1
    // unverified and 2 by design print as "8 of 10 arrived". The rows MakeVerify adds for doubled
    // names are wrong ones and raise this number too.
    for (const auto& line : lines) n += line.mark == Mark::ByDesign ? 0 : 1;
    return n;
}

const char* MarkText(Mark mark) {
    switch (mark) {
        case Mark::Arrived:
            return "==";
        case Mark::ByDesign:
            return "--";
        case Mark::Wrong:
            return "!!";
        case Mark::Unverified:
            return "??";
    }
    // Reached only by a value outside the enumeration, which is shown as a problem rather than
    // passed over.
    return "!!";
}

std::int64_t VerifyReport::Count(Mark mark) const {
    std::int64_t n = 0;
    for (const auto& section : sections)
        for (const auto& line : section.lines) n += line.mark == mark ? 1 : 0;
    return n;
}

// Takes both arguments by value because it empties parts of them as it goes; a caller that is done
// with them should move them in, so that the records are not held twice. The lookup maps below
// keep pointers into the look's lists, so those lists must not change until the report is
// finished.
VerifyReport MakeVerify(Look look, Decisions decisions) {
    // What only the decisions needed goes first; the access settings alone weigh about half a
    // kilobyte a device.
    look.digests = {};
    look.data.accessSettings = {};
    look.data.linkThresholdRecords = {};
    look.data.userPreferenceRecords = {};
    VerifyReport report;
    report.journalFound = look.journalFound;
    report.target = look.server;
    report.dataDir = look.dataDir;
    report.time = look.time;
    // Gone records and drift are collected before the first Release, while the decisions are still
    // whole.
    report.gone = decisions.GoneRecords();
    for (const auto& fates : decisions.Kinds())
        for (const auto& record : fates.records)
            if (!record.drift.empty()) report.drifted.push_back(record);
    const auto& data = look.data;
    const auto& target = look.target;

    // Groups: parent, position and icon, by the name the legacy group had.
    std::map<std::int64_t, const entity::Group*> legacyGroups, serverGroups;
    for (const auto& group : data.groups) legacyGroups[group.ID] = &group;
    for (const auto& group : target.groups) serverGroups[group.ID] = &group;
    // The root group and an unknown id both read "top", the word serverGroupName uses for an id
    // missing from the server's list, so the two sides of a row can be compared by eye.
    const auto legacyGroupName = [&](std::int64_t id) -> std::string {
        const auto found = legacyGroups.find(id);
        if (found == legacyGroups.end() || found->second->Name == entity::k_rootGroupName) return "top";
        return found->second->Name;
    };
    const auto serverGroupName = [&](std::int64_t id) -> std::string {
        const auto found = serverGroups.find(id);
        return found == serverGroups.end() ? "top" : found->second->Name;
    };
    // Maps legacy group ids to server ids. It is filled for the whole list before the first
    // comparison, so a child listed ahead of its parent is still translated. A group in conflict
    // is left out, because what holds its place on the server is something else.
    IDMap groupMap;
    for (const auto& fate : fatesOf(decisions, Kind::Groups))
        if (fate.newID != 0 && fate.fate != Fate::Conflict) groupMap[data.groups[fate.index].ID] = fate.newID;
    // If legacy group 7 became 31, this gives 31 for 7. An id without an entry gives 0, so an
    // object whose group was not mapped matches only where the server itself reports 0.
    const auto translated = [&](std::int64_t legacy) {
        const auto found = groupMap.find(legacy);
        return found == groupMap.end() ? std::int64_t{0} : found->second;
    };
    VerifySection groups{Kind::Groups, {}};
    const auto& groupStatuses = fatesOf(decisions, Kind::Groups);
    // Entry i of the data belongs to fate i. The double bound stops at the shorter list and so
    // never reads past either one.
    for (std::size_t i = 0; i < data.groups.size() && i < groupStatuses.size(); ++i) {
        const auto& group = data.groups[i];
        const auto& status = groupStatuses[i];
        const std::string legacy = Sprintf("%s in %s at %d,%d%s", group.Name, legacyGroupName(group.ParentID),
                                           group.X, group.Y, group.IconURL.empty() ? "" : " +icon");
        if (skipped(status)) {
            groups.lines.push_back({Mark::ByDesign, legacy, {}, why(status)});
            continue;
        }
        const auto found = serverGroups.find(status.newID);
        // Three cases count as missing: no server id is known, the place is taken by something
        // else, or the known id is no longer in the server's list, for instance because the group
        // was deleted there after the import.
        if (status.newID == 0 || status.fate == Fate::Conflict || found == serverGroups.end()) {
            groups.lines.push_back(missing(legacy, why(status)));
            continue;
        }
        const auto& now = *found->second;
        Differences d;
        // Compares ids rather than names, so a parent that was merely renamed on the server does
        // not count as a move.
        if (now.ParentID != translated(group.ParentID))
            d.add(Sprintf("in %s, expected in %s (%s: move it on the new server by hand)",
                          serverGroupName(now.ParentID), legacyGroupName(group.ParentID),
                          ReasonText(Reason::Drift)));
        if (now.X != group.X || now.Y != group.Y)
            d.add(Sprintf("at %d,%d, expected at %d,%d", now.X, now.Y, group.X, group.Y));
        // Compares only whether an icon is set, not its address: two different icons match, and a
        // lost one reads "icon false, expected true".
        d.Compare("icon", !now.IconURL.empty(), !group.IconURL.empty());
        groups.lines.push_back(
            compared(legacy,
                     Sprintf("%s in %s at %d,%d%s", now.Name, serverGroupName(now.ParentID), now.X, now.Y,
                             now.IconURL.empty() ? "" : " +icon"),
                     d));
    }
    report.sections.push_back(std::move(groups));

    // Devices: by address; name, group and position.
    std::map<std::string, const entity::DeviceFromSorn*> serverDevices;
    // If an address comes twice, emplace keeps the first device for the comparison; the pass at
    // the end reports the doubling.
    for (const auto& device : target.devices) serverDevices.emplace(device.IP, &device);
    VerifySection devices{Kind::Devices, {}};
    devices.lines.reserve(data.devices.size());
    // Devices are judged by the server's list alone. Their fates are not consulted, so a device
    // absent from the list is missing whatever was decided for it.
    for (const auto& device : data.devices) {
        const std::string legacy = Sprintf("%s %s (%s) at %d,%d", device.IP, device.Alias,
                                           legacyGroupName(device.Group), device.X, device.Y);
        const auto found = serverDevices.find(device.IP);
        if (found == serverDevices.end()) {
            devices.lines.push_back(missing(legacy, {}));
            continue;
        }
        const auto& now = *found->second;
        Differences d;
        d.Compare("name", now.Alias, device.Alias);
        // Goes through the group map, so the groups section above has to come first. With legacy
        // group 7 mapped to 31, a device the server reports in group 4 is marked wrong.
        if (now.Group != translated(device.Group))
            d.add(Sprintf("in %s, expected in %s (%s: move it on the new server by hand)",
                          serverGroupName(now.Group), legacyGroupName(device.Group),
                          ReasonText(Reason::Drift)));
        if (now.X != device.X || now.Y != device.Y)
            d.add(Sprintf("at %d,%d, expected at %d,%d", now.X, now.Y, device.X, device.Y));
        devices.lines.push_back(compared(
            legacy,
            Sprintf("%s %s (%s) at %d,%d", now.IP, now.Alias, serverGroupName(now.Group), now.X, now.Y), d));
    }
    report.sections.push_back(std::move(devices));
    // Each kind's fates go once its section is made.
    decisions.Release(Kind::Devices);

    // Links: by their ends and ports; labels, and their own thresholds from the journal.
    std::map<std::int64_t, const entity::LinkGetFromSorn*> serverLinks;
    for (const auto& link : target.links) serverLinks[link.ID] = &link;
    VerifySection links{Kind::Links, {}};
    links.lines.reserve(data.links.size());
    // A reference into the decisions, which is why Release for links waits until the section is
    // finished.
    const auto& linkStatuses = fatesOf(decisions, Kind::Links);
    for (std::size_t i = 0; i < data.links.size() && i < linkStatuses.size(); ++i) {
        const auto& link = data.links[i];
        const auto& status = linkStatuses[i];
        const bool own = data.linkThresholds.count(link.ID) > 0;
        const std::string labels =
            link.UseCustomLabel ? Sprintf(" '%s'/'%s'", link.FromPortLabel, link.ToPortLabel) : std::string();
        const std::string legacy = status.name + labels + (own ? " +thresholds" : "");
        if (skipped(status)) {
            links.lines.push_back({Mark::ByDesign, legacy, {}, why(status)});
            continue;
        }
        // The server's link is found by the id in the decision; its ends and ports are not
        // compared again here.
        const auto found = serverLinks.find(status.newID);
        if (status.newID == 0 || found == serverLinks.end()) {
            links.lines.push_back(missing(legacy, why(status)));
            continue;
        }
        const auto& now = *found->second;
        Differences d;
        // Port labels are compared even when custom labels are off, although the row's own text
        // shows them only when they are on.
        d.Compare("from port label", now.FromPortLabel, link.FromPortLabel);
        d.Compare("to port label", now.ToPortLabel, link.ToPortLabel);
        d.Compare("custom labels", now.UseCustomLabel, link.UseCustomLabel);
        std::string thresholds;
        // The thresholds are judged by the journal, in three ways: an entry shows them as carried,
        // a journal without the entry makes the link wrong, and with no journal a question mark is
        // shown but no difference added, so the link can still count as arrived.
        if (own) {
            if (look.index.Find(Kind::LinkThresholds, LinkThresholdsKey(link.ID)) != nullptr)
                thresholds = " +thresholds";
            else if (look.journalFound)
                d.add("its own thresholds are not in the import journal");
            else
                thresholds = " +thresholds?";
        }
        const std::string nowLabels =
            now.UseCustomLabel ? Sprintf(" '%s'/'%s'", now.FromPortLabel, now.ToPortLabel) : std::string();
        links.lines.push_back(compared(legacy, status.name + nowLabels + thresholds, d));
    }
    report.sections.push_back(std::move(links));
    // From here on linkStatuses must not be used.
    decisions.Release(Kind::Links);
    decisions.Release(Kind::LinkThresholds);

    // These kinds go through byJournal, and their doubts add up in report.inDoubt. The sections
    // are printed in the order they are pushed.
    for (const Kind kind : {Kind::CustomEvents, Kind::Actions, Kind::Notifications, Kind::Jobs})
        report.sections.push_back(byJournal(kind, decisions, look.journalFound, report.inDoubt));

    // Users: by name, with their role or authority.
    VerifySection users{Kind::Users, {}};
    const auto& userStatuses = fatesOf(decisions, Kind::Users);
    for (std::size_t i = 0; i < data.users.size() && i < userStatuses.size(); ++i) {
        const auto& user = data.users[i];
        const auto& status = userStatuses[i];
        // The expected role depends on the server's version as well as on the user; an empty one
        // is shown as "no role".
        const std::string want = ExpectedRole(user, look.nextVersion);
        const std::string legacy = Sprintf("%s (%s)", user.Username, want.empty() ? "no role" : want);
        const auto found = target.userRoles.find(user.Username);
        // The order of the tests decides the mark. A user with another role than expected is wrong
        // if the journal shows that the import created it, but by design if not, as it was then
        // there before and was left alone. With "viewer" found and "admin" expected, the first
        // case reads "role viewer, expected admin".
        if (skipped(status)) {
            users.lines.push_back({Mark::ByDesign, legacy, {}, why(status)});
        } else if (found == target.userRoles.end()) {
            users.lines.push_back(missing(legacy, {}));
        } else if (HoldsRole(found->second, want)) {
            users.lines.push_back(
                {Mark::Arrived, legacy, Sprintf("%s (%s)", user.Username, found->second), {}});
        } else if (look.index.Find(Kind::Users, user.Username) != nullptr) {
            users.lines.push_back({Mark::Wrong, legacy, Sprintf("%s (%s)", user.Username, found->second),
                                   Sprintf("role %s, expected %s", found->second, want)});
        } else {
            users.lines.push_back({Mark::ByDesign, legacy, Sprintf("%s (%s)", user.Username, found->second),
                                   ReasonText(Reason::UserExists) + ", kept as it was"});
        }
    }
    report.sections.push_back(std::move(users));

    // API keys: by name in the new server's database.
    VerifySection keys{Kind::APIKeys, {}};
    // Checked against the keys read from the database, not against the decisions. The rows hold
    // the names of key and user but not the key's value, which thus stays out of the table and the
    // report file.
    for (const auto& key : data.apiKeys) {
        const std::string legacy = Sprintf("%s (%s)", key.Name, key.Username);
        const auto found = look.apiKeys.find(key.Name);
        // A key of the same name but another value is not an error: the server's own key was kept,
        // so the row is by design and does not count as expected.
        if (found == look.apiKeys.end())
            keys.lines.push_back(missing(legacy, "missing in the new server's database"));
        else if (found->second == key.Key)
            keys.lines.push_back({Mark::Arrived, legacy, key.Name, {}});
        else
            keys.lines.push_back(
                {Mark::ByDesign, legacy, key.Name, ReasonText(Reason::APIKeyExists) + ", kept as it was"});
    }
    report.sections.push_back(std::move(keys));

    // Config-center files: on the new server's disk.
    VerifySection center{Kind::ConfigCenterFiles, {}};
    for (const auto& file : fatesOf(decisions, Kind::ConfigCenterFiles)) {
        const auto disk = target.configCenterFiles.find(file.key);
        // A file that the disk read has no entry for is treated as missing.
        const DiskState state = disk == target.configCenterFiles.end() ? DiskState::Missing : disk->second;
        // Tested before the state on disk, so a file left behind by design is not reported as
        // missing.
        if (skipped(file))
            center.lines.push_back({Mark::ByDesign, file.name, {}, why(file)});
        else if (state == DiskState::Same)
            center.lines.push_back({Mark::Arrived, file.name, file.name, {}});
        else if (state == DiskState::Different)
            center.lines.push_back({Mark::Wrong, file.name, file.name, "its content on disk differs"});
        else
            center.lines.push_back(missing(file.name, "missing on the new server's disk"));
    }
    report.sections.push_back(std::move(center));

    // Names the new server holds twice: two groups of one name under one parent, two devices at
    // one address. An import whose journal was lost may have made them.
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> groupNames;
    // Parent and name together make the key: two groups "Core" under parent 5 give one row with
    // the number 2, while one under 5 and one under 6 give none.
    for (const auto& group : target.groups) ++groupNames[{group.ParentID, group.Name}];
    std::map<std::string, std::int64_t> addresses;
    for (const auto& device : target.devices) ++addresses[device.IP];
    // Runs once the sections are complete and adds to their ends. The objects' own rows keep their
    // marks, so a device can have arrived and its address still be reported as doubled.
    for (auto& section : report.sections) {
        if (section.kind == Kind::Groups)
            for (const auto& [at, n] : groupNames)
                if (n > 1)
                    section.lines.push_back({Mark::Wrong, at.second, at.second,
                                             Sprintf("%d groups of this name under %s on the new server", n,
                                                     serverGroupName(at.first))});
        if (section.kind == Kind::Devices)
            for (const auto& [ip, n] : addresses)
                if (n > 1)
                    section.lines.push_back(
                        {Mark::Wrong, ip, ip, Sprintf("%d devices at this address on the new server", n)});
        // What an earlier pass created and the legacy site no longer holds stays, never deleted.
        for (const auto& gone : decisions.GoneRecords())
            if (gone.kind == section.kind)
                section.lines.push_back({Mark::ByDesign, gone.name, gone.name, std::string(k_goneText)});
    }
    return report;
}

std::string VerifyTable(const VerifyReport& report, bool problems_only) {
    std::string out;
    for (const auto& section : report.sections) {
        // With problems_only a section without a problem is dropped, heading included. In the
        // sections that stay, the heading still counts the hidden rows, so "8 of 9 arrived" can
        // stand above a single line.
        const bool any = std::any_of(section.lines.begin(), section.lines.end(), IsProblem);
        if (problems_only && !any) continue;
        out += Sprintf("\n%s: %d of %d arrived\n", KindName(section.kind), section.Arrived(),
                       section.Expected());
        for (const auto& line : section.lines) {
            if (problems_only && !IsProblem(line)) continue;
            // An arrived object shows just what the server holds. A problem adds the difference
            // after a colon, a row by design adds it in brackets, and where the server holds
            // nothing the difference stands alone.
            std::string right = line.now;
            if (line.mark == Mark::Wrong || line.mark == Mark::Unverified)
                right = line.now.empty() ? line.difference : line.now + ": " + line.difference;
            else if (line.mark == Mark::ByDesign)
                right = line.now.empty() ? line.difference : line.now + " (" + line.difference + ")";
            out += Sprintf("  %-*s %s %s\n", k_width, line.legacy, MarkText(line.mark), right);
        }
    }
    const auto wrong = report.Count(Mark::Wrong), unverified = report.Count(Mark::Unverified);
    out += "\n";
    // Rows in doubt are unverified too, so one object can be counted in this sentence and in the
    // next. The backslash in the text keeps two question marks and a bracket from being read as a
    // trigraph.
    if (unverified > 0)
        out += Sprintf(
            "%d object(s) could not be checked (marked ?\?): the new server offers no read of them "
            "and no import journal tells (none, or a creation in doubt)\n",
            unverified);
    if (report.inDoubt > 0)
        out += Sprintf(
            "%d object(s) in doubt: an earlier run sent them and lost the answer; look for them on the "
            "new server (`import all --retry-in-doubt` creates what is not there)\n",
            report.inDoubt);
    // A doubt alone holds back the closing line: with nothing wrong and one object in doubt,
    // neither sentence is printed.
    if (wrong > 0)
        out += Sprintf("%d object(s) missing or different on the new server (marked !!)\n", wrong);
    else if (report.inDoubt == 0)
        out += "Everything the import carries is on the new server.\n";
    return out;
}

// Writes every section and row, with no filter for problems, so the file can hold more than the
// printed table.
std::string VerifyJson(const VerifyReport& report) {
    VerifyReportRecord record;
    record.Target = report.target;
    record.DataDir = report.dataDir;
    record.Time = report.time;
    record.Result = report.Complete() ? "complete" : "incomplete";
    record.MissingOrDifferent = report.Count(Mark::Wrong);
    record.Unverified = report.Count(Mark::Unverified);
    record.Journal = report.journalFound;
    for (const auto& section : report.sections) {
        // The reference is good only until the next emplace_back, which may move the list; each
        // round takes a new one.
        auto& kind = record.Kinds.emplace_back();
        // Uses the kind's id, where the table prints its display name.
        kind.Kind = InfoOf(section.kind).id;
        for (const auto& line : section.lines)
            kind.Objects.push_back({MarkText(line.mark), line.legacy, line.now, line.difference});
    }
    // Texts, integers and a flag only: the codec cannot fail on them.
    auto text = entity::Marshal(record, entity::k_readableIndented);
    // The file ends with a line break; a failed encoding would give an empty text.
    return text ? *text + "\n" : std::string();
}

// A directory that cannot be opened and a failed replacement both come back as the error, so the
// caller learns that no new report was written.
Result<void> WriteVerifyReport(const std::string& data_path, const VerifyReport& report) {
    // Replaced, so a link planted at its name is replaced too, never written through.
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    // Mode 0600 lets the owner read and write the file and gives others no access; the report
    // lists addresses and user names.
    return dir->Replace(DataDirectory::k_verifyReport, VerifyJson(report), 0600);
}

}  // namespace kmt::usecase
