// Load figures of the HTTP frame: requests per second and latency of a few light routes
// over keep-alive connections, side by side with a bare server of the same HTTP library that
// answers a constant JSON body; the program's resident memory under a long load and under an
// anonymous upload announcing 1 GB; and the start-up time and idle memory of the program.
//
//   http_bench [seconds per run, default 3] [seconds of the memory run, default 60]
//              [path of the tavolin program]
//
// The program's server and the bare server run in child processes of their own, so that
// the memory figures are the server's alone.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/served_clinic.h"
#include "bench/support/timing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavolin::Json;

namespace {

// A folder under /tmp, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/tavolin-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Each object owns its folder: a copy would remove it while the other still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class Socket {
  public:
    explicit Socket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
        // acknowledged, and that wait would show up in the latencies.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A receive that gets nothing for 10 seconds fails, so a silent server ends in an empty
        // answer instead of blocking a client thread forever.
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            // The value -1 marks the object as unconnected and keeps the destructor from closing a
            // descriptor number that may by then belong to something else.
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool ok() const { return fd_ >= 0; }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return; the default SIGPIPE would kill the
            // whole benchmark, and the upload measurement counts on running into exactly that
            // case.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    struct Answer {
        int status = 0;
        std::string head;
        std::string body;
        bool close = false;
    };

    // One answer with a Content-Length body; nothing on error or end of file.
    std::optional<Answer> read_answer() {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        Answer answer;
        // The head keeps the line break of its last header, so each header line in it ends the
        // same way; all four bytes of the separator then leave the buffer, which now begins with
        // the body.
        answer.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        // "HTTP/1.1 200" is 12 characters long and its code begins at offset 9. Anything shorter
        // has no complete status to read.
        if (answer.head.size() < 12) return std::nullopt;
        answer.status = std::atoi(answer.head.c_str() + 9);
        std::size_t length = 0;
        // Without this header the length stays 0 and the body is returned empty, so chunked
        // answers are not supported here.
        if (auto cl = find_header(answer.head, "Content-Length")) length = std::stoul(*cl);
        if (auto conn = find_header(answer.head, "Connection")) answer.close = *conn == "close";
        // Part of the body often arrives together with the headers, so only what is still missing
        // is awaited.
        while (buffer_.size() < length) {
            if (!fill()) return std::nullopt;
        }
        answer.body = buffer_.substr(0, length);
        // Only this answer's bytes are removed; whatever follows belongs to the next one.
        buffer_.erase(0, length);
        return answer;
    }

    static std::optional<std::string> find_header(const std::string& head,
                                                  const std::string& name) {
        // The leading line break makes the name match only at the start of a header line, never
        // inside a value. The spelling must be exact, including upper and lower case and the
        // single space after the colon: "Content-Length: 42" yields "42".
        const std::string key = "\r\n" + name + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }

  private:
    // Adds whatever one receive delivers, at most 16384 bytes. End of file, an error and the
    // timeout all return false, which the reader treats alike.
    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

// Builds the text stored in the password_hash column: method, digest and iteration count, then the
// salt, then the 32-byte result as 64 hex digits, separated by dollar signs. The iteration count
// is written from the same constant that the derivation used, so the two cannot drift apart.
std::string quick_hash(const std::string& password) {
    const std::string salt = "benchsalt1234567";
    constexpr int kIterations = 1000;
    unsigned char raw[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), kIterations, EVP_sha256(), sizeof raw, raw);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : raw) {
        // High half first, then the low half: the byte 0xAF becomes "af".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "pbkdf2:sha256:" + std::to_string(kIterations) + "$" + salt + "$" + hex;
}

