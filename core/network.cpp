/*
 * Builds the server's own URL, with port 5000, from the local address that faces a private
 * network, else from the address of the host name, else from loopback. Both lookups reach the
 * choice through a NetworkProbe, so it runs the same with any other pair of functions.
 */
#include "core/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tavolin {

namespace {

std::optional<std::string> udp_local_address(const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(1);
    std::optional<std::string> result;
    // Connecting a UDP socket sends no packet: the kernel only picks a route, and with it the
    // local address that getsockname reads. The target need not exist.
    if (::inet_pton(AF_INET, target.c_str(), &remote.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            char text[INET_ADDRSTRLEN];
            if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) result = text;
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> host_name_address() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    addrinfo hints{};
    // Restricts the results to IPv4, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<std::string> result;
    char text[INET_ADDRSTRLEN];
    auto* address = reinterpret_cast<sockaddr_in*>(found->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) result = text;
    ::freeaddrinfo(found);
    return result;
}

}  // namespace

const NetworkProbe& system_network_probe() {
    static const NetworkProbe probe{udp_local_address, host_name_address};
    return probe;
}

std::string obter_ip_rede(const NetworkProbe& probe) {
    std::optional<std::string> address;
    try {
        address = probe.local_address_toward("10.255.255.255");
        if (!address) address = probe.host_address();
    } catch (...) {
        // A lookup that throws counts as one that found nothing; when the first throws, the second
        // is not tried.
        address.reset();
    }
    return "http://" + address.value_or("127.0.0.1") + ":5000";
}

}  // namespace tavolin
