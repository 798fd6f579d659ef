// The error value that every operation returns instead of throwing.
#pragma once

#include <string>

namespace kmt {

struct Error {
    std::string message;  // the system's own text, word for word
    // The data file the error came from, when its message does not say (a decoder's own text is
    // passed on unchanged): the bare file name in the data directory; empty otherwise.
    std::string file = {};
    // The signal (2, 15) whose stop refused the request or write that failed; 0 for any other
    // failure. It says what became of the record: nothing was sent for it.
    int stoppedBy = 0;
};

}  // namespace kmt
