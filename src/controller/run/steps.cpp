/*
 * Holds the tables that turn a whole export or import into an ordered list of calls on its use
 * case, and joins chosen entries into one step for a one-kind subcommand. The export's table
 * carries state between two of its steps, the group ids, so it is built anew for each caller. The
 * import's steps carry none and share one table.
 */
#include "controller/run/steps.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kmt::controller::run {

using usecase::Kind;

namespace {

// Joins steps by copying them, so the result outlives the table. For ImportDevice and MoveDevice
// it is named ImportDevice, its kinds are Devices twice, and its call runs both in that order.
template <class UseCase>
Step<UseCase> stepOf(const std::vector<Step<UseCase>>& table, std::initializer_list<std::string_view> names) {
    std::vector<Step<UseCase>> chosen;
    for (const auto name : names) {
        const auto step =
            std::find_if(table.begin(), table.end(), [name](const auto& s) { return s.name == name; });
        // A name the table lacks is passed over; when none is found, the joined step has an empty
        // name and no kinds, and its call succeeds without doing anything.
        if (step != table.end()) chosen.push_back(*step);
    }
    Step<UseCase> one{chosen.empty() ? "" : chosen.front().name, {}, {}};
    for (const auto& step : chosen) one.kinds.insert(one.kinds.end(), step.kinds.begin(), step.kinds.end());
    // Captured by value because `chosen` ends with this function; the copied export steps still
    // share their table's group ids.
    one.call = [chosen](UseCase& u) -> Result<void> {
        for (const auto& step : chosen)
            if (auto done = step.call(u); !done) return done;
        return Ok();
    };
    return one;
}

}  // namespace

std::vector<Step<usecase::ExportUseCase>> ExportSteps() {
    using U = usecase::ExportUseCase;
    // ExportGroup fills this list and ExportLinks reads it. Both must come from the same table,
    // with ExportGroup run first, or ExportLinks is handed an empty list.
    auto group_ids = std::make_shared<std::vector<std::int64_t>>();
    return {
        {"ExportPreference", {Kind::Settings}, [](U& u) { return u.ExportPreference(); }},
        {"ExportGroup",
         {Kind::Groups},
         [group_ids](U& u) -> Result<void> {
             auto groups = u.ExportGroup();
             if (!groups) return groups.error();
             *group_ids = usecase::GroupIDs(*groups);
             return Ok();
         }},
        {"ExportDevices", {Kind::Devices}, [](U& u) { return u.ExportDevices(); }},
        {"ExportLinks",
         {Kind::Links, Kind::LinkThresholds},
         [group_ids](U& u) { return u.ExportLinks(*group_ids); }},
        {"ExportConfigCenter", {Kind::ConfigCenterFiles}, [](U& u) { return u.ExportConfigCenter(); }},
        {"ExportCustomEvent", {Kind::CustomEvents}, [](U& u) { return u.ExportCustomEvent(); }},
        {"ExportActions", {Kind::Actions}, [](U& u) { return u.ExportActions(); }},
        {"ExportNotifications", {Kind::Notifications}, [](U& u) { return u.ExportNotifications(); }},
        {"ExportJobs", {Kind::Jobs}, [](U& u) { return u.ExportJobs(); }},
        {"ExportUsers", {Kind::Users}, [](U& u) { return u.ExportUsers(); }},
        {"ExportAPIKeys", {Kind::APIKeys}, [](U& u) { return u.ExportAPIKeys(); }},
    };
}

const std::vector<Step<usecase::ImportUseCase>>& ImportSteps() {
    using U = usecase::ImportUseCase;
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid.
    static const std::vector<Step<U>> steps = {
        {"ProcessPreferenceFiles", {Kind::Settings}, [](U& u) { return u.ProcessPreferenceFiles(); }},
        {"ProcessConfigCenterFiles",
         {Kind::ConfigCenterFiles},
         [](U& u) { return u.ProcessConfigCenterFiles(); }},
        {"ProcessGroupFiles",
         {Kind::Groups},
         [](U& u) -> Result<void> {
             // The map is dropped, since a step hands back only success or failure.
             if (auto map = u.ProcessGroupFiles(); !map) return map.error();
             return Ok();
         }},
        {"ImportDevice", {Kind::Devices}, [](U& u) { return u.ImportDevice(); }},
        {"ImportLinks", {Kind::Links, Kind::LinkThresholds}, [](U& u) { return u.ImportLinks(); }},
        {"MoveDevice", {Kind::Devices}, [](U& u) { return u.MoveDevice(); }},
        {"MoveGroup", {Kind::Groups}, [](U& u) { return u.MoveGroup(); }},
        // Jobs need every device translated; a job that cannot be imported must not hold up the rest.
        {"ImportJob", {Kind::Jobs}, [](U& u) { return u.ImportJob(); }, true},
        {"ImportUsers", {Kind::Users}, [](U& u) { return u.ImportUsers(); }},
        {"ImportAPIKeys", {Kind::APIKeys}, [](U& u) { return u.ImportAPIKeys(); }},
        {"ProcessCustomEventFiles", {Kind::CustomEvents}, [](U& u) { return u.ProcessCustomEventFiles(); }},
        {"ProcessActionsFiles", {Kind::Actions}, [](U& u) { return u.ProcessActionsFiles(); }},
        {"ProcessNotificationsFiles",
         {Kind::Notifications},
         [](U& u) { return u.ProcessNotificationsFiles(); },
         true},
    };
    return steps;
}

Step<usecase::ExportUseCase> ExportStepOf(std::initializer_list<std::string_view> names) {
    return stepOf(ExportSteps(), names);
}

// The tolerated mark is not carried over: a failing ImportJob lets the whole import go on, but
// fails the step made here.
Step<usecase::ImportUseCase> ImportStepOf(std::initializer_list<std::string_view> names) {
    return stepOf(ImportSteps(), names);
}

}  // namespace kmt::controller::run
