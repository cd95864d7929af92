/*
 * Runs a small HTTP/1.1 server on the loopback address inside the test process. The constructor
 * binds and listens before it starts the accept thread, which hands each connection to a worker
 * thread. A worker does the TLS handshake if there is one, reads a single request, looks up the
 * answer by path, records the request and sends the answer. `mutex_` guards the answers and the
 * recorded requests, and `stopping_` is checked between short waits so that the destructor can
 * join the threads. Apart from the server, `multipart_parts` splits a recorded body for a test to
 * inspect.
 */
#include "tests/support/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavolin::testing {
namespace {

// The four-iterator `std::equal` is false for different lengths, so a prefix never matches. The
// casts are needed because `tolower` is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Strips spaces and tabs only; empty or blank text gives "". For " a b ", start is 1 and end is 3,
// so three characters are kept.
std::string trimmed(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return "";
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

// The value of `key="..."` (or unquoted) in a header such as Content-Disposition.
std::optional<std::string> header_parameter(std::string_view header, std::string_view key) {
    std::size_t at = 0;
    while ((at = header.find(key, at)) != std::string_view::npos) {
        // The key must start a word, or looking for `name` in `form-data; filename="x"` would stop
        // inside `filename`.
        bool starts_word = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
        std::size_t after = at + key.size();
        if (starts_word && after < header.size() && header[after] == '=') {
            std::string_view value = header.substr(after + 1);
            if (!value.empty() && value.front() == '"') {
                // For `"a.txt"` the closing quote is at 6, so five characters are taken from
                // position 1. Backslashes are kept as they are.
                return std::string(value.substr(1, value.find('"', 1) - 1));
            }
            // An unquoted value runs to the next semicolon, or to the end of the header when there
            // is none.
            return trimmed(value.substr(0, value.find(';')));
        }
        at = after;
    }
    return std::nullopt;
}

// These deleters let `unique_ptr` own OpenSSL objects, so they are released on an early return or
// when `require` throws halfway through the setup.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fake service: ") + what);
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return "";
}

// Shows repeated headers, which `header` hides by returning the first match.
std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

std::vector<RecordedPart> multipart_parts(const RecordedRequest& request) {
    std::optional<std::string> boundary = header_parameter(request.header("Content-Type"), "boundary");
    // 19 is the length of "multipart/form-data", so the parameters that follow the media type do
    // not take part in the comparison.
    if (!same_name(request.header("Content-Type").substr(0, 19), "multipart/form-data") || !boundary) {
        throw std::runtime_error("not a multipart/form-data request");
    }
    const std::string delimiter = "--" + *boundary;
    const std::string& body = request.body;
    std::vector<RecordedPart> parts;
    std::size_t at = body.find(delimiter);
    if (at != 0) throw std::runtime_error("multipart body does not start with its boundary");
    // At the top of each round `at` is the start of a delimiter. What follows the delimiter
    // decides: "--" ends the body, a line break opens another part.
    while (true) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0) return parts;
        if (body.compare(at, 2, "\r\n") != 0) throw std::runtime_error("bad multipart boundary line");
        std::size_t head_end = body.find("\r\n\r\n", at);
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the part's content.
        std::size_t next = body.find("\r\n" + delimiter, at);
        // A blank line found only after the next delimiter belongs to a later part, so this one
        // has no complete head.
        if (head_end == std::string::npos || next == std::string::npos || head_end > next) {
            throw std::runtime_error("truncated multipart part");
        }
        RecordedPart part;
        std::string_view head(body.data() + at + 2, head_end - at - 2);
        while (!head.empty()) {
            std::size_t line_end = head.find("\r\n");
            std::string_view line = head.substr(0, line_end);
            std::size_t colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            std::string value = colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1));
            if (same_name(name, "Content-Disposition")) {
                part.name = header_parameter(value, "name").value_or("");
                // Stays unset when the parameter is absent, which tells a plain field from a file
                // with an empty name.
                part.filename = header_parameter(value, "filename");
            } else if (same_name(name, "Content-Type")) {
                part.content_type = value;
            }
            head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        }
        // With `head_end` at 60 and `next` at 67, the content starts at 64 and is 67 - 60 - 4 = 3
        // bytes long.
        part.content = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        // Skips the line break only, so that `at` is again the start of a delimiter.
        at = next + 2;
    }
}

