/*
 * Builds a URL from this machine's IPv4 address, trying two probes in turn and falling back to
 * loopback. The system probes throw on failure, and a wrapper turns any exception into "no
 * address", so a failed first probe still lets the second run.
 */
#include "core/system/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/system/unique_fd.h"

namespace tavolin {

namespace {

std::optional<std::string> udp_local_address(const std::string& target, int port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + target);
    }
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "socket");
    // Connecting a datagram socket only fixes its peer: the kernel picks a route and with it the
    // local address, which getsockname then reads.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        throw std::system_error(errno, std::generic_category(), "connect");
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return dotted_address(local.sin_addr);
}

std::optional<std::string> host_name_address() {
    char name[256] = {};
    // The last byte is held back from the call, so the zero-filled array stays terminated even if
    // the name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "gethostname");
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (const int code = ::getaddrinfo(name, nullptr, &hints, &found); code != 0) {
        throw std::runtime_error(std::string(::gai_strerror(code)) + ": " + name);
    }
    // Frees the list on every way out, including a throw from dotted_address.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    for (const addrinfo* item = found; item; item = item->ai_next) {
        if (item->ai_family == AF_INET) {
            return dotted_address(reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr);
        }
    }
    return std::nullopt;
}

// A probe step whose failure only means "no address".
template <typename Step>
std::optional<std::string> quietly(const Step& step) {
    try {
        return step();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string dotted_address(const in_addr& address) {
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) {
        throw std::system_error(errno, std::generic_category(), "inet_ntop");
    }
    return text;
}

const NetworkProbe& system_network_probe() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const NetworkProbe probe{udp_local_address, host_name_address};
    return probe;
}

std::string obter_ip_rede(const NetworkProbe& probe) {
    std::optional<std::string> address =
        quietly([&probe] { return probe.local_address_toward("10.255.255.255", 1); });
    if (!address) address = quietly([&probe] { return probe.host_address(); });
    return "http://" + address.value_or("127.0.0.1") + ":5000";
}

}  // namespace tavolin
