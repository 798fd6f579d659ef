// The check after an import: every object of the data directory beside what the new server holds
// now, through the reads it offers (and, for what it cannot list, the import journal), so an
// administrator sees object by object what arrived.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "entity/meta.hpp"
#include "usecase/look/look.hpp"
#include "usecase/ports/rules.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/resume/decide.hpp"

namespace kmt::usecase {

enum class Mark {
    Arrived,     // "==": on the new server as in the data directory
    ByDesign,    // "--": not carried over by design, or kept as the new server had it
    Wrong,       // "!!": missing, or different
    Unverified,  // "??": the new server offers no read of it and no journal tells
};
// "==", "--", "!!", "??".
const char* MarkText(Mark mark);

struct VerifyLine {
    Mark mark = Mark::Arrived;
    std::string legacy;      // the object as the data directory holds it
    std::string now;         // as the new server holds it; empty when it does not
    std::string difference;  // what is missing or different, or why it is not carried over
    // Marked "??" because an earlier run sent its creation and lost the answer.
    bool inDoubt = false;
};
// True for what is missing or different on the new server, or in doubt (what `verify --problems`
// shows).
inline bool IsProblem(const VerifyLine& line) {
    return line.mark == Mark::Wrong || line.inDoubt;
}

struct VerifySection {
    Kind kind = Kind::Groups;
    std::vector<VerifyLine> lines;
    // The objects on the new server as in the data directory, of those the import carries.
    std::int64_t Arrived() const;
    std::int64_t Expected() const;
};

struct VerifyReport {
    std::vector<VerifySection> sections;
    bool journalFound = false;
    // Objects marked "??" whose creation an earlier run sent without an answer: someone must look.
    std::int64_t inDoubt = 0;
    JournalTarget target;  // the new server compared with
    std::string dataDir;   // absolute
    std::string time;      // when the new server was read
    // The records that drifted in a way no write carries, and what an earlier pass created that the
    // data directory no longer holds, as the decisions tell them.
    std::vector<RecordFate> drifted;
    std::vector<Gone> gone;
    std::int64_t Count(Mark mark) const;
    bool Complete() const { return Count(Mark::Wrong) == 0 && inDoubt == 0; }
};

// The form of verify-report.json: "format" first, kinds by their stable id.
inline constexpr std::int64_t k_verifyReportFormat = 1;

// The report from a look and its decisions (LookDecisions(look)). Both are taken, and freed as the
// report grows: at 50,000 devices they are most of the memory.
VerifyReport MakeVerify(Look look, Decisions decisions);

// The new server as the reports name it: scheme, host, port and site.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<JournalTarget>);

// The table the `verify` subcommand prints; `problems_only`: of the objects only those missing or
// different, under the counts of their kind.
std::string VerifyTable(const VerifyReport& report, bool problems_only = false);
// The report as the JSON kept in the data directory: indented, with a final line break.
std::string VerifyJson(const VerifyReport& report);
// Writes VerifyJson into the data directory's verify-report.json, replaced whole, mode 0600.
Result<void> WriteVerifyReport(const std::string& data_path, const VerifyReport& report);

}  // namespace kmt::usecase