FakeAnswer FakeAnswer::reply(int status, std::string body, std::string content_type) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", std::move(content_type)}};
    return answer;
}

FakeAnswer FakeAnswer::closed() {
    FakeAnswer answer;
    answer.kind = Kind::Close;
    return answer;
}

FakeAnswer FakeAnswer::stalled() {
    FakeAnswer answer;
    answer.kind = Kind::Stall;
    return answer;
}

// The status and headers keep their defaults, so a trickled answer is a 200 with a JSON content
// type.
FakeAnswer FakeAnswer::trickling(std::string body, std::chrono::milliseconds interval) {
    FakeAnswer answer;
    answer.kind = Kind::Trickle;
    answer.body = std::move(body);
    answer.interval = interval;
    return answer;
}

// A self-signed certificate for 127.0.0.1, made for this run only.
struct FakeService::Tls {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};

    Tls() {
        std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
        require(key != nullptr, "key generation failed");
        std::unique_ptr<X509, X509Free> cert(X509_new());
        require(cert != nullptr, "certificate allocation failed");
        // Version numbers count from zero, so 2 means X.509 v3, the version that allows the
        // extension added below.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Valid from one hour before now until 24 hours after it; both offsets are in seconds.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate requires.
        X509_set_issuer_name(cert.get(), name);
        // Valid for the address, so only the missing trust makes a client refuse it.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                  "IP:127.0.0.1");
        require(san != nullptr, "certificate extension failed");
        // `X509_add_ext` stores a copy, so the local extension still has to be freed.
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
        X509_set_pubkey(cert.get(), key.get());
        // The signature covers the fields set above, so signing comes last. `X509_sign` returns
        // the signature's size, hence the test for more than zero.
        require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "certificate signing failed");

        context.reset(SSL_CTX_new(TLS_server_method()));
        require(context != nullptr, "TLS context failed");
        // The certificate goes in first, so that loading the key also checks that the two match.
        // The context holds its own references, and the local owners may release theirs
        // afterwards.
        require(SSL_CTX_use_certificate(context.get(), cert.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1,
                "TLS certificate not accepted");
    }
};

// One accepted connection, plain or TLS; reads give up when the service stops.
class FakeService::Channel {
  public:
    // Owns nothing: `serve` keeps the SSL object, and the worker thread closes the descriptor
    // after `serve` has returned.
    Channel(int fd, SSL* ssl, const std::atomic<bool>& stopping)
        : fd_(fd), ssl_(ssl), stopping_(stopping) {}

