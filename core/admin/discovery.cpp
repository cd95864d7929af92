/*
 * Answers a fixed UDP question with this machine's IPv4 address, so that clients can find the
 * server. start() runs run() on a daemon thread, which waits on both the socket and an eventfd;
 * stop() writes to the eventfd to end the loop. Each datagram goes to answer_one, which takes the
 * address from answer_address. The thread uses this object through `this`, so the object must
 * outlive it.
 */
#include "core/admin/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/system/console.h"
#include "core/system/threads.h"
#include "core/text/utf8.h"

namespace tavolin {

namespace {

constexpr std::string_view kRequest = "QUEM_E_O_SISTEMA?";
constexpr std::string_view kAnswerPrefix = "TAVOLIN_AQUI|";
// recvfrom cuts a longer datagram to this size; the result is still longer than kRequest and so
// cannot match it.
constexpr std::size_t kMaxDatagram = 1024;
// Only used to pick the interface that leads out of the local network; nothing is sent.
constexpr const char* kPublicAddress = "8.8.8.8";

// Reads errno, so it must be called directly after the failing call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Throws when `bytes` is not well-formed UTF-8.
void check_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(bytes, pos);
        // A replacement character may stand for malformed bytes or be a genuine U+FFFD in the
        // input. Only the genuine one is spelled EF BF BD, so the source bytes decide.
        if (c == kReplacementCharacter && bytes.substr(start, 3) != "\xEF\xBF\xBD") {
            char detail[64];
            // Going through unsigned char stops sign extension, which could print 0xff as
            // 0xffffffff.
            std::snprintf(detail, sizeof detail, "byte 0x%02x in position %zu",
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[start])), start);
            throw std::runtime_error(std::string("'utf-8' codec can't decode ") + detail);
        }
    }
}

}  // namespace

ServidorSonar::ServidorSonar(int porta, std::string bind_address, NetworkProbe probe)
    : porta_sonar(porta),
      bind_address_(std::move(bind_address)),
      probe_(std::move(probe)),
      wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (!wake_.valid()) fail("eventfd");
}

void ServidorSonar::start() {
    start_daemon_thread("ServidorSonar", [this] { run(); });
}

// The eventfd counter is never read back, so it stays readable: a stop() made before run() starts
// polling still ends it, and so does one made during an answer.
void ServidorSonar::stop() {
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) fail("eventfd write");
}

void ServidorSonar::bind() {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) fail("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(porta_sonar));
    if (::inet_pton(AF_INET, bind_address_.c_str(), &local.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + bind_address_);
    }
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fail("bind");
    }
    // Kept only once bound, so a failed attempt leaves socket_ as it was.
    socket_ = std::move(socket);
    print_line("📡 Sonar ativo na porta " + std::to_string(porta_sonar) +
               ". Aguardando clientes...");
}

void ServidorSonar::run() {
    // A caller may run bind() beforehand to get its errors on its own thread; that socket is then
    // used as it is.
    if (!socket_.valid()) bind();
    for (;;) {
        pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        // Tested before the socket, so a stop wins over a waiting datagram.
        if (waits[1].revents) return;
        if (waits[0].revents) {
            // One bad datagram or failed reply is printed and the loop goes on, whereas a poll
            // failure leaves run().
            try {
                answer_one();
            } catch (...) {
                print_line("Erro no Sonar: " + error_text(std::current_exception()));
            }
        }
    }
}

void ServidorSonar::answer_one() {
    char buffer[kMaxDatagram];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    const ssize_t received = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (received < 0) fail("recvfrom");
    const std::string_view text(buffer, static_cast<std::size_t>(received));
    // Checked before the comparison, so malformed bytes are reported on the console while other
    // well-formed text, even an empty datagram, is ignored silently.
    check_utf8(text);
    if (text != kRequest) return;

    const std::string address = answer_address();
    const std::string answer = std::string(kAnswerPrefix) + address;
    if (::sendto(socket_.get(), answer.data(), answer.size(), 0,
                 reinterpret_cast<sockaddr*>(&sender), sender_length) < 0) {
        fail("sendto");
    }
    print_line("📡 Respondi ao cliente ('" + dotted_address(sender.sin_addr) + "', " +
               std::to_string(ntohs(sender.sin_port)) + "): " + address);
}

std::string ServidorSonar::answer_address() const {
    std::optional<std::string> address = probe_.host_address();
    if (!address) throw std::runtime_error("the host name has no IPv4 address");
    if (address->starts_with("127.")) {
        address = probe_.local_address_toward(kPublicAddress, 80);
        if (!address) throw std::runtime_error("no route to the public internet");
    }
    return *address;
}

}  // namespace tavolin
