#pragma once
// The one client for outside services (speech and chat, generative language, WhatsApp
// gateway, video rooms). Each caller builds its own request and reads its own answer.
//
// Only http and https are spoken, redirects are never followed (a 3xx is just a status),
// TLS peers and host names are always verified. Header values (keys) are sent only in their
// headers: they are never printed, logged, or carried by an error text.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin {

// Which base addresses a service accepts.
enum class BaseRule {
    // https anywhere; http only to a loopback host (127.0.0.0/8, "localhost", "[::1]").
    HttpsOrLoopback,
    // http or https anywhere (a gateway on the clinic's own network).
    HttpOrHttps,
};

// `base` + `path`, the path appended as given (the base may carry a path of its own:
// "http://127.0.0.1:8080/proxy" + "/v1/x"). Nothing when the base is empty, is not a
// well-formed http(s) address with a host, or breaks `rule`: the caller answers as for a
// service that is not configured, and makes no call.
std::optional<std::string> service_address(std::string_view base, std::string_view path,
                                           BaseRule rule);

// One part of a multipart/form-data body: a file part when `filename` is set, otherwise a
// plain field (no Content-Type).
struct ServicePart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string content;
};

// The limits of one outside request: at most 10 s to connect and a minute in all. Callers
// take them from the AppContext, where tests lower them.
struct ServiceTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{60000};
};

struct ServiceRequest {
    std::string method = "POST";
    std::string url;  // from service_address
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                // sent as it is, with the headers given
    std::vector<ServicePart> parts;  // when not empty: a multipart body instead of `body`
    std::chrono::milliseconds connect_timeout = ServiceTimeouts{}.connect;
    // Sending, waiting and the whole answer together.
    std::chrono::milliseconds total_timeout = ServiceTimeouts{}.total;
    // When set: once connected, the longest the service may stay silent (no byte of its
    // answer) before the request fails as timed out.
    std::optional<std::chrono::milliseconds> silence_timeout;

    void limit(const ServiceTimeouts& timeouts) {
        connect_timeout = timeouts.connect;
        total_timeout = timeouts.total;
    }
};

struct ServiceReply {
    long status = 0;
    std::string body;  // bytes as received
};

// A request that got no complete answer: refused address, no connection, failed TLS
// handshake, time-out, connection cut. The text says what failed, never a header value.
class ServiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Sends `request` and returns the status and body of the answer, whatever the status.
// Throws ServiceError.
ServiceReply send_service_request(const ServiceRequest& request);

}  // namespace tavolin