// The session cookie value of a login, or nothing.
std::optional<std::string> log_in(int port, const std::string& user, const std::string& password) {
    Socket socket(port);
    const std::string body = Json{{"username", user}, {"password", password}}.dump();
    if (!socket.ok() ||
        !socket.send_all("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body)) {
        return std::nullopt;
    }
    auto answer = socket.read_answer();
    if (!answer || answer->status != 200) return std::nullopt;
    auto line = Socket::find_header(answer->head, "Set-Cookie");
    if (!line || !line->starts_with("tavolin_session=")) return std::nullopt;
    // The prefix "tavolin_session=" is 16 characters long, and the value ends at the first
    // semicolon, before the cookie's attributes. With no semicolon the length becomes huge and
    // substr simply runs to the end.
    return line->substr(16, line->find(';') - 16);
}

// The counts of one client thread, of one run, or of several runs added up. Latencies are recorded
// for successful requests only, so their number equals `requests` and failures do not distort the
// percentiles.
struct RunResult {
    std::size_t requests = 0;
    std::size_t errors = 0;
    double seconds = 0;
    std::vector<double> latencies_ms;

    double per_second() const { return static_cast<double>(requests) / seconds; }
};

// Something to do while a load runs, `at` seconds after it started.
struct Checkpoint {
    // Checkpoints have to be listed in rising order of this time, because they are worked off one
    // after another; one whose time has passed runs at once.
    double at;
    std::function<void()> run;
};

// Runs `connections` keep-alive clients for `seconds`, timed from the moment all of them
// are connected (the server's accept queue is short, so a burst of connects waits).
RunResult run_load(int port, const std::string& request, int connections, double seconds,
                   const std::vector<Checkpoint>& checkpoints = {}) {
    // Each thread writes only to its own slot, so the hot loop needs no lock; the slots are merged
    // after the joins.
    std::vector<RunResult> per_thread(static_cast<std::size_t>(connections));
    std::atomic<int> connected{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            RunResult& mine = per_thread[static_cast<std::size_t>(t)];
            // Room for 65536 samples up front, so that the vector does not have to grow and copy
            // itself in the middle of the early measurements.
            mine.latencies_ms.reserve(1 << 16);
            std::optional<Socket> socket(std::in_place, port);
            // Counted even if the connection failed; otherwise the main thread would wait for it
            // forever. The loop below then tries to connect again.
            ++connected;
            while (!go.load()) std::this_thread::yield();
            // Relaxed order is enough for a flag that only ends the loop: the results are read
            // after join, which does the synchronising.
            while (!stop.load(std::memory_order_relaxed)) {
                // A lost connection is replaced before the send time is taken. Reconnecting
                // therefore lowers the requests per second but does not appear in any latency.
                if (!socket || !socket->ok()) socket.emplace(port);
                const auto sent = Clock::now();
                std::optional<Socket::Answer> answer;
                if (socket->send_all(request)) answer = socket->read_answer();
                const auto got = Clock::now();
                if (!answer || answer->status != 200) {
                    ++mine.errors;
                    // After a failure the stream may hold half an answer, which the next request
                    // would mistake for its own, so the connection is dropped rather than reused.
                    socket.reset();
                    continue;
                }
                ++mine.requests;
                mine.latencies_ms.push_back(
                    std::chrono::duration<double, std::milli>(got - sent).count());
                if (answer->close) socket.reset();
            }
        });
    }
    while (connected.load() < connections)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    go = true;
    // These run on the calling thread while the clients keep sending. A slow checkpoint delays the
    // ones after it and can prolong the run, which is why the duration is measured and not
    // assumed.
    for (const Checkpoint& checkpoint : checkpoints) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(checkpoint.at));
        checkpoint.run();
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
    stop = true;
    // Taken before the joins, so waiting for the last answers does not lengthen the run. Requests
    // already under way still finish and count, at most one per connection.
    const auto end = Clock::now();
    for (auto& thread : threads) thread.join();
    RunResult total;
    total.seconds = std::chrono::duration<double>(end - start).count();
    for (auto& r : per_thread) {
        total.requests += r.requests;
        total.errors += r.errors;
        total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(),
                                  r.latencies_ms.end());
    }
    return total;
}

// Seconds are summed along with the requests, so the rate of the total covers all rounds: 100, 200
// and 300 requests in three rounds of 1 s give 200 per second. Latencies are pooled, since
// percentiles of separate rounds cannot be averaged.
void add(RunResult& total, const RunResult& part) {
    total.requests += part.requests;
    total.errors += part.errors;
    total.seconds += part.seconds;
    total.latencies_ms.insert(total.latencies_ms.end(), part.latencies_ms.begin(),
                              part.latencies_ms.end());
}

// A KiB figure of /proc/<pid>/status: "VmRSS:" (resident now) or "VmHWM:" (the peak).
std::optional<long> status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks after the field name and stops at the unit, so "VmRSS:   5120 kB"
        // gives 5120.
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return std::nullopt;
}

