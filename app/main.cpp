#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/startup.h"

int main() {
    // Started without a console, the standard streams may be closed: put them on the null
    // device so no file or socket opened later takes their place.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    const int status = tavolin::run_program();
    // Daemon threads (server, refresher, discovery) are still running: leave without
    // destroying anything they may be using.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
