#include "core/http/keep_alive_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace tavolin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds duration_of(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

// Waits for `events` on `sock`; true when they (or an error or hang-up, which the next read
// or write reports) arrived within `timeout`.
bool wait_for(socket_t sock, short events, milliseconds timeout) {
    pollfd entry{sock, events, 0};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

void socket_address(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One connection's socket with a read buffer that lives as long as the connection, and an
// output buffer that sends each answer's head and body together.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(socket_t sock, milliseconds read_timeout, milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {
        socket_address(sock_, true, remote_ip_, remote_port_);
        socket_address(sock_, false, local_ip_, local_port_);
    }

    bool is_readable() const override {
        return begin_ < end_ || wait_for(sock_, POLLIN, read_timeout_);
    }

    // A client that has closed only its sending side still gets its answers.
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!head_read_ && head_bytes_ >= KeepAliveServer::kHeadLimit) return -1;
        if (begin_ == end_) {
            // What was written must be on its way before waiting for the client (an interim
            // "100 Continue").
            if (!flush()) return -1;
            if (head_read_ && size >= buffer_.size()) return receive(ptr, size);
            const ssize_t received = receive(buffer_.data(), buffer_.size());
            if (received <= 0) return received;
            begin_ = 0;
            end_ = static_cast<std::size_t>(received);
        }
        std::size_t count = std::min(size, end_ - begin_);
        if (!head_read_) {
            count = std::min(count, KeepAliveServer::kHeadLimit - head_bytes_);
            head_bytes_ += count;
        }
        std::memcpy(ptr, buffer_.data() + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    void end_head() { head_read_ = true; }

    ssize_t write(const char* ptr, size_t size) override {
        if (pending_.size() + size > kPendingLimit) {
            if (!flush()) return -1;
            if (size > kPendingLimit) return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
        }
        pending_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    // Sends what was written; false when the client does not take it in time.
    bool flush() {
        const bool sent = send_all(pending_.data(), pending_.size());
        pending_.clear();
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_ip_;
        port = local_port_;
    }
    socket_t socket() const override { return sock_; }

    // Waits up to `timeout` for the first byte of the next request, which may already be in
    // the buffer. False when none comes in time or `stopped` turns true meanwhile.
    bool next_request(milliseconds timeout, const std::function<bool()>& stopped) {
        head_read_ = false;
        head_bytes_ = 0;
        if (begin_ < end_) return true;
        // In short steps, so that a stopping server does not wait for idle connections.
        constexpr milliseconds kStep{100};
        const auto deadline = Clock::now() + timeout;
        while (!stopped()) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            if (wait_for(sock_, POLLIN, std::min(left, kStep))) return true;
        }
        return false;
    }

  private:
    // Larger writes (files) go out directly instead of through the buffer.
    static constexpr std::size_t kPendingLimit = 65536;

    // Each call tries first and waits only when the socket is not ready: a wait for every
    // read and write would double the system calls of a request.
    ssize_t receive(char* into, std::size_t size) {
        for (;;) {
            const ssize_t received = ::recv(sock_, into, size, MSG_DONTWAIT);
            if (received >= 0) return received;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                !wait_for(sock_, POLLIN, read_timeout_)) {
                return -1;
            }
        }
    }

    bool send_all(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(sock_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (errno != EINTR && ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                                          !wait_for(sock_, POLLOUT, write_timeout_))) {
                return false;
            }
        }
        return true;
    }

    socket_t sock_;
    milliseconds read_timeout_;
    milliseconds write_timeout_;
    std::string remote_ip_;
    int remote_port_ = 0;
    std::string local_ip_;
    int local_port_ = 0;
    std::array<char, 16384> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string pending_;
    bool head_read_ = false;
    std::size_t head_bytes_ = 0;  // of the current request's line and headers
};

// The stream of the calling thread's connection.
thread_local ConnectionStream* current_stream = nullptr;

// Where the logger marks that the answer of the calling thread's connection closes it.
thread_local bool* answer_closes = nullptr;

}  // namespace

KeepAliveServer::KeepAliveServer() {
    // The library closes a connection when the request asks for it, not when the answer
    // does; an answer made before the request was read to its end says so.
    set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (answer_closes && res.get_header_value("Connection") == "close") *answer_closes = true;
    });
}

void KeepAliveServer::head_read() {
    if (current_stream) current_stream->end_head();
}

bool KeepAliveServer::process_and_close_socket(socket_t sock) {
    bool served = false;
    {
        ConnectionStream stream(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                                duration_of(write_timeout_sec_, write_timeout_usec_));
        const auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
        const milliseconds idle = duration_of(keep_alive_timeout_sec_, 0);
        bool closing = false;
        answer_closes = &closing;
        current_stream = &stream;
        for (std::size_t left = keep_alive_max_count_; left > 0 && !closing; --left) {
            if (!stream.next_request(idle, stopped)) break;
            bool closed = false;
            served = process_request(stream, left == 1, closed, nullptr);
            const bool sent = stream.flush();
            if (!served || closed || !sent) break;
        }
        answer_closes = nullptr;
        current_stream = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace tavolin
