// How a whole run leaves its summary in the data directory, and how a whole export ends there, so
// that nothing on disk claims more than is there: a summary that says success only beside the
// checksum list it is listed in, and the mark of an unfinished export removed last.
#pragma once

#include <string>

#include "base/result.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::usecase {

// The step a run that could not keep its summary ended at.
inline constexpr const char* k_writeSummaryStep = "WriteSummary";

// Writes the finished summary into `data_path`. When it cannot be written, the run failed there:
// the summary says so (step k_writeSummaryStep, exit status 1) and the error is
// "write <file>: <why>".
Result<void> KeepSummary(Summary& summary, const std::string& data_path);

// The end of a whole export: for a run that succeeded, with `checksums`, the checksum list first
// (listing the summary by the digest of what is about to be written), then the summary, then the
// mark of an unfinished export removed; without `checksums` (the wizard) the summary, then the
// mark removed. A run that failed keeps its summary and stays marked unfinished. When a write
// fails the summary says the run failed at that step (k_writeChecksumsStep or k_writeSummaryStep)
// and is written if it still can be, and the directory stays marked unfinished. The list takes
// the digests `written` recorded (nullptr: none) instead of reading those files again.
Result<void> KeepExport(Summary& summary, const std::string& data_path, bool checksums,
                        const WrittenDigests* written = nullptr);

}  // namespace kmt::usecase
