// The progress line of a long run: one line on standard error, rewritten in place, saying which
// kind of data the run is at, how many of its records are done, the time spent and the time left.
// Log lines scroll above it; it is gone when the run ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/record/summary.hpp"

namespace kmt::controller::run {

// Whether a run shows its progress: forced on or off, or (Auto) only when standard error is a
// terminal, so pipes, files and unattended jobs get none.
enum class ProgressChoice { Auto, On, Off };
bool ProgressWanted(ProgressChoice choice, bool stderr_is_terminal);

// The pause the run makes for each record of a kind (the kinds table): the new server is given
// time around each group, device, link, link threshold, action and notification it creates. The
// export pauses for none.
std::chrono::milliseconds PausePerRecord(usecase::Summary::Run run, usecase::Kind kind);

// "0:07", "12:30", "1:02:03".
std::string ClockText(double seconds);
// With tenths of a second: "0:09.7", "1:00.0".
std::string ClockTenthsText(double seconds);

class Progress final : public usecase::SummaryListener, public log::ConsoleNeighbour {
public:
    using Clock = std::function<double()>;  // seconds from any fixed point

    struct Style {
        bool colour = false;  // the kind in colour
        int width = 0;        // the terminal's columns; the line is cut to fit (0: not cut)
    };

    // Draws on `out`; the elapsed time counts from now.
    Progress(usecase::Summary::Run run, std::ostream& out, Clock clock, Style style);
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // What the summary is told.
    void StepStarted(std::string_view step, const std::vector<usecase::Kind>& kinds) override;
    void Counted(usecase::Kind kind, usecase::Outcome outcome, std::int64_t n) override;
    void Advanced(usecase::Kind kind, std::int64_t n) override;
    // What the run still has to send and pause from now, as its decisions tell: from then on the
    // time left is that work less what was done since, the requests at their measured cost.
    void Expected(const usecase::Workload& work) override;

    // A request answered after `seconds`: the measured cost per request that the time left adds
    // to every record still to do. With the work expected, a request that follows a pause and one
    // sent back to back are costed apart.
    void Requested(double seconds);
    // A pause about to start.
    void Pausing(std::chrono::milliseconds duration);

    // Around each log line: the line is cleared before it and drawn again below it.
    void BeforeLine() override;
    void AfterLine() override;

    // Clears the line for good; nothing is drawn after it.
    void End();

    // The line as it would be drawn now, without colour.
    std::string Text() const;
    // The seconds the run still needs: for the work it expects, or else for the records it knows
    // of (each at its kind's pause and the measured cost of a request).
    double SecondsLeft() const;

private:
    struct Count {
        std::int64_t total = 0;     // records read
        std::int64_t settled = 0;   // records whose outcome was told
        std::int64_t advanced = 0;  // records handled whose outcome comes later
        std::int64_t Done() const;
    };
    Count& count(usecase::Kind kind) { return counts_[static_cast<std::size_t>(kind)]; }
    const Count& count(usecase::Kind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    // Draws when something changed enough to be worth a terminal write, or always with `force`.
    void draw(bool force);
    void clear();

    usecase::Summary::Run run_;
    std::ostream& out_;
    Clock clock_;
    Style style_;
    double started_;
    double lastDraw_ = -1;
    std::string step_;
    std::vector<usecase::Kind> kinds_;
    std::array<Count, usecase::k_kindCount> counts_{};
    // The requests answered: the one that follows each pause (a record's creation, on a server
    // and a connection that sat idle through the pause) apart from those sent back to back (the
    // writes that complete a record, the reads). On loopback the first cost several times the
    // second, and the last stretch of an import is mostly the second.
    struct Cost {
        std::int64_t n = 0;
        double seconds = 0;
        // The mean, or `otherwise` while none was measured.
        double Mean(double otherwise) const;
    };
    Cost afterPause_, backToBack_;
    bool paused_ = false;  // the last thing told was a pause
    // The work expected, and what was done of it since it was first told.
    bool expecting_ = false;
    usecase::Workload expected_;
    usecase::Workload done_;
    std::size_t shown_ = 0;  // characters of the line on the screen now
    bool ended_ = false;
};

}  // namespace kmt::controller::run
