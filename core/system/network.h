#pragma once
// This computer's address on the local network.

#include <netinet/in.h>

#include <functional>
#include <optional>
#include <string>

namespace tavolin {

// How the address is found; tests replace these to run without a network. Each gives an
// IPv4 address in dotted decimal, or nothing (or throws) when it finds none; the system's
// probes throw with the operating system's text.
struct NetworkProbe {
    // The local IPv4 address of a UDP socket aimed at `target`:`port` (no datagram is sent).
    std::function<std::optional<std::string>(const std::string& target, int port)>
        local_address_toward;
    // The IPv4 address of this host's name.
    std::function<std::optional<std::string>()> host_address;
};

// `address` in dotted decimal ("192.168.0.10"). Throws std::system_error on failure.
std::string dotted_address(const in_addr& address);

// The real probe of this machine.
const NetworkProbe& system_network_probe();

// "http://" + the local address toward "10.255.255.255" (else the host name's IPv4 address,
// else "127.0.0.1") + ":5000". Never fails, prints nothing.
std::string obter_ip_rede(const NetworkProbe& probe = system_network_probe());

}  // namespace tavolin
