// The steps of the whole export and the whole import, in the order they run.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "usecase/ports/export_usecase.hpp"
#include "usecase/ports/import_usecase.hpp"
#include "usecase/ports/tally.hpp"

namespace kmt::controller::run {

template <class UseCase>
struct Step {
    const char* name;                  // the operation's name, which its failure line starts with
    std::vector<usecase::Kind> kinds;  // what it feeds in the summary; the first gets the time
    std::function<Result<void>(UseCase&)> call;
    bool tolerated = false;  // its failure is logged, and the run goes on and succeeds
};

// The eleven export operations; ExportLinks walks the groups ExportGroup returned, so each run
// needs its own table.
std::vector<Step<usecase::ExportUseCase>> ExportSteps();

// The thirteen import operations.
const std::vector<Step<usecase::ImportUseCase>>& ImportSteps();

// One step that runs the named steps of a fresh table, in the order named, and ends at the first
// failure, none tolerated: the table of a one-kind subcommand. It carries the first step's name
// and every named step's kinds.
Step<usecase::ExportUseCase> ExportStepOf(std::initializer_list<std::string_view> names);
Step<usecase::ImportUseCase> ImportStepOf(std::initializer_list<std::string_view> names);

}  // namespace kmt::controller::run
