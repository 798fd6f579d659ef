#include "usecase/resume/journal.hpp"

#include <ctime>

#include "base/format.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "platform/platform.hpp"

namespace kmt::usecase {

namespace {

constexpr unsigned k_journalMode = 0600;

// A journal line as it is read: every member a plain value, checked after decoding.
struct JournalLine {
    std::string time;
    std::string scheme;
    std::string host;
    std::string port;
    std::string site;
    std::string kind;
    std::string key;
    std::string name;
    std::int64_t newID = 0;
};

const entity::meta::TypeInfo& Describe(entity::meta::Tag<JournalLine>) {
    using R = JournalLine;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "JournalLine", {F<&R::time>("time"), F<&R::scheme>("scheme"), F<&R::host>("host"),
                        F<&R::port>("port"), F<&R::site>("site"), F<&R::kind>("kind"), F<&R::key>("key"),
                        F<&R::name>("name"), F<&R::newID>("new_id")});
    return t;
}

std::optional<Kind> kindNamed(std::string_view name) {
    for (std::size_t i = 0; i < k_kindCount; ++i) {
        const auto kind = static_cast<Kind>(i);
        if (name == KindName(kind)) return kind;
    }
    return std::nullopt;
}

}  // namespace

void AppendLineMember(std::string& out, std::string_view name, std::string_view value) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
    AppendJsonString(out, value, MarkupEscapes::Kept);
}

std::string EncodeJournalLine(const JournalEntry& entry) {
    std::string out = "{";
    AppendLineMember(out, "time", entry.time);
    AppendLineMember(out, "scheme", entry.target.scheme);
    AppendLineMember(out, "host", entry.target.host);
    AppendLineMember(out, "port", entry.target.port);
    AppendLineMember(out, "site", entry.target.site);
    AppendLineMember(out, "kind", KindName(entry.kind));
    AppendLineMember(out, "key", entry.key);
    AppendLineMember(out, "name", entry.name);
    if (entry.newID != 0) out += ",\"new_id\":" + std::to_string(entry.newID);
    return out + "}";
}

Result<JournalEntry> DecodeJournalLine(std::string_view line) {
    auto decoded = entity::Unmarshal<JournalLine>(line);
    if (!decoded) return decoded.error();
    const JournalLine& l = decoded.value();
    const auto kind = kindNamed(l.kind);
    if (!kind) return Errorf("unknown kind \"%s\"", l.kind);
    for (const auto& [value, name] : {std::pair{&l.time, "time"},
                                      {&l.scheme, "scheme"},
                                      {&l.host, "host"},
                                      {&l.port, "port"},
                                      {&l.key, "key"}}) {
        if (value->empty()) return Errorf("\"%s\" is missing or empty", name);
    }
    if (l.newID < 0) return Errorf("\"new_id\" %d is negative", l.newID);
    return JournalEntry{l.time, {l.scheme, l.host, l.port, l.site}, *kind, l.key, l.name, l.newID};
}

Result<std::vector<JournalEntry>> ParseJournal(std::string_view text, std::string_view file) {
    std::vector<JournalEntry> entries;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        auto entry = DecodeJournalLine(line);
        if (!entry) return Errorf("%s line %d: %s", file, number, entry.error().message);
        entries.push_back(std::move(entry.value()));
    }
    return entries;
}

Result<std::vector<JournalEntry>> LoadJournal(const std::string& data_path) {
    const std::string path = data_path + "/" + std::string(k_journalFile);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return std::vector<JournalEntry>{};
    auto text = platform::ReadFile(path);
    if (!text) return text.error();
    return ParseJournal(text.value(), path);
}

FileJournal::FileJournal(std::string data_path)
    : dataPath_(std::move(data_path)), path_(dataPath_ + "/" + std::string(k_journalFile)) {}

Result<std::vector<JournalEntry>> FileJournal::Load() {
    return LoadJournal(dataPath_);
}

Result<void> FileJournal::Record(const JournalEntry& entry) {
    return platform::AppendDurably(path_, EncodeJournalLine(entry) + "\n", k_journalMode);
}

JournalIndex::JournalIndex(const std::vector<JournalEntry>& entries, const JournalTarget& target) {
    for (const auto& entry : entries) {
        if (entry.target == target) entries_[{entry.kind, entry.key}] = entry;
    }
}

const JournalEntry* JournalIndex::Find(Kind kind, std::string_view key) const {
    const auto found = entries_.find(std::pair<Kind, std::string>{kind, std::string(key)});
    return found == entries_.end() ? nullptr : &found->second;
}

std::string IsoLocalTimeNow() {
    const std::tm local = platform::LocalTime(std::time(nullptr));
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, n);
    // strftime spells the offset "+0200"; ISO 8601's extended form wants "+02:00".
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace kmt::usecase
