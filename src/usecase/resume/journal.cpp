/*
 * Turns import records into JSON lines and back, and keeps those lines in a journal file with an
 * optional second copy. A record goes out through FileJournal::Record, which first has Prepare
 * mend the files, then appends the encoded line to the main file and after that to the copy. On
 * the way in, ReadJournal parses the main file and adds the lines only the copy holds;
 * JournalIndex then reduces the entries of one target to the last line per object or write.
 * Because later lines outrank earlier ones there, the order of lines must be kept.
 */
#include "usecase/resume/journal.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "entity/json.hpp"
#include "entity/meta.hpp"
#include "log/log.hpp"
#include "platform/directory.hpp"
#include "platform/platform.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::usecase {

namespace {

// Read and write for the owner, nothing for group or others.
constexpr unsigned k_journalMode = 0600;
// How much of an unfinished line a warning shows.
constexpr std::size_t k_shownBytes = 120;

// A journal line as it is written and read: every member a plain value, checked after decoding.
struct JournalLine {
    // The default 0 passes the range check in DecodeJournalLine, so a line without this member is
    // still read.
    std::int64_t format = 0;  // absent in the lines of the release before
    std::string time;
    std::string scheme;
    std::string host;
    std::string port;
    std::string site;
    std::string kind;
    std::string key;
    std::string name;
    std::int64_t newID = 0;
    std::string op;      // absent: the creation
    std::string digest;  // absent: not known
    std::string phase;   // absent: accepted, or a write after the creation
};

// Only these two phases are spelled out in a line. Created is written as an empty text, which the
// record description leaves out, and an absent phase is read back as Created.
constexpr const char* k_intent = "intent";
constexpr const char* k_refused = "refused";

const char* phaseText(JournalPhase phase) {
    switch (phase) {
        case JournalPhase::Intent:
            return k_intent;
        case JournalPhase::Refused:
            return k_refused;
        case JournalPhase::Created:
            break;
    }
    return "";
}

// The names given here are the JSON member names on disk: renaming one makes the journals already
// written unreadable or silently drops a value. The description is built once, on the first call,
// and shared after that.
const entity::meta::TypeInfo& Describe(entity::meta::Tag<JournalLine>) {
    using R = JournalLine;
    using entity::meta::F;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "JournalLine",
        {F<&R::format>("format"), F<&R::time>("time"), F<&R::scheme>("scheme"), F<&R::host>("host"),
         F<&R::port>("port"), F<&R::site>("site"), F<&R::kind>("kind"), F<&R::key>("key"),
         F<&R::name>("name"), F<&R::newID>("new_id", entity::meta::k_omit_empty),
         F<&R::op>("op", entity::meta::k_omit_empty), F<&R::digest>("digest", entity::meta::k_omit_empty),
         F<&R::phase>("phase", entity::meta::k_omit_empty)});
    return t;
}

// True for an empty text too, since the search then finds nothing.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Where the unfinished last line of a journal's text starts; npos when a line break ends the text
// or only blanks follow the last one.
std::size_t unfinishedStart(std::string_view text) {
    const auto last_break = text.rfind('\n');
    const std::size_t start = last_break == std::string_view::npos ? 0 : last_break + 1;
    // For "a\nb" the result is 2, the offset of "b". For "a\n" the rest is empty and for "a\n  "
    // it is blank, so both give npos.
    return blank(text.substr(start)) ? std::string_view::npos : start;
}

std::size_t lineNumberAt(std::string_view text, std::size_t offset) {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
}

std::string shown(std::string_view text, std::size_t limit) {
    // The limit counts the bytes of the raw text, before quoting adds its own. Passing npos shows
    // the text whole, however long it is.
    if (text.size() <= limit) return QuoteJsonString(text, MarkupEscapes::Kept);
    return QuoteJsonString(text.substr(0, limit), MarkupEscapes::Kept) + "...";
}

}  // namespace

