// The mark of an unfinished export (DataDirectory::k_exportUnfinished): a file the export keeps in its data
// directory from its first write on, naming the step it is in, and removes only once every file, the summary
// and the checksum list are on disk. A directory that still holds it was left by an export that was killed,
// failed or is still running, and an import refuses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

// The step the mark names while the checksum list and the summary are written, after the
// export's own steps.
inline constexpr const char* k_writeChecksumsStep = "WriteChecksums";

// Writes the mark naming `step`, in place of the one there, and puts it on disk before anything
// else is written.
Result<void> MarkExportUnfinished(const std::string& data_path, std::string_view step);
// Removes the mark, when there is one, and puts its removal on disk: the last write of an export
// that finished.
Result<void> MarkExportFinished(const std::string& data_path);

// What the mark in a data directory says.
struct ExportMark {
    bool present = false;
    std::string step;   // the step the export was in when it stopped; empty when the mark does not read
    std::string error;  // why the mark does not read
};
ExportMark ReadExportMark(const std::string& data_path);

// "the export that wrote this directory did not finish: it stopped in ExportAPIKeys" (or why the
// mark does not read), for a mark that is present.
std::string DescribeUnfinishedExport(const ExportMark& mark);

}  // namespace kmt::usecase
