/*
 * Prepares the export's data directory, writes files into it and vets the names and paths under
 * which the import reads them. Preparing moves the old directory aside, deletes it there and only
 * then makes the new one. A written file passes through a plain name check and a handle on the
 * opened directory, and its digest is recorded after the write. Paths to be read are checked
 * against the data directory before anyone opens them. Failures come back as Result values.
 */
#include "usecase/datadir/data_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase {

// The error_code form of remove_all turns a failure into a Result instead of an exception, and a
// tree that does not exist counts as removed, so a first run passes.
Result<std::string> initialDataPath(const std::filesystem::path& program_dir) {
    return initialDataPath(program_dir, [](const std::filesystem::path& tree) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
        if (ec) return Result<void>(Errorf("remove %s: %s", tree.string(), ec.message()));
        return Ok();
    });
}

Result<std::string> initialDataPath(const std::filesystem::path& program_dir, const RemoveTree& remove_tree) {
    const std::string path = DataDirectory::BesideProgram(program_dir).Path();
    // The old directory leaves its name in one step before it is deleted: a run stopped while
    // deleting leaves no half of an earlier export under the name the import reads.
    const std::string aside = DataDirectory::AsideOf(program_dir);
    // Clears what a stopped run left aside before the rename, because a directory cannot be
    // renamed onto one that still has entries.
    if (auto leftover = remove_tree(aside); !leftover) return leftover.error();
    // ENOENT means there was no old directory to move, as on a first run; the removal that follows
    // then finds nothing to delete.
    if (std::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT)
        return Errorf("rename %s: %s", path, std::strerror(errno));
    if (auto removed = remove_tree(aside); !removed) return removed.error();
    auto made = platform::MakeDirectory(path, 0700);
    if (!made) return made.error();
    return path;
}

Result<void> CheckPlainFileName(std::string_view name) {
    // A string_view can carry a NUL in its middle, where a path passed on as a C string would end
    // early.
    if (name.empty() || !IsPlainName(name) || name.find('\0') != std::string_view::npos) {
        return Errorf("invalid file name \"%s\": not a single plain file name", std::string(name));
    }
    return Ok();
}

Result<std::string> ResolveDataFile(const std::string& data_path, std::string_view relative) {
    const std::string path = DataDirectory(data_path).File(relative);
    // ResolveInside serves only as the check: the caller gets the path as joined, not the resolved
    // one.
    if (auto inside = platform::ResolveInside(data_path, std::string(relative)); !inside)
        return inside.error();
    return path;
}

Result<void> CheckDataFilesInside(const std::string& data_path, const std::vector<std::string>& relatives) {
    for (const auto& relative : relatives) {
        if (auto inside = ResolveDataFile(data_path, relative); !inside) return inside.error();
    }
    return Ok();
}

std::string CustomIconName(const std::string& icon_url) {
    const std::string images_dir = std::string(k_deviceIconDir) + "/";
    std::string icon = icon_url;
    // After an erase the rest of the text slides down to `at`, so the search resumes there and not
    // behind it. With "dev_images/dev_images/{1}.png" both prefixes go and "{1}.png" is left.
    for (auto at = icon.find(images_dir); at != std::string::npos; at = icon.find(images_dir, at))
        icon.erase(at, images_dir.size());
    if (icon.empty() || icon.front() != '{') return {};
    return icon;
}

Result<void> WriteDataFile(const std::string& data_path, std::string_view name, std::string_view json,
                           WrittenDigests* digests) {
    auto name_ok = CheckPlainFileName(name);
    if (!name_ok) return name_ok;
    // The export makes its files durable together when each operation ends.
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    auto written = dir->WriteInPlace(name, json, 0600);
    if (!written) return written;
    // The digest is taken of the bytes in memory, and only once the write has succeeded, so a file
    // whose write failed is not recorded.
    if (digests) {
        auto digest = platform::Sha256(json);
        if (!digest) return digest.error();
        digests->Record(std::string(name), std::move(*digest));
    }
    log::Get().Infof("write file %s success", std::string(name));
    return Ok();
}

}  // namespace kmt::usecase
