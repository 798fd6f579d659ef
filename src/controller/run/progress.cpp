#include "controller/run/progress.hpp"

#include <algorithm>
#include <cmath>

#include "base/format.hpp"
#include "usecase/ports/kinds.hpp"
#include "usecase/ports/pauses.hpp"

namespace kmt::controller::run {

namespace {

using namespace std::chrono_literals;
using usecase::Kind;
using usecase::Outcome;

// Redraws closer together than this only when the step changes: a terminal write per request
// would cost more than the request on a fast link.
constexpr double k_redrawSeconds = 0.2;

}  // namespace

bool ProgressWanted(ProgressChoice choice, bool stderr_is_terminal) {
    switch (choice) {
        case ProgressChoice::On:
            return true;
        case ProgressChoice::Off:
            return false;
        case ProgressChoice::Auto:
            break;
    }
    return stderr_is_terminal;
}

std::chrono::milliseconds PausePerRecord(usecase::Summary::Run run, Kind kind) {
    if (run != usecase::Summary::Run::Import) return 0ms;
    return usecase::InfoOf(kind).pause;
}

std::string ClockText(double seconds) {
    const auto total = static_cast<long long>(std::max(0.0, std::round(seconds)));
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return Sprintf("%d:%02d:%02d", h, m, s);
    return Sprintf("%d:%02d", m, s);
}

std::string ClockTenthsText(double seconds) {
    const auto tenths = static_cast<long long>(std::max(0.0, std::round(seconds * 10)));
    return Sprintf("%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
}

std::int64_t Progress::Count::Done() const {
    const std::int64_t done = std::max(settled, advanced);
    return total > 0 ? std::min(done, total) : done;
}

Progress::Progress(usecase::Summary::Run run, std::ostream& out, Clock clock, Style style)
    : run_(run), out_(out), clock_(std::move(clock)), style_(style), started_(clock_()) {}

Progress::~Progress() {
    End();
}

void Progress::StepStarted(std::string_view step, const std::vector<Kind>& kinds) {
    step_ = std::string(step);
    kinds_ = kinds;
    draw(true);
}

void Progress::Counted(Kind kind, Outcome outcome, std::int64_t n) {
    Count& c = count(kind);
    // The export writes what it read; its written count settles the records read.
    (outcome == Outcome::Read ? c.total : c.settled) += n;
    // A new total is worth showing at once: it changes the time left the most.
    draw(outcome == Outcome::Read);
}

void Progress::Advanced(Kind kind, std::int64_t n) {
    count(kind).advanced += n;
    draw(false);
}

void Progress::Expected(const usecase::Workload& work) {
    expecting_ = true;
    expected_ += work;
    draw(true);
}

double Progress::Cost::Mean(double otherwise) const {
    return n > 0 ? seconds / static_cast<double>(n) : otherwise;
}

void Progress::Requested(double seconds) {
    Cost& cost = paused_ ? afterPause_ : backToBack_;
    ++cost.n;
    cost.seconds += seconds;
    paused_ = false;
    if (expecting_) ++done_.requests;
    draw(false);
}

void Progress::Pausing(std::chrono::milliseconds duration) {
    // Told before the pause: the time left already leaves it out, as the line drawn during it shows.
    if (expecting_) {
        done_.pauses += duration;
        ++done_.pauseCount;
    }
    paused_ = true;
    draw(false);
}

double Progress::SecondsLeft() const {
    const Cost all{afterPause_.n + backToBack_.n, afterPause_.seconds + backToBack_.seconds};
    const double perRequest = all.Mean(0);
    if (expecting_) {
        const std::int64_t requests = std::max<std::int64_t>(0, expected_.requests - done_.requests);
        const std::int64_t afterPauses =
            std::clamp<std::int64_t>(expected_.pauseCount - done_.pauseCount, 0, requests);
        return usecase::pause::Seconds(std::max(0ms, expected_.pauses - done_.pauses)) +
               static_cast<double>(afterPauses) * afterPause_.Mean(perRequest) +
               static_cast<double>(requests - afterPauses) * backToBack_.Mean(perRequest);
    }
    double left = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        const Count& c = counts_[i];
        const std::int64_t remaining = std::max<std::int64_t>(0, c.total - c.Done());
        const double pause =
            std::chrono::duration<double>(PausePerRecord(run_, static_cast<Kind>(i))).count();
        left += static_cast<double>(remaining) * (pause + perRequest);
    }
    return left;
}

std::string Progress::Text() const {
    std::string line = run_ == usecase::Summary::Run::Export ? "export " : "import ";
    if (kinds_.empty()) {
        line += step_;
    } else {
        line += usecase::KindName(kinds_.front());
        const Count& c = count(kinds_.front());
        if (c.total > 0) line += Sprintf(" %d/%d", c.Done(), c.total);
    }
    line += "  elapsed " + ClockText(clock_() - started_);
    const double left = SecondsLeft();
    // Under ten seconds a whole second is more than a tenth of what is left, and several times what
    // the time left of the run's known work is off by so near the end: that shows tenths. A guess
    // from the counts alone keeps whole seconds.
    const bool tenths = expecting_ && left > 0 && std::round(left * 10) < 100;
    line += "  left " + (tenths ? ClockTenthsText(left) : ClockText(left));
    return line;
}

void Progress::draw(bool force) {
    if (ended_) return;
    const double now = clock_();
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < k_redrawSeconds) return;
    lastDraw_ = now;
    std::string text = Text();
    // One column stays free: a line that fills the terminal's width wraps on some terminals.
    // (Every part of the line is ASCII.)
    if (style_.width > 1) text = text.substr(0, static_cast<std::size_t>(style_.width - 1));
    const std::size_t width = text.size();
    std::string drawn = "\r";
    const auto kindEnd = text.find("  elapsed");
    if (style_.colour && kindEnd != std::string::npos) {
        // The kind (or step) and its counts in bold: what changes from one step to the next.
        drawn +=
            text.substr(0, 7) + "\x1b[1m" + text.substr(7, kindEnd - 7) + "\x1b[0m" + text.substr(kindEnd);
    } else {
        drawn += text;
    }
    // Blanks over what a longer earlier line left behind.
    if (shown_ > width) drawn.append(shown_ - width, ' ');
    shown_ = width;
    out_ << drawn << std::flush;
}

void Progress::clear() {
    if (shown_ == 0) return;
    out_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
}

void Progress::BeforeLine() {
    clear();
}

void Progress::AfterLine() {
    draw(true);
}

void Progress::End() {
    if (ended_) return;
    clear();
    ended_ = true;
}

}  // namespace kmt::controller::run