std::optional<long> resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// A server in a child process of its own: `serve` sets it up there, returns its port and
// keeps it serving until the parent ends the child.
class ChildServer {
  public:
    explicit ChildServer(const std::function<int()>& serve) {
        // The pipe carries the port number back and also serves as the ready signal: the parent's
        // read blocks until the child has set up its server.
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // Only the calling thread exists in a forked child, and a lock held by another thread
        // would stay locked there. The callers create their servers while no load threads are
        // running.
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(fds[0]);
            // Every thread of the child inherits the mask; the main thread waits for the end.
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &stop, nullptr);
            // This value goes through the pipe when `serve` throws; the parent turns any port of 0
            // or less into an exception.
            int port = -1;
            try {
                port = serve();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "http_bench: %s\n", error.what());
            }
            if (::write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
            ::close(fds[1]);
            // A SIGTERM that arrived while the server was being set up is still pending, because
            // it is blocked, and sigwait takes it at once.
            int signal = 0;
            sigwait(&stop, &signal);
            std::exit(0);  // runs the destructors of what `serve` keeps
        }
        ::close(fds[1]);
        // If the child dies first, its end of the pipe closes and the read returns 0 bytes. That
        // works only because the parent has already closed its own write end.
        if (::read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
        ::close(fds[0]);
        if (port_ <= 0) throw std::runtime_error("a child server did not start");
    }
    // Waiting after the signal lets the child finish its clean-up and leaves no zombie behind.
    ~ChildServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int port_ = -1;
};

// The clinic program's HTTP server with every route, an ordinary account and a small file
// in its program folder.
int serve_clinic() {
    // Static, because the server must go on living after this function returns; the exit call in
    // the child destroys it.
    static std::optional<tavolin::bench::ServedClinic> clinic;
    clinic.emplace("bench-admin-password");
    std::ofstream(clinic->app().folders.base_dir / "pequeno.css") << std::string(1024, 'a');
    // The account is committed before the port is returned. The parent learns the port only
    // afterwards, so its login finds the account in place.
    tavolin::Connection conn = clinic->db().conectar(false);
    conn.execute(
        "INSERT INTO usuarios (username, password_hash, role, permissoes) VALUES (?, ?, ?, ?)",
        {"recepcao", quick_hash("senha-bench"), "user", R"(["agenda"])"});
    conn.commit();
    return clinic->port();
}

// The same library with the program's connection settings, answering one constant body.
int serve_bare() {
    class ThreadPerConnection : public httplib::TaskQueue {
      public:
        // One detached thread per connection, so a keep-alive client never waits for a free
        // worker. There is nothing to join, hence the empty shutdown.
        void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
        void shutdown() override {}
    };
    // The detached listening thread goes on using the server after this function has returned, so
    // it cannot be a local object.
    static httplib::Server server;
    server.new_task_queue = [] { return new ThreadPerConnection(); };
    server.set_tcp_nodelay(true);
    // A high limit keeps the server from closing connections all the time under load. When it is
    // reached, the client sees "Connection: close" and opens a new one.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"perms":"[\"agenda\"]","role":"user","user":"recepcao"})"
                        "\n",
                        "application/json");
    });
    // Binding first makes the port number known here; the accept loop blocks and so gets a thread
    // of its own. A failed bind starts no thread, and its port value is rejected by the parent.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port > 0) std::thread([] { server.listen_after_bind(); }).detach();
    return port;
}

// No Connection header is needed, since HTTP/1.1 keeps the connection open by default. The bare
// server is sent the cookie too, so both sides parse the same kind of request.
std::string get_request(const std::string& path, const std::string& cookie) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tavolin_session=" + cookie +
           "\r\n\r\n";
}

void print_row(const std::string& label, int connections, const RunResult& r,
               const RunResult* bare) {
    std::printf("%-26s %6d %11.0f %9.3f %9.3f %7zu", label.c_str(), connections, r.per_second(),
                tavolin::bench::percentile(r.latencies_ms, 0.50),
                tavolin::bench::percentile(r.latencies_ms, 0.99), r.errors);
    // The bare server's own row passes null and leaves the last column empty. For the others 0.50
    // means half the bare server's rate.
    if (bare) std::printf(" %10.2f", r.per_second() / bare->per_second());
    std::printf("\n");
    std::fflush(stdout);
}

