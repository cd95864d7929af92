#pragma once
// A fake outside service on 127.0.0.1 for tests of the outside-service client and its
// callers: it records every request it receives (method, target, headers and body bytes) and
// answers each path as the test says: a reply, a dropped connection, silence or a reply that
// trickles in byte by byte. It can also speak https with a self-signed certificate made at
// run time, which a verifying client must refuse during the handshake.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavolin::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header called `name` (any case), or "" when there is none.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

// One part of a multipart/form-data body as it travelled.
struct RecordedPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string content;
};

// The parts of a multipart/form-data request, split by the boundary of its Content-Type.
// Throws std::runtime_error when the body is not such a body.
std::vector<RecordedPart> multipart_parts(const RecordedRequest& request);

struct FakeAnswer {
    enum class Kind {
        Reply,    // status, headers and body at once
        Close,    // close the connection without a word
        Stall,    // say nothing until the service ends
        Trickle,  // status and headers, then the body one byte per `interval`
    };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    std::chrono::milliseconds interval{0};
    // Silence before a reply or trickle begins.
    std::chrono::milliseconds delay{0};

    static FakeAnswer reply(int status, std::string body,
                            std::string content_type = "application/json");
    static FakeAnswer closed();
    static FakeAnswer stalled();
    static FakeAnswer trickling(std::string body, std::chrono::milliseconds interval);
};

class FakeService {
  public:
    enum class Transport { Http, SelfSignedHttps };

    explicit FakeService(Transport transport = Transport::Http);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https).
    [[nodiscard]] std::string base() const;

    // How requests to `path` (the target without its query) are answered from now on. Other
    // paths get 404 with an empty body.
    void answer(const std::string& path, FakeAnswer answer);

    // Every whole request received so far, in order of arrival.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // TCP connections accepted so far (a refused TLS handshake counts here, not in requests).
    [[nodiscard]] int connections() const { return connections_.load(); }

  private:
    struct Tls;
    class Channel;

    void accept_loop();
    void serve(int fd);
    void respond(Channel& channel, const FakeAnswer& answer);
    bool wait_or_stop(std::chrono::milliseconds pause) const;

    Transport transport_;
    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::string, FakeAnswer> answers_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tavolin::testing
