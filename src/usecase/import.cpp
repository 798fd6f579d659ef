/*
 * Creates an import only for a target whose version is on a fixed list, and decodes the device,
 * access and link files of the data directory on request. NewImport goes from the version check to
 * the database settings to the object, then reads the version a second time to decide whether the
 * target is at 1.7.0 or above. That flag starts as false and is settled only when NewImport
 * returns. The parsers open their file anew on each call and keep no result. A failed step hands
 * its error straight to the caller.
 */
#include "usecase/import.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/format.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "usecase/import_files.hpp"
#include "usecase/modules/version.hpp"

namespace kmt::usecase {

namespace {

// Matched as whole strings, before any version parsing: "1.1" and "1.1.0" need an entry each, and
// "v1.7.0" is refused although parseSemVer would take it.
const std::array<std::string_view, 12> k_acceptedVersions = {
    "1.1", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.4.1", "1.5.0", "1.6.0", "1.6.1", "1.7.0", "1.7.1", "1.7.2",
};

struct SemVer {
    std::array<std::uint64_t, 3> numbers{};
    std::string preRelease;
};

// The whole text has to be one decimal number. "0" passes, while an empty text, "07", "1x" and a
// value too large for 64 bits fail.
bool parseNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Semantic-version text with a leading "v" accepted and a missing minor or patch read as 0.
Result<SemVer> parseSemVer(std::string_view text) {
    // The error has to quote the text as given, but `text` is cut down step by step below.
    const std::string original(text);
    const auto invalid = [&] { return Errorf("Invalid Semantic Version: %s", original); };
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // Build metadata is cut off before the dash is looked for, so that "1.7.0+a-b" does not end up
    // with the pre-release "b".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (plus + 1 == text.size()) return invalid();
        text = text.substr(0, plus);
    }
    SemVer version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.preRelease = std::string(text.substr(dash + 1));
        if (version.preRelease.empty()) return invalid();
        text = text.substr(0, dash);
    }
    std::size_t part = 0;
    while (true) {
        if (part == 3) return invalid();
        const auto dot = text.find('.');
        if (!parseNumber(text.substr(0, dot), version.numbers[part])) return invalid();
        ++part;
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return version;
}

// Orders two pre-release texts, giving -1, 0 or 1. An empty one means a full release and ranks
// above any pre-release, so "1.7.0-rc" comes before "1.7.0".
int comparePreRelease(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    std::size_t i = 0, j = 0;
    while (i <= a.size() && j <= b.size()) {
        const auto ea = std::min(a.find('.', i), a.size());
        const auto eb = std::min(b.find('.', j), b.size());
        const std::string_view pa(a.data() + i, ea - i), pb(b.data() + j, eb - j);
        std::uint64_t na = 0, nb = 0;
        const bool numa = parseNumber(pa, na), numb = parseNumber(pb, nb);
        // Numbers compare by value, so "rc.2" comes before "rc.10", which a text comparison would
        // reverse. A number ranks below a word.
        if (numa && numb) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (numa != numb) {
            return numa ? -1 : 1;
        } else if (pa != pb) {
            return pa < pb ? -1 : 1;
        }
        i = ea + 1;
        j = eb + 1;
        // An index past the end means that side has no parts left. With equal parts so far the
        // shorter text ranks lower: "rc" comes before "rc.1".
        if (i > a.size() && j > b.size()) return 0;
        if (i > a.size()) return -1;
        if (j > b.size()) return 1;
    }
    return 0;
}

}  // namespace

// True from 1.7.0 upwards: "1.7.2" gives true, "1.6.1" and "1.7.0-rc" give false. The pre-release
// counts only when all three numbers are equal.
Result<bool> compareVersion(const std::string& version) {
    const auto target = parseSemVer(version);
    if (!target) return target.error();
    const SemVer reference{{1, 7, 0}, ""};
    int order = 0;
    for (std::size_t i = 0; i < 3 && order == 0; ++i) {
        if (target->numbers[i] != reference.numbers[i]) order = target->numbers[i] < reference.numbers[i] ? -1 : 1;
    }
    if (order == 0) order = comparePreRelease(target->preRelease, reference.preRelease);
    return order >= 0;
}

