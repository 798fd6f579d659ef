// The reject file: one line in the data directory for every record an import run did not carry
// over (skipped by design, refused by the server, naming something that is not there), so an
// administrator can look at each one. It describes the last run only: each run starts it afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "usecase/ports/tally.hpp"

namespace kmt::usecase {

// The form of the file's lines: "format" first, kinds and reasons by their stable id beside the
// reason's words.
inline constexpr std::int64_t k_rejectsFormat = 1;

// A tally that passes every count on to `inner` and writes a line for each named record that did
// not arrive, with its reason, when the reasons table gives the reason a line. Records an earlier
// run created (a resumed run finds them) are not rejects.
class RejectFile final : public Tally {
public:
    using Clock = std::function<std::string()>;
    RejectFile(Tally& inner, std::string data_path, Clock clock = {});

    // Empties the file of an earlier run; a data directory that is not there is left alone.
    void Start();
    void Count(Kind kind, Outcome outcome, std::int64_t n = 1) override;
    void Count(Kind kind, Reason reason, std::int64_t n = 1) override;
    void CountNamed(Kind kind, Reason reason, const Subject& subject) override;
    void Expect(const Workload& work) override { inner_.Expect(work); }

private:
    Tally& inner_;
    std::string dataPath_;
    Clock clock_;
};

// One line of the file, compact JSON with its members in a fixed order, without its line break:
// the reason's outcome, id and words (the subject's error after them where the reason says so).
std::string EncodeRejectLine(std::string_view time, Kind kind, Reason reason, const Subject& subject);

}  // namespace kmt::usecase
