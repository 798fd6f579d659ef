#include "app/app.hpp"

int main(int argc, char** argv) {
    kmt::app::RunAPP(argc, argv);
    return 0;
}
