/*
 * Writes a list of SHA-256 digests for the files below a data directory and later compares the
 * files with it. WriteChecksums gathers names from the disk and from the pending files, and reads
 * a file only when no digest for it was handed in. VerifyChecksums goes through the list line by
 * line and collects problems instead of stopping at the first. escapedLine and unescape are
 * inverses, so a change to the escaping has to be made in both.
 */
#include "usecase/datadir/checksums.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/format.hpp"
#include "base/path_rules.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

namespace fs = std::filesystem;

namespace {

// sha256sum marks a name holding a backslash or a line break with a leading backslash and
// escapes both.
std::string escapedLine(const std::string& digest, const std::string& name) {
    if (name.find_first_of("\\\n") == std::string::npos) return digest + "  " + name + "\n";
    std::string escaped;
    for (const char c : name) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    // The leading backslash marks the whole line, so a file named a\b is listed as \DIGEST  a\\b.
    return "\\" + digest + "  " + escaped + "\n";
}

// Undoes escapedLine's escaping. A backslash at the very end, or one before anything but a
// backslash or n, gives false and may leave out partly filled.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

bool isDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

Result<void> WriteChecksums(const std::string& data_path, const std::vector<PendingFile>& pending,
                            const WrittenDigests* written) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::recursive_directory_iterator it(data_path, fs::directory_options::none, ec), end;
    if (ec) return Errorf("list %s: %s", data_path, ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return Errorf("list %s: %s", data_path, ec.message());
        // Links are not followed: only what the directory itself holds is listed.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().lexically_relative(data_path).generic_string();
        // The list cannot hold its own digest. Whole relative paths are compared, so a file of the
        // same name in a subdirectory is still listed.
        if (name == DataDirectory::k_checksums || name == DataDirectory::k_exportUnfinished) continue;
        names.push_back(name);
    }
    std::map<std::string, std::string> known;
    for (const auto& file : pending) {
        // For a name pending twice the first digest counts.
        if (known.emplace(file.name, file.digest).second) names.push_back(file.name);
    }
    std::sort(names.begin(), names.end());
    // unique drops only neighbours, hence the sort first. A pending file that already exists on
    // disk was gathered twice and would otherwise get two lines.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string list;
    for (const auto& name : names) {
        // Pending digests come first: the file on disk may be missing or still hold its old
        // content.
        if (const auto found = known.find(name); found != known.end()) {
            list += escapedLine(found->second, name);
            continue;
        }
        if (const std::string* recorded = written ? written->Find(name) : nullptr) {
            list += escapedLine(*recorded, name);
            continue;
        }
        auto digest = platform::FileSha256(fs::path(data_path) / name);
        if (!digest) return digest.error();
        list += escapedLine(*digest, name);
    }
    auto dir = platform::Directory::Open(data_path);
    if (!dir) return dir.error();
    return dir->Replace(DataDirectory::k_checksums, list, 0600);
}

ChecksumCheck VerifyChecksums(const std::string& data_path) {
    ChecksumCheck check;
    const fs::path list_path = DataDirectory(data_path).File(DataDirectory::k_checksums);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a list that is present
    // and goes on to the read below.
    if (!fs::exists(fs::symlink_status(list_path, ec))) return check;
    check.present = true;
    auto text = platform::ReadFile(list_path, k_checksumListLimit);
    if (!text) {
        check.problems.push_back({DataDirectory::k_checksums, text.error().message});
        return check;
    }
    std::istringstream lines(*text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        const bool escaped = line.front() == '\\';
        const std::string body = escaped ? line.substr(1) : line;
        std::string name;
        // The digest takes characters 0 to 63 and the separators 64 and 65, so the name starts at
        // 66 and must have at least one character. The size test comes first to keep the indexing
        // in range. sha256sum writes '*' as the second separator for binary mode.
        const bool reads = body.size() > 66 && isDigest(std::string_view(body).substr(0, 64)) &&
                           body[64] == ' ' && (body[65] == ' ' || body[65] == '*') &&
                           (escaped ? unescape(body.substr(66), name) : (name = body.substr(66), true));
        if (!reads) {
            check.problems.push_back({DataDirectory::k_checksums,
                                      Sprintf("line %d does not read as \"<digest>  <file>\"", number)});
            continue;
        }
        ++check.checked;
        const auto inside = JoinInside(data_path, name);
        if (!inside) {
            check.problems.push_back({name, "lies outside the data directory"});
            continue;
        }
        // The import reads every data file whole: one beyond what it can is not hashed either.
        if (const auto size = fs::file_size(*inside, ec); !ec && size > platform::k_wholeFileLimit) {
            check.problems.push_back(
                {name, Sprintf("too large to read: %d bytes, more than the 1 GiB a file read whole may hold",
                               size)});
            continue;
        }
        // A missing file gets here too, since a failed size query skips the limit test; the failed
        // read then reports it.
        auto digest = platform::FileSha256(*inside);
        if (!digest) {
            check.problems.push_back({name, Sprintf("listed in %s but cannot be read: %s",
                                                    DataDirectory::k_checksums, digest.error().message)});
            continue;
        }
        std::string want = body.substr(0, 64);
        // isDigest accepts upper-case hex digits, while the comparison below is exact.
        std::transform(want.begin(), want.end(), want.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (*digest != want)
            check.problems.push_back(
                {name, Sprintf("checksum does not match %s: the file changed after the export",
                               DataDirectory::k_checksums)});
    }
    return check;
}

}  // namespace kmt::usecase
