/*
 * Opens a blocking TCP connection to the loopback address, writes bytes exactly as given and
 * parses HTTP answers out of a receive buffer. read_reply takes what it needs from buffer_ and
 * calls fill for more, so bytes that arrive beyond one answer wait there for the next call.
 * Socket, bind, connect and send failures throw, while a connection that ends or times out before
 * a whole answer gives nullopt.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavolin::testing {

RawConnection::RawConnection(int port, const std::string& source_address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!source_address.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source_address.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            // errno is saved first because close may overwrite it. The socket is closed by hand
            // because the destructor does not run when the constructor throws.
            const int err = errno;
            ::close(fd_);
            throw std::runtime_error("bind " + source_address + ": " + std::strerror(err));
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd_);
        throw std::runtime_error("connect: " + std::string(std::strerror(err)));
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error that can be thrown;
        // otherwise SIGPIPE would by default end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RawConnection::finish_sending() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::fill() {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file; a receive timeout comes back as -1 and ends the same way.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<Reply> RawConnection::read_reply(bool head) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    const std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);

    Reply reply;
    std::size_t line_end = head_text.find("\r\n");
    const std::string status_line = head_text.substr(0, line_end);
    // "HTTP/1.1 200 OK"
    const auto space = status_line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // For "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200.
    reply.status = std::stoi(status_line.substr(space + 1, 3));
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head_text.find("\r\n", start);
        // On the last line line_end is npos; substr then stops at the end of the text, and the
        // loop ends after this header.
        const std::string line = head_text.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.emplace(line.substr(0, colon), value);
    }

    std::size_t length = 0;
    // HEAD and 304 answers may announce a length without sending a body, so waiting for those
    // bytes would stall or swallow the next answer.
    if (!head && reply.status != 304 && reply.has_header("Content-Length")) {
        length = std::stoul(reply.header("Content-Length"));
    }
    while (buffer_.size() < length) {
        if (!fill()) return std::nullopt;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
}

std::optional<Reply> raw_request(int port, std::string_view bytes) {
    RawConnection connection(port);
    connection.send(bytes);
    return connection.read_reply();
}

}  // namespace tavolin::testing
