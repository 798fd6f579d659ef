#include "usecase/look/plan.hpp"

#include <set>

#include "base/format.hpp"
#include "entity/rules.hpp"
#include "usecase/ports/pauses.hpp"

namespace kmt::usecase {

namespace {

constexpr double k_groupPause = pause::Seconds(pause::k_group);
constexpr double k_devicePause = pause::Seconds(pause::k_device);
constexpr double k_linkPause = pause::Seconds(pause::k_link);
constexpr double k_eventPause = pause::Seconds(pause::k_event);
constexpr std::int64_t k_fixedRequests = 12;  // login, site, logout, the lists the steps read

// Requests the import sends for each object it creates, the writes that follow the creation
// (placement, alias, settings, labels, languages) included.
std::int64_t requestsPerObject(Kind kind) {
    switch (kind) {
        case Kind::Groups:
            return 3;  // creation, the list it is matched in, placement
        case Kind::Devices:
            return 4;  // creation, placement, alias and account, polling settings
        case Kind::Links:
            return 2;  // creation, port labels
        case Kind::Actions:
            return 2;  // creation, the list its identifier is read from
        case Kind::Users:
            return 2;  // creation, language
        case Kind::APIKeys:
        case Kind::ConfigCenterFiles:
            return 0;  // the database and the disk
        default:
            return 1;
    }
}

void add(PlanRow& row, const ObjectStatus& object) {
    switch (object.state) {
        case ObjectState::Recorded:
        case ObjectState::Matched:
            ++row.there;
            break;
        case ObjectState::Missing:
            ++row.create;
            break;
        case ObjectState::Conflict:
            ++row.conflict;
            row.conflicts.push_back(object);
            break;
        case ObjectState::Skipped:
        case ObjectState::Untranslatable:
            ++row.skip;
            ++row.reasons[object.detail];
            break;
    }
}

std::string seconds(double s) {
    if (s < 120) return Sprintf("%.1f s", s);
    const auto whole = static_cast<std::int64_t>(s + 0.5);
    return Sprintf("%d min %d s", whole / 60, whole % 60);
}

}  // namespace

bool Plan::Pending() const {
    for (const auto& row : rows)
        if (row.create > 0) return true;
    return false;
}

bool Plan::Conflicts() const {
    for (const auto& row : rows)
        if (row.conflict > 0) return true;
    return false;
}

Plan MakePlan(const Look& look, const std::vector<KindStatus>& statuses) {
    Plan plan;
    std::set<std::string> groupsToCreate;
    for (const auto& kind : statuses) {
        PlanRow row;
        row.kind = kind.kind;
        for (const auto& object : kind.objects) {
            add(row, object);
            if (kind.kind == Kind::Groups && object.state == ObjectState::Missing)
                groupsToCreate.insert(object.key);
        }
        plan.rows.push_back(std::move(row));
    }
    PlanRow center;
    center.kind = Kind::ConfigCenterFiles;
    for (const auto& file : look.configCenterFiles) {
        if (!file.reason.empty()) {
            ++center.skip;
            ++center.reasons[file.reason];
        } else if (file.disk == ConfigCenterFileLook::Disk::Same) {
            ++center.there;
        } else {
            ++center.create;
        }
    }
    plan.rows.push_back(std::move(center));

    PlanTime& time = plan.time;
    time.requests = k_fixedRequests;
    for (const auto& row : plan.rows) time.requests += row.create * requestsPerObject(row.kind);
    for (const auto& group : look.data.groups) {
        if (!groupsToCreate.count(GroupKey(group))) continue;
        time.pauseSeconds += k_groupPause;
        if (!group.IconURL.empty()) {
            time.pauseSeconds += k_groupPause;
            ++time.requests;
        }
    }
    for (const auto& background : look.backgrounds) {
        if (!groupsToCreate.count(std::to_string(background.ID))) continue;
        time.pauseSeconds += k_groupPause;
        ++time.requests;
    }
    for (const auto& row : plan.rows) {
        const auto n = static_cast<double>(row.create);
        switch (row.kind) {
            case Kind::Devices:
                time.pauseSeconds += n * k_devicePause;
                break;
            case Kind::Links:
            case Kind::LinkThresholds:
                time.pauseSeconds += n * k_linkPause;
                break;
            case Kind::Actions:
            case Kind::Notifications:
                // The step waits before every record of its file it walks, the skipped ones too.
                if (row.create > 0)
                    time.pauseSeconds += static_cast<double>(row.create + row.skip) * k_eventPause;
                break;
            default:
                break;
        }
    }
    if (look.requests > 0) time.secondsPerRequest = look.requestSeconds / static_cast<double>(look.requests);
    return plan;
}

std::string PlanTable(const Plan& plan) {
    std::string out = Sprintf("%-22s %8s %8s %8s %9s\n", "kind", "create", "there", "skip", "conflict");
    for (const auto& row : plan.rows)
        out += Sprintf("%-22s %8d %8d %8d %9d\n", KindName(row.kind), row.create, row.there, row.skip,
                       row.conflict);
    out += Sprintf("%-22s %s\n", KindName(Kind::Settings),
                   "written on every run (the new server offers no read of them)");
    bool first = true;
    for (const auto& row : plan.rows) {
        for (const auto& [why, n] : row.reasons) {
            if (first) out += "\nLeft behind by design:\n";
            first = false;
            out += Sprintf("  %s: %d, %s\n", KindName(row.kind), n, why);
        }
    }
    first = true;
    for (const auto& row : plan.rows) {
        for (const auto& object : row.conflicts) {
            if (first) out += "\nConflicts (the import would fail on these):\n";
            first = false;
            out += Sprintf("  %s %s: %s\n", KindName(row.kind), object.name, object.detail);
        }
    }
    out += Sprintf(
        "\nTime: at least %s (the pauses between writes), at most about %s (%d requests at %.4f s each, "
        "as this plan's reads took)\n",
        seconds(plan.time.Least()), seconds(plan.time.Most()), plan.time.requests,
        plan.time.secondsPerRequest);
    if (plan.Conflicts())
        out += "Conflicts stand in the way: resolve them on the new server before the import.\n";
    else if (plan.Pending())
        out += "Changes pending: `import all` would create what is counted under \"create\".\n";
    else
        out +=
            "Nothing to do: everything of the data directory is on the new server or left behind by "
            "design.\n";
    return out;
}

}  // namespace kmt::usecase
