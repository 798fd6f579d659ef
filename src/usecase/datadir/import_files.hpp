// Reading the data directory's JSON files for the import: whole file, then the record codec.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/ports/data_files.hpp"

namespace kmt::usecase {

// A decoding error keeps the decoder's text and names the file beside it.
template <class T>
Result<T> readRecord(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return text.error();
    auto record = entity::Unmarshal<T>(text.value());
    if (record) return record;
    Error error = record.error();
    error.file = std::filesystem::path(path).filename().string();
    return error;
}

// A file holding null gives an absent list.
template <class T>
Result<entity::List<T>> readList(const std::string& path) {
    return readRecord<entity::List<T>>(path);
}

// As readList, for callers to whom absent and empty mean the same.
template <class T>
Result<std::vector<T>> readVector(const std::string& path) {
    auto list = readList<T>(path);
    if (!list) return list.error();
    if (!list.value()) return std::vector<T>{};
    return std::move(*list.value());
}

// The same for one of the data directory's files with a fixed name, which must lie inside it.
template <class T>
Result<entity::List<T>> readList(const std::string& data_path, const DataFile<T>& file) {
    auto path = ResolveDataFile(data_path, file.name);
    if (!path) return path.error();
    return readList<T>(*path);
}

template <class T>
Result<std::vector<T>> readVector(const std::string& data_path, const DataFile<T>& file) {
    auto path = ResolveDataFile(data_path, file.name);
    if (!path) return path.error();
    return readVector<T>(*path);
}

// Whether one of the data directory's files with a fixed name is there.
template <class T>
bool dataFileThere(const std::string& data_path, const DataFile<T>& file) {
    std::error_code ec;
    return std::filesystem::exists(DataDirectory(data_path).File(file), ec);
}

// readVector for a file that may be missing: a missing file holds nothing; one there must decode.
template <class T>
Result<std::vector<T>> readVectorIfThere(const std::string& data_path, const DataFile<T>& file) {
    if (!dataFileThere(data_path, file)) return std::vector<T>{};
    return readVector(data_path, file);
}

// The records of one of those files by `key`; of two records with the same key the later stays.
template <class Key, class T>
Result<std::map<Key, T>> readMap(const std::string& data_path, const DataFile<T>& file, Key T::*key) {
    auto records = readVector(data_path, file);
    if (!records) return records.error();
    std::map<Key, T> map;
    for (auto& record : records.value()) map[record.*key] = std::move(record);
    return map;
}

}  // namespace kmt::usecase