std::string EncodeJournalLine(const JournalEntry& entry) {
    // Filled by position, so the order here must follow the members of JournalLine. Nothing is
    // checked: the caller has to supply time, scheme, host, port and key, because
    // DecodeJournalLine refuses a line where one of them is empty, and one refused line fails the
    // whole journal.
    const JournalLine line{k_journalFormat,
                           entry.time,
                           entry.target.scheme,
                           entry.target.host,
                           entry.target.port,
                           entry.target.site,
                           std::string(InfoOf(entry.kind).id),
                           entry.key,
                           entry.name,
                           entry.newID,
                           entry.op ? std::string(InfoOf(*entry.op).id) : std::string(),
                           entry.digest,
                           phaseText(entry.phase)};
    // Texts and integers only: the codec cannot fail on them.
    auto text = entity::Marshal(line, entity::k_readableLine);
    return text ? std::move(*text) : std::string();
}

Result<JournalEntry> DecodeJournalLine(std::string_view line) {
    auto decoded = entity::Unmarshal<JournalLine>(line);
    if (!decoded) return decoded.error();
    const JournalLine& l = decoded.value();
    // Checked before the other members, so that a line from a newer release gets this message
    // rather than a complaint about a kind or operation unknown here. 0, 1 and 2 pass.
    if (l.format > k_journalFormat)
        return Errorf(
            "format %d is newer than this release reads (%d): import with the release that wrote it",
            l.format, k_journalFormat);
    if (l.format < 0) return Errorf("\"format\" %d is not a format of the journal", l.format);
    const auto kind = KindFromId(l.kind);
    if (!kind) return Errorf("unknown kind \"%s\"", l.kind);
    // Site and name are not in this list and may be empty; JournalTarget::Same has a rule of its
    // own for an empty site.
    for (const auto& [value, name] : {std::pair{&l.time, "time"},
                                      {&l.scheme, "scheme"},
                                      {&l.host, "host"},
                                      {&l.port, "port"},
                                      {&l.key, "key"}}) {
        if (value->empty()) return Errorf("\"%s\" is missing or empty", name);
    }
    // 0 passes: it stands for a creation that was answered without an identifier.
    if (l.newID < 0) return Errorf("\"new_id\" %d is negative", l.newID);
    std::optional<Write> op;
    if (!l.op.empty()) {
        op = WriteFromId(l.op);
        if (!op) return Errorf("unknown operation \"%s\"", l.op);
        // A write is looked up by kind, key and operation together, so an operation of another
        // kind would be filed where no lookup for its own kind finds it.
        if (InfoOf(*op).kind != *kind)
            return Errorf("operation \"%s\" is no write of %s", l.op, InfoOf(*kind).id);
    }
    // rfind from position 0 tests the prefix only; what follows "sha256:" is not looked at.
    if (!l.digest.empty() && l.digest.rfind("sha256:", 0) != 0)
        return Errorf("\"digest\" %s is not of the form sha256:<hex>",
                      QuoteJsonString(l.digest, MarkupEscapes::Kept));
    JournalPhase phase = JournalPhase::Created;
    if (l.phase == k_intent)
        phase = JournalPhase::Intent;
    else if (l.phase == k_refused)
        phase = JournalPhase::Refused;
    else if (!l.phase.empty())
        return Errorf("unknown \"phase\" \"%s\"", l.phase);
    // JournalIndex files a line with an operation as an accepted write without looking at its
    // phase. An intent or refusal let through here would therefore count as a write that arrived.
    if (op && phase != JournalPhase::Created)
        return Errorf("\"phase\" \"%s\" is a creation's, not of operation \"%s\"", l.phase, l.op);
    return JournalEntry{
        l.time, {l.scheme, l.host, l.port, l.site}, *kind, l.key, l.name, l.newID, op, l.digest, phase};
}

