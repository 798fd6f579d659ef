// The connection settings of a whole run and the one place each client is built from them.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "base/stall_limit.hpp"
#include "base/stop.hpp"
#include "net/request_observer.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/ports/threex.hpp"
#include "usecase/ports/write_behind.hpp"

namespace kmt::controller::run {

// The five connection settings, in flag order, and the TLS settings for a server elsewhere.
struct Connection {
    std::string scheme;
    std::string host;
    std::string port;
    std::string username;
    std::string password;
    std::string cacert;     // a CA file to trust for a server that is not on this host
    bool insecure = false;  // skip certificate verification for a server that is not on this host
    // Once asked for, the client starts no further request; nullptr: the run cannot be stopped.
    std::shared_ptr<const StopRequest> stop;
    // Told of every request the client makes; nullptr: nobody watches.
    std::shared_ptr<net::RequestObserver> observer;
    // Seconds a request may go without moving a byte before the run gives it up; 0: no limit.
    long stall_limit = k_defaultStallLimit;
    // Bytes per second a request must move over each stall limit once its answer has begun; 0: no
    // minimum.
    long min_rate = k_defaultMinRate;
};

// The legacy server's client; the files it keeps from answers that were not a success are told to
// `tally` when one is given, and the images it keeps are written through `behind` when one is.
Result<std::unique_ptr<usecase::ThreeX>> NewThreeXClient(const Connection& connection,
                                                         usecase::Tally* tally = nullptr,
                                                         usecase::WriteBehind* behind = nullptr);
// The new server's client; the installed version decides its login generation, what only the
// client decides is told to `tally` when one is given, and it pauses through `pauses` (nullptr:
// the real pause).
Result<std::unique_ptr<usecase::Sorn>> NewSornClient(const Connection& connection,
                                                     const usecase::modules::Installation& installation,
                                                     usecase::Tally* tally = nullptr,
                                                     Sleeper* pauses = nullptr);

}  // namespace kmt::controller::run
