#include "base/stop.hpp"

#include "base/format.hpp"

namespace kmt {

std::string StopSignalName(int signal) {
    // The numbers are the same on every system this program runs on; base stays free of the
    // operating system's headers.
    if (signal == 2) return "SIGINT";
    if (signal == 15) return "SIGTERM";
    return Sprintf("signal %d", signal);
}

std::string StopRequest::SignalName() const {
    const int signal = Signal();
    return signal == 0 ? std::string() : StopSignalName(signal);
}

Result<void> StopRequest::Check(const std::string& what) const {
    const int signal = Signal();
    if (signal == 0 || closing_) return Ok();
    Error stopped = Errorf("stopped by %s before %s", StopSignalName(signal), what);
    stopped.stoppedBy = signal;
    return stopped;
}

}  // namespace kmt