Result<JournalContents> ParseJournal(std::string_view text, std::string_view file) {
    JournalContents contents;
    // The cut-off tail is set aside before anything is decoded; otherwise half a JSON line would
    // fail the whole journal. It is not counted even when it happens to be complete JSON, because
    // the line break is what marks a line as finished.
    const std::size_t unfinished = unfinishedStart(text);
    if (unfinished != std::string_view::npos) {
        contents.unfinished =
            Sprintf("%s line %d: an unfinished write (no line break at its end), not counted: %s", file,
                    lineNumberAt(text, unfinished), shown(text.substr(unfinished), k_shownBytes));
        text = text.substr(0, unfinished);
    }
    std::size_t number = 0;
    while (!text.empty()) {
        // Counted before blank lines are passed over, so the number in an error is the line's real
        // place in the file.
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line break only blanks can be left at this point, since a tail with content
        // was cut above. Emptying the text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Lets a file with CRLF line ends be read like one with plain line breaks.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank(line)) continue;
        auto entry = DecodeJournalLine(line);
        if (!entry) return Errorf("%s line %d: %s", file, number, entry.error().message);
        contents.entries.push_back(std::move(entry.value()));
    }
    return contents;
}

namespace {

// One journal file read through no link; a missing one holds nothing.
Result<std::optional<std::string>> readJournalFile(const std::string& dir) {
    const std::string path = DataDirectory(dir).File(DataDirectory::k_journal);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
    // the read below instead of passing for a missing journal.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return std::optional<std::string>{};
    // Never read through a link: a journal another user linked in would decide what is skipped.
    auto opened = platform::Directory::Open(dir);
    if (!opened) return opened.error();
    auto text = opened->Read(DataDirectory::k_journal);
    if (!text) return text.error();
    return std::optional<std::string>(std::move(text.value()));
}

// The complete lines of a journal's text, as written.
std::set<std::string_view> linesOf(std::string_view text) {
    // The set holds views into `text`, which must outlive it. Lines that occur twice are held
    // once.
    std::set<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // A tail without a line break does not count as held, in keeping with ParseJournal.
        if (end == std::string_view::npos) break;
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!blank(line)) lines.insert(line);
        text = text.substr(end + 1);
    }
    return lines;
}

// The complete lines of `copy` that `primary` lacks, in their order, each with its line break.
std::string linesOnlyIn(std::string_view copy, std::string_view primary) {
    // Lines are compared by their bytes, not by what they decode to, apart from a carriage return
    // at the end. With "a\nb\n" as the copy and "b\nc\n" as the primary the result is "a\n". A
    // line that stands twice in the copy and not in the primary comes out twice.
    const auto held = linesOf(primary);
    std::string out;
    std::string_view text = copy;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;
        std::string_view line = text.substr(0, end);
        text = text.substr(end + 1);
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (blank(bare) || held.count(bare)) continue;
        out += std::string(bare) + "\n";
    }
    return out;
}

}  // namespace

std::string JournalPlace::File() const {
    // Without a program directory this is the same path as Copy(), which is why callers ask
    // HasCopy() before they touch a second file.
    return DataDirectory(programDir.empty() ? dataPath : programDir).File(DataDirectory::k_journal);
}

std::string JournalPlace::Copy() const {
    return DataDirectory(dataPath).File(DataDirectory::k_journal);
}

bool JournalExists(const JournalPlace& place) {
    std::error_code ec;
    // A dangling link counts as a journal here too, as it does when the file is read.
    return std::filesystem::exists(std::filesystem::symlink_status(place.File(), ec)) ||
           (place.HasCopy() && std::filesystem::exists(std::filesystem::symlink_status(place.Copy(), ec)));
}

Result<JournalContents> ReadJournal(const JournalPlace& place) {
    auto primary = readJournalFile(place.programDir.empty() ? place.dataPath : place.programDir);
    if (!primary) return primary.error();
    // A missing main file is parsed as an empty text and gives no entries, so the steps below need
    // no case of their own for it until the copy has been read.
    auto contents = ParseJournal(primary->value_or(""), place.File());
    if (!contents) return contents.error();
    if (!place.HasCopy()) return contents;
    auto copy = readJournalFile(place.dataPath);
    if (!copy) return copy.error();
    if (!copy->has_value()) return contents;
    // The copy is read whole first, so what is wrong in it is named by its own line numbers.
    auto whole = ParseJournal(**copy, place.Copy());
    if (!whole) return whole.error();
    // With no main file, the copy is the journal, its own unfinished line included.
    if (!primary->has_value()) return whole;
    // There is room for one notice only; that of the main file takes precedence.
    if (contents->unfinished.empty()) contents->unfinished = whole->unfinished;
    const std::string extra = linesOnlyIn(**copy, primary->value_or(""));
    if (extra.empty()) return contents;
    // These lines were already decoded as part of the whole copy, so this pass only turns them
    // into entries.
    auto more = ParseJournal(extra, place.Copy());
    if (!more) return more.error();
    // Added at the end, after the main file's entries: where both name the same object,
    // JournalIndex lets the line from the copy count. Prepare keeps the same order when it appends
    // such lines to the main file.
    for (auto& entry : more->entries) contents->entries.push_back(std::move(entry));
    return contents;
}

