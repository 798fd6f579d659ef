// What to do after a whole run, told on standard error below its summary: where the summary, the
// reject file, the new users' password files and the log are, and the command that comes next.
#pragma once

#include <cstdint>
#include <string>

namespace kmt::controller::run {

struct RunEnd {
    bool exporting = true;
    bool finished = false;  // the run went through all its steps (its status is 0 or 2)
    bool resumes = false;   // running the same command again passes over what was done (`import all`)
    bool wizard = false;    // the wizard: its answers, not a command line, repeat it
    std::string summary;    // the summary file kept; empty when none was kept
    std::string rejects;    // the reject file, when it holds a line; else empty
    std::string users;      // the directory of the new users' password files
    std::int64_t usersCreated = 0;
    std::string log;      // the log file; empty when there is none
    std::string dataDir;  // the export's data directory, to be copied
};

// The lines, each starting with two blanks, under "what next:".
std::string NextSteps(const RunEnd& end);

}  // namespace kmt::controller::run