void measure_routes(double seconds, double memory_seconds) {
    // Both servers stay up for the whole function, but the runs are sequential, so only one of
    // them is under load at a time.
    const ChildServer bare(serve_bare);
    const ChildServer program(serve_clinic);
    const auto cookie = log_in(program.port(), "recepcao", "senha-bench");
    if (!cookie) throw std::runtime_error("login of the bench account failed");

    std::printf(
        "Keep-alive clients, %.1f s per run; the program (a non-administrator session) beside a "
        "bare server of the same library answering a constant JSON body\n\n",
        seconds);
    std::printf("%-26s %6s %11s %9s %9s %7s %10s\n", "route", "conns", "req/s", "p50 ms", "p99 ms",
                "errors", "vs bare");
    // The first path must stay /api/check_auth: the ratios compared with the goals below are taken
    // from its position.
    const std::vector<std::string> paths = {"/api/check_auth", "/api/config/publico",
                                            "/api/usuario_atual", "/static/pequeno.css"};
    std::vector<std::pair<int, double>> check_auth_ratios;
    // The machine is shared: the targets take turns in short rounds, so that a change of load
    // falls on all of them alike.
    constexpr int kRounds = 3;
    for (int connections : {1, 8, 64}) {
        std::vector<RunResult> totals(paths.size() + 1);  // the bare server first
        for (int round = 0; round < kRounds; ++round) {
            // Index 0 is the bare server and index i stands for paths[i - 1]. With 3 s per run,
            // each target gets three turns of 1 s, spread over the rounds and added up.
            for (std::size_t i = 0; i < totals.size(); ++i) {
                const int port = i == 0 ? bare.port() : program.port();
                const std::string path = i == 0 ? "/" : paths[i - 1];
                add(totals[i],
                    run_load(port, get_request(path, *cookie), connections, seconds / kRounds));
            }
        }
        print_row("bare server", connections, totals[0], nullptr);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            print_row(paths[i], connections, totals[i + 1], &totals[0]);
        }
        check_auth_ratios.emplace_back(connections,
                                       totals[1].per_second() / totals[0].per_second());
    }
    std::printf(
        "\n/api/check_auth against the bare server (goals: 0.30 at 1 connection, 0.50 at "
        "64):");
    for (const auto& [connections, ratio] : check_auth_ratios) {
        std::printf("  %d: %.2f", connections, ratio);
    }
    std::printf("\n");

    // Both readings while the clients are still connected.
    std::optional<long> early_kib;
    std::optional<long> late_kib;
    // The first reading waits until the program has warmed up: 10 s into the default 60 s, but 5 s
    // into a run of 30 s.
    const double early_at = std::min(10.0, memory_seconds / 6);
    // The second checkpoint lies at the very end of the run, yet still before the clients are told
    // to stop, because run_load works through its checkpoints first.
    const RunResult long_run =
        run_load(program.port(), get_request("/api/check_auth", *cookie), 64, memory_seconds,
                 {{early_at, [&] { early_kib = resident_kib(program.pid()); }},
                  {memory_seconds, [&] { late_kib = resident_kib(program.pid()); }}});
    // Nothing is printed if either reading failed. Growth is relative to the early value: from 50
    // to 52 MiB is +4.0%.
    if (early_kib && late_kib) {
        std::printf(
            "\nResident memory of the program under 64 connections on /api/check_auth "
            "(%.0f req/s, %zu errors): %.1f MiB after %.0f s, %.1f MiB after %.0f s: %+.1f%% "
            "(goal: within 10%%)\n",
            long_run.per_second(), long_run.errors, static_cast<double>(*early_kib) / 1024.0,
            early_at, static_cast<double>(*late_kib) / 1024.0, memory_seconds,
            100.0 * static_cast<double>(*late_kib - *early_kib) / static_cast<double>(*early_kib));
    }
}

