/*
 * Logs each request and pause, then passes it to the progress line, either at once or through the
 * run's write-behind queue so that it keeps its place among the summary's counts.
 */
#include "controller/run/watch.hpp"

#include "controller/run/progress.hpp"
#include "log/log.hpp"

namespace kmt::controller::run {

void Watch::Answered(const net::RequestRecord& record) {
    auto& log = log::Get();
    if (log.Enabled(log::LevelNo::Debug)) {
        // Whole milliseconds, rounded down: a count of 1999 logs as 1 ms. The progress line gets
        // the unrounded seconds.
        const auto ms = record.elapsed.count() / 1000;
        const std::string target = net::ShownTarget(record.url);
        if (record.error != nullptr)
            log.Debugf("request %s %s failed after %d ms: %s", std::string(record.method), target, ms,
                       record.error->message);
        else
            log.Debugf("request %s %s %d %d ms", std::string(record.method), target, record.status, ms);
    }
    const double seconds = std::chrono::duration<double>(record.elapsed).count();
    tell([seconds](Progress& progress) { progress.Requested(seconds); });
}

void Watch::Sleep(std::chrono::milliseconds duration) {
    log::Get().Tracef("pause %d ms", static_cast<long long>(duration.count()));
    tell([duration](Progress& progress) { progress.Pausing(duration); });
    pause_.Sleep(duration);
}

void Watch::tell(std::function<void(Progress&)> what) {
    if (progress_ == nullptr) return;
    if (order_ == nullptr) return what(*progress_);
    (void)order_->Then([progress = progress_, what = std::move(what)] {
        what(*progress);
        return Ok();
    });
}

}  // namespace kmt::controller::run
