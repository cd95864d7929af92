#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/startup.h"

int main() {
    const int status = tavolin::run_program();
    // Daemon threads (server, refresher, discovery) are still running: leave without
    // destroying anything they may be using.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
