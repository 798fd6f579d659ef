#include "usecase/record/rejects.hpp"

#include <filesystem>

#include "base/text.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::usecase {

namespace {

constexpr unsigned k_rejectsMode = 0600;

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Exists:
            return "exists";
        case Outcome::Ignored:
            return "ignored";
        case Outcome::NotTranslatable:
            return "not translatable";
        case Outcome::Failed:
            return "failed";
        case Outcome::Interrupted:
            return "interrupted";
        default:
            return "";
    }
}

}  // namespace

std::string EncodeRejectLine(std::string_view time, Kind kind, Outcome outcome, const Subject& subject,
                             std::string_view reason) {
    std::string out = "{";
    AppendLineMember(out, "time", time);
    AppendLineMember(out, "kind", KindName(kind));
    AppendLineMember(out, "key", subject.key);
    AppendLineMember(out, "name", subject.name);
    AppendLineMember(out, "outcome", outcomeName(outcome));
    AppendLineMember(out, "reason", reason);
    AppendLineMember(out, "error", subject.error);
    return out + "}";
}

RejectFile::RejectFile(Tally& inner, std::string data_path, Clock clock)
    : inner_(inner),
      dataPath_(std::move(data_path)),
      clock_(clock ? std::move(clock) : Clock(IsoLocalTimeNow)) {}

void RejectFile::Start() {
    std::error_code ec;
    if (!std::filesystem::is_directory(dataPath_, ec)) return;
    const auto path = dataPath_ + "/" + std::string(k_rejectsFile);
    if (auto r = platform::WriteFileUmask(path, "", k_rejectsMode); !r)
        log::Get().Errorf("empty %s: %s", k_rejectsFile, r.error().message);
}

void RejectFile::Count(Kind kind, Outcome outcome, std::int64_t n) {
    inner_.Count(kind, outcome, n);
}

void RejectFile::Count(Kind kind, Reason reason, std::int64_t n) {
    inner_.Count(kind, reason, n);
}

void RejectFile::CountNamed(Kind kind, Reason reason, const Subject& subject) {
    inner_.CountNamed(kind, reason, subject);
    const ReasonInfo& info = InfoOf(reason);
    if (!info.rejected) return;
    const auto line =
        EncodeRejectLine(clock_(), kind, info.outcome, subject, ReasonText(reason, subject.error)) + "\n";
    if (auto r = platform::AppendDurably(dataPath_ + "/" + std::string(k_rejectsFile), line, k_rejectsMode);
        !r)
        log::Get().Errorf("write %s: %s", k_rejectsFile, r.error().message);
}

}  // namespace kmt::usecase
