// The data directory's checksum list: written last by a whole export, read before an import, in
// the form the system's sha256sum tool checks with `sha256sum -c SHA256SUMS` from inside the
// data directory (DataDirectory::k_checksums).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace kmt::usecase {

// The most the list may hold: a line of about a hundred bytes per file, for 600,000 files (the
// export of a site of 50,000 devices and 100,000 links with their own thresholds lists about
// 100,000).
inline constexpr std::uint64_t k_checksumListLimit = std::uint64_t{64} << 20;

// A file about to be written into the data directory, listed by the digest of its content.
struct PendingFile {
    std::string name;  // relative to the data directory, with forward slashes
    std::string digest;
};

// The SHA-256 of files a run wrote into the data directory, taken from the bytes as they were
// written, by path relative to the data directory with forward slashes: the checksum list takes
// them from here instead of reading those files again.
class WrittenDigests {
public:
    void Record(const std::string& relative, std::string digest) { digests_[relative] = std::move(digest); }
    // The digest recorded for the file; nullptr when none was.
    const std::string* Find(const std::string& relative) const {
        const auto found = digests_.find(relative);
        return found == digests_.end() ? nullptr : &found->second;
    }

private:
    std::unordered_map<std::string, std::string> digests_;
};

// Lists every regular file below the data directory but the list itself and the mark of an
// unfinished export, and the `pending` files, by path relative to it with forward slashes, in byte
// order: one "<hex digest>  <path>" line each, the digest as `pending` or `written` recorded it or
// else of the file read now. Written whole with mode 0600.
Result<void> WriteChecksums(const std::string& data_path, const std::vector<PendingFile>& pending = {},
                            const WrittenDigests* written = nullptr);

// What comparing the data directory with its checksum list found.
struct ChecksumCheck {
    struct Problem {
        std::string file;  // relative to the data directory; the list itself for a line that does not read
        std::string problem;
    };
    bool present = false;      // the data directory has a checksum list
    std::int64_t checked = 0;  // the files listed
    std::vector<Problem> problems;
};

// Compares every file the list names with its digest; files the list does not name are left
// alone (an import adds files of its own). A missing list is no problem.
ChecksumCheck VerifyChecksums(const std::string& data_path);

}  // namespace kmt::usecase
