#pragma once
// The discovery responder: answers "QUEM_E_O_SISTEMA?" datagrams on UDP with this
// computer's IPv4 address, so devices of the local network find the server.

#include <string>

#include "core/system/network.h"
#include "core/system/unique_fd.h"

namespace tavolin {

class ServidorSonar {
public:
    // Not yet running. Tests give their own port, a loopback bind address and a probe.
    explicit ServidorSonar(int porta_sonar = 5555, std::string bind_address = "0.0.0.0",
                           NetworkProbe probe = system_network_probe());
    ServidorSonar(const ServidorSonar&) = delete;
    ServidorSonar& operator=(const ServidorSonar&) = delete;

    // Runs run() on a daemon thread; the object must live as long as the process.
    void start();

    // Opens the socket, binds it and prints the start line. Throws std::system_error when
    // the socket cannot be opened or bound.
    void bind();

    // Binds (unless bind() was called) and answers one datagram at a time until stop(). An
    // error of a pass is printed as "Erro no Sonar: ..." and the next pass begins.
    void run();

    // Makes run() return before its next pass (tests; the program never stops it).
    void stop();

    const int porta_sonar;

private:
    void answer_one();
    [[nodiscard]] std::string answer_address() const;

    std::string bind_address_;
    NetworkProbe probe_;
    UniqueFd socket_;
    UniqueFd wake_;
};

}  // namespace tavolin
