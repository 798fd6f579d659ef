// The error value that every operation returns instead of throwing.
#pragma once

#include <string>

namespace kmt {

struct Error {
    std::string message;  // the system's own text, word for word
    // The data file the error came from, when its message does not say (a decoder's own text is
    // passed on unchanged): the bare file name in the data directory; empty otherwise.
    std::string file = {};
    // Set on the failure of a write (a request with a side effect) that may have reached the
    // server: it was sent, and its answer was lost to a reset, a stall or a cut-off answer. The
    // server may have applied it, so it is neither done nor refused, and sending it again blindly
    // could apply it twice.
    bool in_doubt = false;
    // The signal (2, 15) whose stop refused the request or write that failed; 0 for any other
    // failure. It says what became of the record: nothing was sent for it.
    int stoppedBy = 0;
};

}  // namespace kmt