// An anonymous upload that announces 1 GB: its 401 is read after the headers alone, then the
// body is pushed for as long as the connection takes it. Beside it, a logged-in upload of
// 64 MiB, which the program reads and holds whole.
void measure_anonymous_upload() {
    // A fresh process is needed because VmHWM is a peak that never falls; the server from the load
    // runs would carry its old peak into these figures.
    const ChildServer program(serve_clinic);
    const auto cookie = log_in(program.port(), "recepcao", "senha-bench");
    if (!cookie) throw std::runtime_error("login of the bench account failed");
    const std::string head =
        "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
        "boundary=limite\r\n";
    const auto before_kib = status_kib(program.pid(), "VmHWM:");

    Socket anonymous(program.port());
    const auto sent = Clock::now();
    std::optional<Socket::Answer> answer;
    // Only the headers are sent, so an answer at this point proves that the server decided without
    // waiting for the body.
    if (anonymous.send_all(head + "Content-Length: 1000000000\r\n\r\n")) {
        answer = anonymous.read_answer();
    }
    const double answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    const std::string piece(1 << 20, 'x');
    // Counts the pieces the connection accepted in full, which includes bytes still in the
    // kernel's buffers. The loop ends when a send fails or, after 954 pieces of 1 MiB, when the
    // announced size is covered.
    std::size_t pushed = 0;
    while (pushed < 1000000000 && anonymous.send_all(piece)) pushed += piece.size();
    // Gives the server a moment to deal with the connection before its peak is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto after_kib = status_kib(program.pid(), "VmHWM:");

    const std::string part_head =
        "--limite\r\nContent-Disposition: form-data; name=\"file\"; filename=\"grande.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string part_tail = "\r\n--limite--\r\n";
    // This has to stay a multiple of the 1 MiB piece: the body is sent in whole pieces, here 64 of
    // them, and must match the announced Content-Length exactly.
    constexpr std::size_t kLoggedInBytes = 64u << 20;
    Socket logged_in(program.port());
    std::optional<Socket::Answer> stored;
    if (logged_in.send_all(head + "Cookie: tavolin_session=" + *cookie + "\r\nContent-Length: " +
                           std::to_string(part_head.size() + kLoggedInBytes + part_tail.size()) +
                           "\r\n\r\n" + part_head)) {
        bool whole = true;
        for (std::size_t at = 0; whole && at < kLoggedInBytes; at += piece.size()) {
            whole = logged_in.send_all(piece);
        }
        if (whole && logged_in.send_all(part_tail)) stored = logged_in.read_answer();
    }
    // The peak now includes the logged-in upload, so its rise over the previous reading is what
    // holding 64 MiB costs. The ratio below divides by that rise, with a floor of 1 KiB against a
    // division by zero.
    const auto reference_kib = status_kib(program.pid(), "VmHWM:");
    if (!before_kib || !after_kib || !reference_kib) return;

    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf(
        "\nAnonymous POST /api/upload announcing 1 GB: %d after %.1f ms, before any body byte; "
        "%.1f MiB of body then pushed before the connection ended\n",
        answer ? answer->status : 0, answer_ms, static_cast<double>(pushed) / (1 << 20));
    std::printf(
        "Peak resident memory of the program: %.1f MiB before, %.1f MiB after (%+.1f MiB); a "
        "logged-in upload of 64 MiB (%d) then: %.1f MiB (%+.1f MiB); ratio %.3f\n",
        mib(*before_kib), mib(*after_kib), mib(*after_kib - *before_kib),
        stored ? stored->status : 0, mib(*reference_kib), mib(*reference_kib - *after_kib),
        static_cast<double>(*after_kib - *before_kib) /
            static_cast<double>(std::max(1L, *reference_kib - *after_kib)));
}

// Any complete answer counts, whatever its status: the request carries no session, and the
// question is only whether HTTP is being served.
bool port_answers(int port) {
    Socket socket(port);
    if (!socket.ok()) return false;
    if (!socket.send_all("GET /api/check_auth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
    return socket.read_answer().has_value();
}

// A successful connect is enough here, since any listener on the port would get in the way, HTTP
// or not.
bool port_taken(int port) { return Socket(port).ok(); }

// Every process below `root` (the web engine starts helper processes of its own).
std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // {pid, ppid}
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries of /proc whose names consist of digits only; others, such as
        // "meminfo", are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The second field is the program name in parentheses, and it may itself contain spaces or
        // parentheses. Searching from the end copes with that: "812 (a) b) S 700" leaves "S 700",
        // so the parent is 700.
        const auto close = text.rfind(')');
        // A process that ended after the folder was listed yields an empty text and is left out.
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid) parent_of.emplace_back(std::stoi(name), ppid);
    }
    std::vector<pid_t> found{root};
    // The list grows while it is walked, which also brings in grandchildren: from root 100 its
    // child 101 is added, and when 101 has its turn, 102 below it. The index matters, because
    // push_back may move the elements and invalidate iterators.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == found[i]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    return found;
}

