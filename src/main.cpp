#include "app/app.hpp"
#include "log/log.hpp"

int main(int argc, char** argv) {
    // The shared logger exists before any work: start-up stops (no executable path, a bad
    // LOG_NEED_CALLER) happen here.
    kmt::log::Get();
    kmt::app::RunAPP(argc, argv);
    return 0;
}
