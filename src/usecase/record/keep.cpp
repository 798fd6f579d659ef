#include "usecase/record/keep.hpp"

#include <filesystem>

#include "base/format.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/datadir/export_mark.hpp"

namespace kmt::usecase {

namespace {

// Tells the summary that the run failed at `step`, and the caller why.
Error failedAt(Summary& summary, const char* step, Error error) {
    summary.StepEnded(step, &error);
    summary.Finish(false, 1);
    return error;
}

}  // namespace

Result<void> KeepSummary(Summary& summary, const std::string& data_path) {
    if (auto written = summary.Write(data_path); !written)
        return failedAt(summary, k_writeSummaryStep,
                        Errorf("write %s: %s", summary.FileName(), written.error().message));
    return Ok();
}

Result<void> KeepExport(Summary& summary, const std::string& data_path, bool checksums,
                        const WrittenDigests* written) {
    // Unfinished, it stays marked so: the summary tells where it ended.
    if (!summary.Success()) return KeepSummary(summary, data_path);
    if (checksums) {
        const auto listFailed = [&](const Error& error) {
            Error failed = failedAt(summary, k_writeChecksumsStep,
                                    Errorf("write %s: %s", DataDirectory::k_checksums, error.message));
            // The summary that says so is not listed: the directory stays marked unfinished.
            (void)summary.Write(data_path);
            return failed;
        };
        if (auto marked = MarkExportUnfinished(data_path, k_writeChecksumsStep); !marked)
            return listFailed(marked.error());
        const std::string json = summary.Json();
        auto digest = platform::Sha256(json);
        if (!digest) return listFailed(digest.error());
        if (auto listed = WriteChecksums(data_path, {{summary.FileName(), *digest}}, written); !listed)
            return listFailed(listed.error());
        auto dir = platform::Directory::Open(data_path);
        if (!dir) return failedAt(summary, k_writeSummaryStep, dir.error());
        if (auto replaced = dir->Replace(summary.FileName(), json, 0600); !replaced)
            return failedAt(summary, k_writeSummaryStep,
                            Errorf("write %s: %s", summary.FileName(), replaced.error().message));
    } else if (auto kept = KeepSummary(summary, data_path); !kept) {
        return kept;
    }
    // Everything is on disk; only the mark is left to go. Should that fail, the directory stays
    // refused although the summary on disk, already listed, says success.
    if (auto finished = MarkExportFinished(data_path); !finished)
        return failedAt(summary, "FinishExport", finished.error());
    return Ok();
}

}  // namespace kmt::usecase
