// The data directory, all that passes from an export to an import: where it lies and the name of
// every file in it, each spelled once. The export's data files, with the record type each holds,
// are named in ports/data_files.hpp (the clients see those too); this names the directory and the
// files the runs keep beside the data, and makes the path of any of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "entity/meta.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::usecase {

class DataDirectory {
public:
    // The directory's own name: beside the program for an export, in the working directory for
    // an import.
    static constexpr const char* k_name = "data";
    // Where an export moves the old directory while it deletes it, beside it.
    static constexpr const char* k_aside = ".data-being-deleted";

    // The files the runs keep beside the data.
    static constexpr const char* k_checksums = "SHA256SUMS";  // written last by a whole export
    // There from a whole export's first write until its checksum list and summary are on disk.
    static constexpr const char* k_exportUnfinished = "export-unfinished.json";
    static constexpr const char* k_exportSummary = "export-summary.json";
    static constexpr const char* k_importSummary = "import-summary.json";
    static constexpr const char* k_journal = "import-journal.jsonl";  // what the new server accepted
    static constexpr const char* k_rejects = "import-rejects.jsonl";  // what the last import left
    static constexpr const char* k_verifyReport = "verify-report.json";
    // Legacy to new action identifiers, from the action import to the notification import.
    static constexpr const char* k_actionMap = "actionmap.json";

    // The import's: "data" in the working directory.
    DataDirectory() : path_(k_name) {}
    explicit DataDirectory(std::string path) : path_(std::move(path)) {}
    // The export's: "data" in the program's directory ("%s/%s").
    static DataDirectory BesideProgram(const std::filesystem::path& program_dir);
    // Where the export's old directory goes while it is deleted, beside it.
    static std::string AsideOf(const std::filesystem::path& program_dir);

    const std::string& Path() const { return path_; }
    // A file in it, by its name relative to the directory ("%s/%s").
    std::string File(std::string_view name) const;
    template <class T>
    std::string File(const DataFile<T>& file) const {
        return File(file.name);
    }

private:
    std::string path_;
};

// The directory beside the data directory that the import writes the generated passwords into.
inline constexpr const char* k_usersDir = "users";

// A file the export kept from an answer that was not a success, or could not download (status
// 0), as export-summary.json lists it under "problems"; the import's checks read it back.
struct KeptFileRecord {
    std::string Kind;
    std::string File;
    std::int64_t Status = 0;
    std::string Error;
    std::vector<std::string> Records;  // the records that refer to the file, as people know them
};

// What export-summary.json and import-summary.json say of the run as a whole: it succeeded, it
// finished with problems (exit status 2), or it failed. An export that finished, with problems
// or without, wrote every file it could; an import's checks weigh its problems one by one.
inline constexpr const char* k_resultSuccess = "success";
inline constexpr const char* k_resultProblems = "problems";
inline constexpr const char* k_resultFail = "fail";
inline bool RunFinished(std::string_view result) {
    return result == k_resultSuccess || result == k_resultProblems;
}
const entity::meta::TypeInfo& Describe(entity::meta::Tag<KeptFileRecord>);

}  // namespace kmt::usecase
