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

// Lists every regular file below the data directory but the list itself, by path relative to it
// with forward slashes, in byte order: one "<hex digest>  <path>" line each, the digest as
// `written` recorded it or else of the file read now. Written whole with mode 0600.
Result<void> WriteChecksums(const std::string& data_path, const WrittenDigests* written = nullptr);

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