Result<JournalContents> ReadJournal(const std::string& data_path) {
    return ReadJournal(JournalPlace{data_path, {}});
}

Result<std::vector<JournalEntry>> LoadJournal(const JournalPlace& place) {
    auto contents = ReadJournal(place);
    if (!contents) return contents.error();
    if (!contents->unfinished.empty()) log::Get().Warn(contents->unfinished);
    return std::move(contents->entries);
}

Result<std::vector<JournalEntry>> LoadJournal(const std::string& data_path) {
    return LoadJournal(JournalPlace{data_path, {}});
}

FileJournal::FileJournal(std::string data_path) : place_{std::move(data_path), {}} {}

FileJournal::FileJournal(JournalPlace place) : place_(std::move(place)) {}

Result<std::vector<JournalEntry>> FileJournal::Load() {
    return LoadJournal(place_);
}

Result<void> FileJournal::cutUnfinishedLine(const std::string& dir) {
    const std::string path = DataDirectory(dir).File(DataDirectory::k_journal);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return Ok();
    // Read, mended and cut through no link, as the journal is appended to.
    auto opened = platform::Directory::Open(dir);
    if (!opened) return opened.error();
    auto text = opened->Read(DataDirectory::k_journal);
    if (!text) return text.error();
    const std::size_t unfinished = unfinishedStart(text.value());
    // No unfinished text, but the file may still end in blanks.
    if (unfinished == std::string::npos) {
        // Blanks after the last line break: the next line only needs one of its own.
        if (text->empty() || text->back() == '\n') return Ok();
        // With "a\n  " this makes the blanks a line of their own, which the parser passes over,
        // and the next record starts cleanly after it.
        return opened->AppendDurably(DataDirectory::k_journal, "\n", k_journalMode);
    }
    // The whole text goes into the log: what is cut off is kept there.
    log::Get().Warnf(
        "%s line %d: an unfinished write (no line break at its end) is cut off before the next record: %s",
        path, lineNumberAt(text.value(), unfinished),
        shown(std::string_view(text.value()).substr(unfinished), std::string::npos));
    // The offset where the unfinished line starts is also the new length: "a\nb" is cut to 2
    // bytes, leaving "a\n".
    return opened->TruncateDurably(DataDirectory::k_journal, unfinished);
}

Result<void> FileJournal::joinCopy() {
    // What only the copy holds (an earlier release kept the journal there alone) is taken over,
    // then the copy is made whole from the file beside the program.
    auto copy = readJournalFile(place_.dataPath);
    if (!copy) return copy.error();
    auto primary = readJournalFile(place_.programDir);
    if (!primary) return primary.error();
    auto program = platform::Directory::Open(place_.programDir);
    if (!program) return program.error();
    // Taking over has to come before the Replace below, which overwrites the copy: if the append
    // fails, the lines are still in the copy. It also relies on the main file ending in a line
    // break, which Prepare sees to first.
    if (copy->has_value()) {
        const std::string extra = linesOnlyIn(**copy, primary->value_or(""));
        if (!extra.empty()) {
            if (auto r = program->AppendDurably(DataDirectory::k_journal, extra, k_journalMode); !r) return r;
            log::Get().Infof("%s: %d line(s) taken over from %s", place_.File(),
                             std::count(extra.begin(), extra.end(), '\n'), place_.Copy());
        }
    }
    // Read again after the append, so the copy receives the joined text and not the state from
    // before it.
    auto whole = readJournalFile(place_.programDir);
    if (!whole) return whole.error();
    auto data = platform::Directory::Open(place_.dataPath);
    if (!data) return data.error();
    return data->Replace(DataDirectory::k_journal, whole->value_or(""), k_journalMode);
}

