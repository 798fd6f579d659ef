// The export's data directory: prepared beside the program, filled with JSON files written whole
// in the indented layout.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rules.hpp"
#include "base/result.hpp"
#include "entity/json.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

// The data directory beside the program (DataDirectory::BesideProgram), deleted with everything
// in it and created anew with mode 0700. Returns its path. The old directory is first renamed to
// DataDirectory::AsideOf the program's directory and deleted there, so a run that is stopped
// part-way never leaves a partly deleted export under "data"; what such a run left aside is
// deleted by the next.
Result<std::string> initialDataPath(const std::filesystem::path& program_dir);
// The same with the deletion of a directory tree given (test seam).
using RemoveTree = std::function<Result<void>(const std::filesystem::path&)>;
Result<std::string> initialDataPath(const std::filesystem::path& program_dir, const RemoveTree& remove_tree);

// Refuses a file name that is not one plain name: IsPlainName, and neither empty nor holding a
// NUL character.
Result<void> CheckPlainFileName(std::string_view name);

// The path of a file the import reads from the data directory ("%s/%s" of `data_path` and
// `relative`), once it is known to lie inside it: a link that leads out of the data directory,
// in the file's name or in a directory on the way, is the error "%s leads outside %s" of that path
// and the data directory. A file that does not exist passes; its reading tells.
Result<std::string> ResolveDataFile(const std::string& data_path, std::string_view relative);
// ResolveDataFile for each file of a kind, before the first of them is sent anywhere.
Result<void> CheckDataFilesInside(const std::string& data_path, const std::vector<std::string>& relatives);

// A device's custom icon, whose file the export fetches into the data directory and the import
// uploads from there: the icon URL with every "dev_images/" taken out, when what is left starts
// with '{'. Empty for a built-in icon.
std::string CustomIconName(const std::string& icon_url);

// Writes already encoded JSON to data_path + "/" + name: checked name, written in place with mode
// 0600 and without following a link at that name (the export writes into the directory it has
// just created, and its mark of an unfinished export, removed last, tells a finished export from
// one cut short), then the info line "write file %s success" with the bare name. The bytes'
// SHA-256 goes to `digests` when given.
Result<void> WriteDataFile(const std::string& data_path, std::string_view name, std::string_view json,
                           WrittenDigests* digests = nullptr);

// Encodes a record or a list of records in the data directory's layout and writes it with
// WriteDataFile. An encoding error is returned and nothing is written.
template <class T>
Result<void> marshalAndWriteFile(const std::string& data_path, std::string_view name, const T& value,
                                 WrittenDigests* digests = nullptr) {
    auto json = entity::MarshalIndent(value);
    if (!json) return json.error();
    return WriteDataFile(data_path, name, *json, digests);
}

}  // namespace kmt::usecase
