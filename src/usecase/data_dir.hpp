// The export's data directory: prepared beside the program, filled with JSON files written whole
// in the indented layout.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_rules.hpp"
#include "base/result.hpp"
#include "entity/json.hpp"

namespace kmt::usecase {

// The data directory beside the program ("%s/%s" of the program's directory and "data"),
// deleted with everything in it and created anew with mode 0700. Returns its path.
Result<std::string> initialDataPath(const std::filesystem::path& program_dir);

// Refuses a file name that is not one plain name: IsPlainName, and neither empty nor holding a
// NUL character.
Result<void> CheckPlainFileName(std::string_view name);

// A device's custom icon, whose file the export fetches into the data directory and the import
// uploads from there: the icon URL with every "dev_images/" taken out, when what is left starts
// with '{'. Empty for a built-in icon.
std::string CustomIconName(const std::string& icon_url);

// Writes already encoded JSON to data_path + "/" + name: checked name, written whole with mode
// 0600 (a temporary file flushed to disk, then renamed over the old one), then the info line
// "write file %s success" with the bare name.
Result<void> WriteDataFile(const std::string& data_path, std::string_view name, std::string_view json);

// Encodes a record or a list of records in the data directory's layout and writes it with
// WriteDataFile. An encoding error is returned and nothing is written.
template <class T>
Result<void> marshalAndWriteFile(const std::string& data_path, std::string_view name, const T& value) {
    auto json = entity::MarshalIndent(value);
    if (!json) return json.error();
    return WriteDataFile(data_path, name, *json);
}

}  // namespace kmt::usecase