Result<void> FileJournal::Prepare() {
    if (endChecked_) return Ok();
    // Both files are mended before they are joined. Appending to a file whose last line is
    // unfinished would glue two records into one unreadable line.
    if (auto cut = cutUnfinishedLine(place_.programDir.empty() ? place_.dataPath : place_.programDir); !cut)
        return cut;
    if (place_.HasCopy()) {
        if (auto cut = cutUnfinishedLine(place_.dataPath); !cut) return cut;
        if (auto joined = joinCopy(); !joined) return joined;
    }
    // Set only once everything has succeeded, so a failed Prepare is tried again on the next call.
    // Repeating it does no harm: lines already taken over are found in the main file and not
    // appended twice.
    endChecked_ = true;
    return Ok();
}

Result<void> FileJournal::Record(const JournalEntry& entry) {
    if (auto prepared = Prepare(); !prepared) return prepared;
    // Line and line break go out in a single append with the break last, so an append that is cut
    // short lacks it and is recognised as unfinished.
    const std::string line = EncodeJournalLine(entry) + "\n";
    // Never appended through a link, even a dangling one: it would write outside the directory.
    // Such a journal is refused; the checks refuse it before the first write.
    auto dir = platform::Directory::Open(place_.programDir.empty() ? place_.dataPath : place_.programDir);
    if (!dir) return dir.error();
    // The main file comes first. If the copy then fails, the caller gets an error although the
    // main file has the line; a later FileJournal's Prepare brings the copy level again.
    if (auto r = dir->AppendDurably(DataDirectory::k_journal, line, k_journalMode); !r) return r;
    if (!place_.HasCopy()) return Ok();
    auto data = platform::Directory::Open(place_.dataPath);
    if (!data) return data.error();
    return data->AppendDurably(DataDirectory::k_journal, line, k_journalMode);
}

bool JournalTarget::Same(const JournalTarget& line) const {
    if (scheme != line.scheme || port != line.port) return false;
    if (site.empty() || line.site.empty()) return host == line.host && site == line.site;
    return site == line.site;
}

JournalIndex::JournalIndex(const std::vector<JournalEntry>& entries, const JournalTarget& target) {
    // Entries must come in journal order, as each assignment replaces the one before it. An intent
    // followed by an accepted line ends as Created; an intent followed by a refusal ends as
    // Refused, which neither Find nor InDoubt returns.
    for (const auto& entry : entries) {
        if (!target.Same(entry.target)) continue;
        if (entry.op)
            writes_[{entry.kind, entry.key, *entry.op}] = entry;
        else
            entries_[{entry.kind, entry.key}] = entry;
    }
}

const JournalEntry* JournalIndex::FindWrite(Kind kind, std::string_view key, Write write) const {
    const auto found = writes_.find(std::tuple<Kind, std::string, Write>{kind, std::string(key), write});
    // The pointer leads into the index's own map and is good only as long as the index lives.
    return found == writes_.end() ? nullptr : &found->second;
}

const JournalEntry* JournalIndex::last(Kind kind, std::string_view key, JournalPhase phase) const {
    const auto found = entries_.find(std::pair<Kind, std::string>{kind, std::string(key)});
    // Only the last creation line is kept, so an accepted creation followed by a newer intent for
    // the same key is no longer found as Created.
    if (found == entries_.end() || found->second.phase != phase) return nullptr;
    return &found->second;
}

const JournalEntry* JournalIndex::Find(Kind kind, std::string_view key) const {
    return last(kind, key, JournalPhase::Created);
}

const JournalEntry* JournalIndex::InDoubt(Kind kind, std::string_view key) const {
    return last(kind, key, JournalPhase::Intent);
}

std::string IsoLocalTimeNow() {
    const std::tm local = platform::LocalTime(std::time(nullptr));
    char text[40];
    // The result has 24 characters, such as "2024-05-06T09:08:09+0200", well within the buffer.
    // Were it not to fit, strftime would return 0 and the text would be empty.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, n);
    // strftime spells the offset "+0200"; ISO 8601's extended form wants "+02:00".
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace kmt::usecase
