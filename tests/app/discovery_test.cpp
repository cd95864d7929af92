/*
 * Runs the UDP responder on real loopback sockets, with its address lookups replaced by a
 * NetworkProbe that returns canned results. The Sonar fixture binds the responder, runs it on a
 * thread of its own and captures stdout from construction until stop. Tests send datagrams from
 * the fixture's client socket, compare the answers, then call stop and check the console text. The
 * last test uses no fixture, since there the bind has to fail.
 */
#include "core/admin/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <thread>

#include "core/system/threads.h"
#include "core/system/unique_fd.h"

namespace tavolin {
namespace {

// Takes the port in host byte order; port and address are stored in network order, as the socket
// calls expect.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket on 127.0.0.1, ephemeral port unless given.
UniqueFd udp_socket(int port = 0) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Port 0 makes the kernel choose a free port, which port_of can read back afterwards.
    sockaddr_in address = loopback(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("bind failed");
    }
    return fd;
}

int port_of(const UniqueFd& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The temporary socket is destroyed before the function returns, which releases the port number
// for the responder to bind.
int free_udp_port() { return port_of(udp_socket()); }

// The first function stands for the outward lookup and ignores its target and port; the second
// gives the host name's address. An empty optional means that the lookup found nothing.
NetworkProbe probe(std::optional<std::string> host, std::optional<std::string> outward) {
    return NetworkProbe{[outward](const std::string&, int) { return outward; },
                        [host] { return host; }};
}

// A responder on 127.0.0.1 and a client socket that talks to it.
class Sonar {
  public:
    explicit Sonar(NetworkProbe p) : sonar_(free_udp_port(), "127.0.0.1", std::move(p)) {
        ::testing::internal::CaptureStdout();
        // Binding comes before the thread starts, so a datagram sent right after construction
        // waits in the socket's queue instead of being lost.
        sonar_.bind();
        thread_ = std::thread([this] { sonar_.run(); });
        timeval wait{30, 0};  // only a guard against a hang
        ::setsockopt(client_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Sonar() {
        // Covers a test that ends without calling stop: destroying a joinable std::thread would
        // terminate the process, and the stdout capture would stay open.
        if (thread_.joinable()) stop();
    }

    void send(const std::string& payload) {
        sockaddr_in to = loopback(sonar_.porta_sonar);
        ::sendto(client_.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    std::string receive() {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(client_.get(), buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        // After the 30-second timeout this text comes back; it equals no expected answer, so the
        // test fails instead of hanging.
        if (n < 0) return "(nothing)";
        // The answer has to leave from the responder's own port, not from some other socket.
        EXPECT_EQ(ntohs(from.sin_port), sonar_.porta_sonar);
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::string ask() {
        send("QUEM_E_O_SISTEMA?");
        return receive();
    }
    int client_port() const { return port_of(client_); }
    int port() const { return sonar_.porta_sonar; }
    // Stops the responder and gives its console output.
    std::string stop() {
        sonar_.stop();
        // The join comes before the captured text is taken, so the lines printed by the responder
        // thread are all in it.
        thread_.join();
        return ::testing::internal::GetCapturedStdout();
    }

  private:
    ServidorSonar sonar_;
    UniqueFd client_ = udp_socket();
    std::thread thread_;
};

TEST(Discovery, AnswersTheExactRequestToItsSender) {
    Sonar sonar(probe("192.168.0.10", "10.1.1.1"));
    EXPECT_EQ(sonar.ask(), "TAVOLIN_AQUI|192.168.0.10");
    const std::string out = sonar.stop();
    const std::string expected_line = "📡 Respondi ao cliente ('127.0.0.1', " +
                                      std::to_string(sonar.client_port()) + "): 192.168.0.10\n";
    EXPECT_TRUE(out.starts_with("📡 Sonar ativo na porta " + std::to_string(sonar.port()) +
                                ". Aguardando clientes...\n"))
        << out;
    EXPECT_NE(out.find(expected_line), std::string::npos) << out;
}

TEST(Discovery, ALoopbackHostNameIsReplacedByTheOutwardAddress) {
    // The two addresses differ, so the answer shows which lookup was used.
    Sonar sonar(probe("127.0.1.1", "10.20.30.40"));
    EXPECT_EQ(sonar.ask(), "TAVOLIN_AQUI|10.20.30.40");
    sonar.stop();
}

TEST(Discovery, OtherTextsGetNoAnswerAndBadBytesAreReported) {
    Sonar sonar(probe("192.168.0.10", std::nullopt));
    // The empty string still travels as a datagram without payload. In the last text 0xff cannot
    // begin a UTF-8 sequence, hence position 0 in the error line.
    for (const std::string text :
         {"QUEM_E_O_SISTEMA?\n", "quem_e_o_sistema?", " QUEM_E_O_SISTEMA?", "", "\xff\xfeQUEM"}) {
        sonar.send(text);
    }
    // Datagrams are handled in order: the first answer is the one to this request.
    EXPECT_EQ(sonar.ask(), "TAVOLIN_AQUI|192.168.0.10");
    const std::string out = sonar.stop();
    // Comparing the whole output also proves that the four well-formed texts leave no console
    // line.
    EXPECT_EQ(out, "📡 Sonar ativo na porta " + std::to_string(sonar.port()) +
                       ". Aguardando clientes...\n"
                       "Erro no Sonar: 'utf-8' codec can't decode byte 0xff in position 0\n"
                       "📡 Respondi ao cliente ('127.0.0.1', " +
                       std::to_string(sonar.client_port()) + "): 192.168.0.10\n");
}

TEST(Discovery, ALookupFailureEndsOnlyThatPass) {
    int calls = 0;
    NetworkProbe flaky{[](const std::string&, int) { return std::optional<std::string>(); },
                       [&calls]() -> std::optional<std::string> {
                           // The first pass finds a loopback host address and no outward one, so
                           // it has nothing to answer with; later passes get a usable host
                           // address.
                           if (++calls == 1) return "127.0.0.1";  // and no outward route
                           return "192.168.0.7";
                       }};
    Sonar sonar(flaky);
    // This request meets the failing lookup and gets no answer, so the reply that ask receives
    // belongs to the second one.
    sonar.send("QUEM_E_O_SISTEMA?");
    EXPECT_EQ(sonar.ask(), "TAVOLIN_AQUI|192.168.0.7");
    const std::string out = sonar.stop();
    EXPECT_NE(out.find("\nErro no Sonar: no route to the public internet\n📡 Respondi"),
              std::string::npos)
        << out;
}

TEST(Discovery, APortAlreadyTakenEndsOnlyTheResponderThread) {
    // This socket stays open until the test ends, which keeps the port occupied for both attempts
    // below.
    const UniqueFd taken = udp_socket();
    ServidorSonar sonar(port_of(taken), "127.0.0.1", probe("192.168.0.10", std::nullopt));
    EXPECT_THROW(sonar.bind(), std::system_error);

    ::testing::internal::CaptureStderr();
    // run meets the taken port as well. An exception leaving a std::thread would terminate the
    // process, so run_guarded has to catch it and report it under the thread's name.
    std::thread thread([&sonar] { run_guarded("ServidorSonar", [&sonar] { sonar.run(); }); });
    thread.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in thread ServidorSonar:"), std::string::npos) << err;
    EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavolin
