// The plan of an import: what `import all` would do with every record of the data directory on
// the new server, kind by kind and then record by record (what it creates, what it sends again
// and why, what is there already, what it leaves behind and why, what stands in its way), and how
// long the run will take, told before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "usecase/look/look.hpp"
#include "usecase/ports/kinds.hpp"
#include "usecase/resume/decide.hpp"

namespace kmt::usecase {

struct PlanRow {
    Kind kind = Kind::Groups;
    std::int64_t create = 0;           // created, with the writes their creation takes
    std::int64_t update = 0;           // there, and written again
    std::int64_t there = 0;            // there as the import would leave them
    std::int64_t leftBehind = 0;       // not carried over by design
    std::int64_t notTranslatable = 0;  // naming something the new server will not have
    std::int64_t conflict = 0;         // their key is taken on the server by something else
    std::int64_t Skip() const { return leftBehind + notTranslatable; }
};

// The time a run takes: the pauses it must make, and its requests at the measured cost each.
struct PlanTime {
    Workload work;
    double secondsPerRequest = 0;
    double Least() const { return Workload{0, work.pauses}.Seconds(0); }
    double Most() const { return work.Seconds(secondsPerRequest); }
};

struct Plan {
    Decisions decisions;
    std::vector<PlanRow> rows;  // in the order the import runs the kinds
    PlanTime time;
    // Why the kinds the new server offers no list of might be created twice (EarlierImportDoubt);
    // empty when there is no doubt.
    std::string earlierImport;
    // True when `import all` would send at least one write.
    bool Pending() const { return !decisions.NoWrites(); }
    // Conflicts, or objects in doubt: something a person must look at stands in the way.
    bool Conflicts() const { return decisions.Conflicts() || decisions.InDoubt() > 0; }
};

// The plan from a look and its decisions (LookDecisions(look)).
Plan MakePlan(const Look& look, Decisions decisions);

// What the `plan` subcommand prints: the table of counts, then record by record what is sent
// ("+" created, "~" sent again and why, or drift no write carries), what is in the way ("!"), what
// is in doubt ("?") and what stays behind ("-": by design, or gone from the legacy site and kept
// on the new server), the time and the verdict.
std::string PlanTable(const Plan& plan);

}  // namespace kmt::usecase