// A virtual X display for the program's window when this session has none.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        // With a display already present nothing is started; the name stays empty and the program
        // inherits the session's own.
        if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Xvfb picks a free display number itself and writes it to this descriptor, which
            // stays open across exec.
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            // Reached only if Xvfb could not be run. The pipe then closes without data and the
            // name stays empty.
            _exit(127);
        }
        ::close(fds[1]);
        char buf[16] = {};
        const ssize_t n = pid_ > 0 ? ::read(fds[0], buf, sizeof buf - 1) : -1;
        ::close(fds[0]);
        // The number arrives with a line break after it, which the n - 1 cuts off: "99" and its
        // line break are 3 bytes and become ":99".
        if (n > 0) name_ = ":" + std::string(buf, static_cast<std::size_t>(n - 1));
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The display to hand the program, or "" to keep the session's own.
    const std::string& name() const { return name_; }
    // True once the fork succeeded, even if Xvfb itself failed; together with an empty name() it
    // tells the caller about that failure.
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Starts the program with its data in `appdata`, waits for port 5000 to answer, reads its
// memory once it is idle, stops it. Prints one line.
void start_once(const fs::path& program, const fs::path& appdata, const std::string& display,
                const char* label) {
    // Opened for appending below, so when both starts share a folder the log holds the output of
    // both.
    const fs::path log = appdata / "saida.log";
    const auto launched = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Set after the fork, so these variables reach the started program and leave the
        // benchmark's own environment alone.
        setenv("APPDATA", appdata.c_str(), 1);
        setenv("TAVOLIN_ADMIN_PASSWORD", "bench-admin-password", 1);
        setenv("TAVOLIN_SESSION_KEY", "bench-session-key-0123456789", 1);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::optional<double> ready_ms;
    int status = 0;
    bool exited = false;
    while (Clock::now() - launched < std::chrono::seconds(30)) {
        // This also reaps the process if it has ended, so the fact must be remembered: its number
        // may not be waited for or signalled again afterwards.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (port_answers(5000)) {
            ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
            break;
        }
        // The pause between two attempts limits the precision of the start time to a few
        // milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::optional<long> rss;
    long helpers_kib = 0;
    std::vector<pid_t> helpers;
    if (ready_ms) {
        // The window is made a second after the server starts; let its page load.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        rss = resident_kib(pid);
        // The helpers must be collected while the program is alive; once it ends, they are given
        // another parent and can no longer be found from its number. Their resident sizes are
        // added up, so memory pages they share are counted once for each.
        helpers = descendants(pid);
        for (pid_t helper : helpers) helpers_kib += resident_kib(helper).value_or(0);
    }
    // A return of 0 means still running. If the program ended by itself during the idle wait, this
    // call reaps it and no signal is sent.
    if (!exited && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    // Helpers that outlived the program are ended here, so they do not linger into the next start.
    // For those already gone the call fails without effect.
    for (pid_t helper : helpers) kill(helper, SIGKILL);
    if (!ready_ms || !rss) {
        std::printf("%-34s %s; its output:\n", label,
                    ready_ms ? "answered, then ended before it was idle" : "did not answer");
        std::ifstream in(log);
        std::cout << in.rdbuf() << std::endl;
        return;
    }
    std::printf("%-34s %9.1f ms %10.1f MiB %10.1f MiB (%zu)\n", label, *ready_ms,
                static_cast<double>(*rss) / 1024.0, static_cast<double>(helpers_kib) / 1024.0,
                helpers.size());
}

void measure_start(const fs::path& program) {
    std::printf("\nStart of %s (APPDATA in a temporary folder)\n\n", program.c_str());
    if (!fs::exists(program)) {
        std::printf("skipped: the program was not found\n");
        return;
    }
    // The start is timed by polling port 5000, so another server already there would answer in the
    // program's place and give a false time.
    if (port_taken(5000)) {
        std::printf("skipped: port 5000 is already in use\n");
        return;
    }
    // Declared before the folder and kept to the end of the function, so the display outlives both
    // starts.
    const VirtualDisplay display;
    if (display.started() && display.name().empty()) {
        std::printf("note: Xvfb did not start; the program may end for want of a display\n");
    }
    // Both starts share this folder: the second finds the database that the first one created,
    // which is the difference between the two lines.
    TempFolder temp;
    std::printf("%-34s %12s %14s %20s\n", "", "to answer", "idle VmRSS", "helper processes");
    start_once(program, temp.path(), display.name(), "first start (creates the database)");
    start_once(program, temp.path(), display.name(), "second start (existing database)");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double memory_seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    // By default the program is looked for one folder above the benchmark's own:
    // /build/bench/http_bench leads to /build/tavolin.
    const fs::path program =
        argc > 3 ? fs::path(argv[3])
                 : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tavolin";
    try {
        // atof returns 0 for text that is not a number, so such arguments fall back to the
        // defaults here, as do zero and negative values.
        measure_routes(seconds > 0 ? seconds : 3.0, memory_seconds > 0 ? memory_seconds : 60.0);
        measure_anonymous_upload();
        measure_start(program);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "http_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