    // Some bytes appended to `out`; false at the end of the stream, an error or a stop.
    bool read_some(std::string& out) {
        char buffer[65536];
        while (!stopping_.load()) {
            // OpenSSL may already hold decrypted bytes that `poll` cannot see on the socket;
            // waiting for the socket then could hang although data is there.
            if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                // The 20 ms timeout bounds how long a silent client can delay noticing a stop.
                int ready = ::poll(&p, 1, 20);
                if (ready < 0) return false;
                if (ready == 0) continue;
            }
            long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                     : ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    bool write(std::string_view data) {
        while (!data.empty()) {
            // One call may take only part of the data, so the loop drops what went out and sends
            // the rest. `MSG_NOSIGNAL` turns a vanished client into an error return instead of a
            // SIGPIPE.
            long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
};

FakeService::FakeService(Transport transport) : transport_(transport) {
    if (transport_ == Transport::SelfSignedHttps) tls_ = std::make_unique<Tls>();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listen_fd_ >= 0, "socket failed");
    // The port stays 0, which asks the system for a free one; `getsockname` then reads back which
    // it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(listen_fd_, 64) == 0 &&
                ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "listen failed");
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket. Clients can connect even before
    // it runs, since the backlog holds them.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
    stopping_ = true;
    // The acceptor must end first: after that nothing adds to `workers_`, and the loop below can
    // walk it without the lock.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listen_fd_);
}

std::string FakeService::base() const {
    return std::string(transport_ == Transport::Http ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(port_);
}

void FakeService::answer(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier answer for the same path. A worker that has already copied the old one
    // still sends that.
    answers_[path] = std::move(answer);
}

// Returns a copy made under the lock, so the caller can go through it while workers add more
// requests.
std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// True when the whole pause has passed, false when the service is stopping. The pause is slept in
// 5 ms slices; a pause of zero only checks the flag.
bool FakeService::wait_or_stop(std::chrono::milliseconds pause) const {
    auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_.load();
}

void FakeService::accept_loop() {
    while (!stopping_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        // One thread per connection, so a stalled or trickling answer does not hold up other
        // clients. The descriptor is closed here, which covers each early return in `serve`.
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeService::serve(int fd) {
    std::unique_ptr<SSL, SslFree> ssl;
    if (tls_) {
        // A client that never finishes its handshake must not hold the service's end.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl.reset(SSL_new(tls_->context.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            // Empties this thread's OpenSSL error queue. Nothing is recorded, since no request was
            // read.
            ERR_clear_error();
            return;
        }
    }
    Channel channel(fd, ssl.get(), stopping_);
    std::string data;
    std::size_t head_end;
    // The last read may bring in part of the body as well; those bytes stay in `data` and count
    // towards the length below.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!channel.read_some(data)) return;
    }

    RecordedRequest request;
    // This view points into `data`, so it must be used up before the body loop appends, which may
    // move the buffer.
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::size_t space = request_line.find(' ');
    request.method = std::string(request_line.substr(0, space));
    // The target lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, which gives 10 - 3 - 1 = 6 characters.
    request.target = std::string(
        request_line.substr(space + 1, request_line.rfind(' ') - space - 1));
    // `line_end` is the break before the next header. The head stops short of its final line
    // break, so the last header finds none and ends the loop.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        std::size_t colon = line.find(':');
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     trimmed(line.substr(colon + 1)));
    }
    // Such a client may hold back its body until it gets this interim response.
    if (same_name(request.header("Expect"), "100-continue")) {
        channel.write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    std::string length_text = request.header("Content-Length");
    std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
    // With `head_end` at 100 and a length of 10, 114 bytes are needed. A connection that ends
    // earlier leaves no record.
    while (data.size() < head_end + 4 + length) {
        if (!channel.read_some(data)) return;
    }
    request.body = data.substr(head_end + 4, length);

    FakeAnswer answer = FakeAnswer::reply(404, "", "text/plain");
    {
        // The request is recorded before the answer goes out, so a test that has its response also
        // finds the request. The answer is copied, and the lock is released before `respond`,
        // which may wait until the service stops.
        std::lock_guard lock(mutex_);
        auto found = answers_.find(request.target.substr(0, request.target.find('?')));
        if (found != answers_.end()) answer = found->second;
        requests_.push_back(std::move(request));
    }
    respond(channel, answer);
    if (ssl) SSL_shutdown(ssl.get());
}

void FakeService::respond(Channel& channel, const FakeAnswer& answer) {
    switch (answer.kind) {
        case FakeAnswer::Kind::Close:
            return;
        case FakeAnswer::Kind::Stall:
            while (wait_or_stop(std::chrono::milliseconds(50))) {
            }
            return;
        case FakeAnswer::Kind::Reply:
        case FakeAnswer::Kind::Trickle:
            // The delay comes before the status line, for replies and trickles alike.
            if (!wait_or_stop(answer.delay)) return;
            break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Fake\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    // The full length is announced for a trickle too, so the client knows how much is still to
    // come. Each connection serves one request, hence the close.
    head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (answer.kind == FakeAnswer::Kind::Reply) {
        channel.write(head + answer.body);
        return;
    }
    if (!channel.write(head)) return;
    for (char byte : answer.body) {
        // The wait precedes each byte, the first included: three bytes at 100 ms go out after
        // about 100, 200 and 300 ms.
        if (!wait_or_stop(answer.interval) || !channel.write(std::string_view(&byte, 1))) return;
    }
}

}  // namespace tavolin::testing
