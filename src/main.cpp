#include <malloc.h>

#include "app/app.hpp"
#include "log/log.hpp"

int main(int argc, char** argv) {
    // The data files are decoded whole and their records kept while a run looks at them. Left to
    // itself the allocator raises its threshold for giving a block pages of its own each time such
    // a block is freed, and the next buffers of many megabytes then come from the heap, where what
    // they leave when freed stays part of the process; a fixed threshold gives them back.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The shared logger exists before any work: start-up stops (no executable path, a bad
    // LOG_NEED_CALLER) happen here.
    kmt::log::Get();
    kmt::app::RunAPP(argc, argv);
    return 0;
}
