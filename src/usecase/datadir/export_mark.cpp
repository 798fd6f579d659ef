/*
 * Keeps a small JSON file in the data directory for as long as an export is unfinished, and reads
 * it back. Each step of the export replaces the mark with one naming that step, and the last one
 * removes it. Both changes are followed by a sync of the directory, so that the change of the
 * entry itself is on disk before the caller goes on. Readers treat the presence of the mark as the
 * fact that matters and its content as explanation.
 */
#include "usecase/datadir/export_mark.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/format.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase {

namespace fs = std::filesystem;

namespace {

// Raised whenever a key changes meaning or goes away.
constexpr std::int64_t k_formatVersion = 1;
// The mark names a step and nothing else.
constexpr std::uint64_t k_markLimit = 64 * 1024;

// A new record carries the current format version by default, so a writer sets the step alone.
struct MarkRecord {
    std::int64_t FormatVersion = k_formatVersion;
    std::string Step;
};

const entity::meta::TypeInfo& Describe(entity::meta::Tag<MarkRecord>) {
    using T = MarkRecord;
    using entity::meta::F;
    static const entity::meta::TypeInfo t =
        entity::meta::Record("ExportMark", {F<&T::FormatVersion>("format_version"), F<&T::Step>("step")});
    return t;
}

fs::path markPath(const std::string& data_path) {
    return fs::path(data_path) / DataDirectory::k_exportUnfinished;
}

}  // namespace

Result<void> MarkExportUnfinished(const std::string& data_path, std::string_view step) {
    MarkRecord record;
    record.Step = std::string(step);
    auto text = entity::MarshalIndent(record);
    if (!text) return text.error();
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    // Replace swaps the whole mark for the new one, and the sync after it covers the directory
    // entry.
    if (auto written = dir->Replace(DataDirectory::k_exportUnfinished, *text + "\n", 0600); !written)
        return written;
    return platform::SyncDirectory(data_path);
}

Result<void> MarkExportFinished(const std::string& data_path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as a
    // mark. Without a mark there is nothing to remove or sync, and a second call succeeds too.
    if (!fs::exists(fs::symlink_status(markPath(data_path), ec))) return Ok();
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    if (auto removed = dir->Remove(DataDirectory::k_exportUnfinished); !removed) return removed;
    return platform::SyncDirectory(data_path);
}

ExportMark ReadExportMark(const std::string& data_path) {
    ExportMark mark;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(markPath(data_path), ec))) return mark;
    // Set before the content is read: a mark that is too large, unreadable or malformed still says
    // the export did not finish.
    mark.present = true;
    auto text = platform::ReadFile(markPath(data_path), k_markLimit);
    if (!text) {
        mark.error = text.error().message;
        return mark;
    }
    auto record = entity::Unmarshal<MarkRecord>(*text);
    if (!record) {
        mark.error = record.error().message;
        return mark;
    }
    // A mark that decodes but names no step is reported like one that does not read, since there
    // is no step to tell.
    if (record->Step.empty()) mark.error = "it names no step";
    mark.step = std::move(record->Step);
    return mark;
}

// Expects a mark that is present; given an absent one, it would still speak of an unfinished
// export, with an empty step.
std::string DescribeUnfinishedExport(const ExportMark& mark) {
    if (!mark.error.empty())
        return Sprintf("the export that wrote this directory did not finish (its mark does not read: %s)",
                       mark.error);
    return Sprintf("the export that wrote this directory did not finish: it stopped in %s", mark.step);
}

}  // namespace kmt::usecase