// dataPath_ is read from settings_ after the move, so settings_ must stay declared ahead of
// dataPath_ in the class: members are initialised in declaration order.
Import::Import(Sorn& sorn, ImportSettings settings, modules::DB db, bool isNextVersion)
    : sorn_(sorn),
      settings_(std::move(settings)),
      dataPath_(settings_.dataPath),
      db_(std::move(db)),
      isNextVersion_(isNextVersion) {}

Result<std::unique_ptr<Import>> NewImport(Sorn& sorn, ImportSettings settings) {
    auto version = settings.currentVersion ? settings.currentVersion() : modules::ParseCurrentVersion();
    if (!version) return version.error();
    const std::string& text = version.value();
    if (std::find(k_acceptedVersions.begin(), k_acceptedVersions.end(), text) == k_acceptedVersions.end()) {
        return Errorf(
            "target version not match, it should be 1.1, 1.2.0, 1.3.0, 1.4.0, 1.4.1, 1.5.0 , 1.6.0, 1.6.1 or "
            "1.7.0, but got %s",
            text);
    }
    log::Get().Infof("target version: %s match", text);
    auto db = settings.database ? settings.database() : modules::NewDatabase();
    if (!db) return db.error();
    // `settings` is moved from here on, which is why the second reading goes through
    // import->settings_.
    auto import = std::make_unique<Import>(sorn, std::move(settings), std::move(db.value()), false);
    // The version is read afresh, as the client does, so both decide from the same file.
    auto again = import->settings_.currentVersion ? import->settings_.currentVersion()
                                                  : modules::ParseCurrentVersion();
    if (!again) return again.error();
    auto next = compareVersion(again.value());
    if (!next) return next.error();
    import->isNextVersion_ = next.value();
    return import;
}

Result<void> Import::Done() { return sorn_.LogOut(); }

Result<DeviceIDMap> Import::GetNewDeviceIDMap() { return sorn_.GetNewDeviceIDMap(); }

std::string Import::path(const std::string& file) const { return Sprintf("%s/%s", dataPath_, file); }

Sleeper& Import::sleeper() { return settings_.sleeper ? *settings_.sleeper : DefaultSleeper(); }

Result<std::map<std::int64_t, entity::Device>> Import::ParseDeviceFile() {
    auto devices = readVector<entity::Device>(path("devices.json"));
    if (!devices) return devices.error();
    std::map<std::int64_t, entity::Device> map;
    // The ID is read as the key before the record is moved. When an ID occurs twice, the later
    // record replaces the earlier one.
    for (auto& device : devices.value()) map[device.ID] = std::move(device);
    return map;
}

Result<std::map<std::string, entity::DeviceAccessSetting>> Import::ParseDeviceAccessSettingFile() {
    auto settings = readVector<entity::DeviceAccessSetting>(path("deviceAccessSetting.json"));
    if (!settings) return settings.error();
    std::map<std::string, entity::DeviceAccessSetting> map;
    // Keyed by IP address; here too the last record for an address wins.
    for (auto& setting : settings.value()) map[setting.IP] = std::move(setting);
    return map;
}

Result<entity::Access> Import::getGlobalAccessSetting() {
    auto access = readVector<entity::Access>(path("access.json"));
    if (!access) return access.error();
    // An empty file is an error here, whereas ProcessPreferenceFiles only skips the device
    // settings template for it. Records after the first are ignored.
    if (access->empty()) return Error{"access.json is empty"};
    return std::move(access->front());
}

Result<std::vector<entity::Link>> Import::ParseLinkFiles() {
    auto links = readVector<entity::Link>(path("links.json"));
    if (!links) return links.error();
    return std::move(links.value());
}

}  // namespace kmt::usecase
