// The plan of an import: per kind of data, what `import all` would create on the new server, what
// is there already, what it leaves behind by design and what stands in its way, and how long the
// run will take, told before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "usecase/look/look.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/resume/reconcile.hpp"

namespace kmt::usecase {

struct PlanRow {
    Kind kind = Kind::Groups;
    std::int64_t create = 0;    // what the import would create or write
    std::int64_t there = 0;     // recorded in the journal or found on the server
    std::int64_t skip = 0;      // left behind by design or not translatable
    std::int64_t conflict = 0;  // its key is taken on the server by something else
    std::map<std::string, std::int64_t, std::less<>> reasons;  // skips by reason
    std::vector<ObjectStatus> conflicts;
};

// The time a run takes: the pauses it must make, and its requests at the measured cost each.
struct PlanTime {
    double pauseSeconds = 0;
    std::int64_t requests = 0;
    double secondsPerRequest = 0;
    double Least() const { return pauseSeconds; }
    double Most() const { return pauseSeconds + static_cast<double>(requests) * secondsPerRequest; }
};

struct Plan {
    std::vector<PlanRow> rows;
    PlanTime time;
    bool Pending() const;
    bool Conflicts() const;
};

// The plan from a look; `statuses` are LookStatuses(look).
Plan MakePlan(const Look& look, const std::vector<KindStatus>& statuses);

// The table the `plan` subcommand prints.
std::string PlanTable(const Plan& plan);

}  // namespace kmt::usecase
